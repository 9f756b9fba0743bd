// The queue's status record of one pane: the rows of the run that the pane asked for.
#pragma once

#include "common/base/NStatusForObject.h"

#include <QPointer>

class NFileBrowser;

class NStatusForBrowser : public NStatusForObject {
public:
    QPointer<NFileBrowser> iBrowser;
};
