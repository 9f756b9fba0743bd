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
// How long the watcher keeps looking after the last call left before it sleeps until the next
// one: a transfer makes thousands of short calls a second, and waking the watcher for each cost
// more than the calls themselves.
constexpr auto kStayAwake = std::chrono::seconds(1);

struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<SshSocketGuard*> calls;
    bool running = false;
    // The watcher waits without a limit: the next call wakes it.
    bool asleep = false;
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
    } else if (watch.asleep) {
        watch.asleep = false;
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
    auto lastBusy = std::chrono::steady_clock::now();
    for (;;) {
        if (watch.calls.empty()) {
            if (std::chrono::steady_clock::now() - lastBusy >= kStayAwake) {
                watch.asleep = true;
                watch.changed.wait(lock, [&] { return !watch.asleep; });
                lastBusy = std::chrono::steady_clock::now();
                continue;
            }
        } else {
            lastBusy = std::chrono::steady_clock::now();
            // A guard stays alive while it is listed: its call leaves only under this lock.
            const double now = EngineClock::Monotonic();
            for (SshSocketGuard* guard : watch.calls)
                guard->Check(now);
        }
        watch.changed.wait_for(lock, kLookEvery);
    }
}
