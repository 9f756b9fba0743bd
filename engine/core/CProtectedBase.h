// The common base of the locked values.
#pragma once

#include "engine/core/CCMutex.h"

class CProtectedBase : public CCMutex {
public:
    CProtectedBase() = default;
    CProtectedBase(const CProtectedBase&) = delete;
    CProtectedBase& operator=(const CProtectedBase&) = delete;
    virtual ~CProtectedBase() = default;
};
