#include "clients/sftp/SshSocketWatcher.h"

#include "clients/sftp/SshSocketGuard.h"
#include "engine/core/EngineClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(100);

struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<SshSocketGuard*> calls;
    bool running = false;
};

// Never destroyed: the detached thread may outlive the statics of a process that ends.
Watch& State() {
    static Watch* watch = new Watch;
    return *watch;
}

} // namespace

void SshSocketWatcher::Enter(SshSocketGuard* guard) {
    Watch& watch = State();
    std::lock_guard lock(watch.lock);
    watch.calls.push_back(guard);
    if (!watch.running) {
        watch.running = true;
        std::thread(&SshSocketWatcher::Run).detach();
    } else if (watch.calls.size() == 1) {
        watch.changed.notify_one();
    }
}

void SshSocketWatcher::Leave(SshSocketGuard* guard) {
    Watch& watch = State();
    std::lock_guard lock(watch.lock);
    const auto it = std::find(watch.calls.begin(), watch.calls.end(), guard);
    if (it != watch.calls.end()) watch.calls.erase(it);
}

void SshSocketWatcher::Run() {
    Watch& watch = State();
    std::unique_lock lock(watch.lock);
    for (;;) {
        if (watch.calls.empty()) {
            watch.changed.wait(lock);
            continue;
        }
        // A guard stays alive while it is listed: its call leaves only under this lock.
        const double now = EngineClock::Monotonic();
        for (SshSocketGuard* guard : watch.calls)
            guard->Check(now);
        watch.changed.wait_for(lock, kLookEvery);
    }
}
