// One value shared between a worker and the main thread, under its own mutex, with a mark
// that tells whether it was stored since it was last read. The mutex is held only for the
// one load or store, so no two of these locks are ever held together.
#pragma once

#include "engine/core/CProtectedBase.h"

template <typename T>
class CProtected : public CProtectedBase {
public:
    // The owner stores the first value itself.
    CProtected() : iVar{} {}

    void Set(T value) {
        std::lock_guard lock(iMutex);
        iVar = value;
        iNewValue = true;
    }

    T Get() {
        std::lock_guard lock(iMutex);
        iNewValue = false;
        return iVar;
    }

    // Whether a value was stored since the last Get; does not clear the mark.
    bool HasNewValue() {
        std::lock_guard lock(iMutex);
        return iNewValue;
    }

private:
    T iVar;
    bool iNewValue = false;
};
