// The queue's status record of one parent row: the tasks of one request.
#pragma once

#include "common/base/NStatusForObject.h"

class NMTMRow;

class NStatusForParent : public NStatusForObject {
public:
    NMTMRow* iRow = nullptr;
};
