// A real (not virtual) wait that a worker blocks in until the test opens it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace testutil {

class Gate {
public:
    void Open() {
        std::lock_guard lock(iMutex);
        iOpen = true;
        iCond.notify_all();
    }
    void Wait() {
        std::unique_lock lock(iMutex);
        iCond.wait(lock, [this] { return iOpen; });
    }

private:
    std::mutex iMutex;
    std::condition_variable iCond;
    bool iOpen = false;
};

} // namespace testutil
