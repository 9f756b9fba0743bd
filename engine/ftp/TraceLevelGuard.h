// Puts a client's transcript level back on every way out of a step that quiets it.
#pragma once

#include <atomic>

class TraceLevelGuard {
public:
    explicit TraceLevelGuard(std::atomic<int>& level) : iLevel(level), iSaved(level.load()) {}
    ~TraceLevelGuard() { Restore(); }
    TraceLevelGuard(const TraceLevelGuard&) = delete;
    TraceLevelGuard& operator=(const TraceLevelGuard&) = delete;

    // The level the step found.
    int Saved() const { return iSaved; }
    // Nothing but warnings reach the transcript until Restore.
    void Quiet() { iLevel.store(0); }
    void Restore() { iLevel.store(iSaved); }

private:
    std::atomic<int>& iLevel;
    int iSaved;
};
