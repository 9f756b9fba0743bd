// The binary signal of a server-to-server copy: one worker takes its own, the partner's worker
// gives it. Giving a signal that is already given leaves it given (a stop may come on top of a
// block), and a take waits in slices so that the taker can look at its stops between them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class RelaySignal {
public:
    void Give() {
        {
            std::lock_guard lock(iMutex);
            iGiven = true;
        }
        iChanged.notify_one();
    }
    // True when the signal was given within `slice`; it is taken then.
    bool TakeFor(std::chrono::milliseconds slice) {
        std::unique_lock lock(iMutex);
        if (!iChanged.wait_for(lock, slice, [this] { return iGiven; })) return false;
        iGiven = false;
        return true;
    }
    bool TryTake() {
        std::lock_guard lock(iMutex);
        const bool given = iGiven;
        iGiven = false;
        return given;
    }

private:
    std::mutex iMutex;
    std::condition_variable iChanged;
    bool iGiven = false;
};
