#include "common/prefs/NPrefsEngineProvider.h"

void NPrefsEngineProvider::Publish(Values values) {
    auto fresh = std::make_shared<const Values>(std::move(values));
    std::lock_guard lock(mutex_);
    values_.swap(fresh);
    // The previous snapshot goes with `fresh` after the lock, unless a reader still holds it.
}

std::shared_ptr<const NPrefsEngineProvider::Values> NPrefsEngineProvider::Snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}
