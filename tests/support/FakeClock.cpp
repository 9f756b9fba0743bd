/*
 * Keeps virtual time as whole microseconds in atomics, in a source that FakeClock installs in
 * EngineClock when constructed and takes out when destroyed. Engine sleeps and a test's Advance
 * add to one counter from which both clocks are read, while StepWall changes an offset that only
 * the wall clock adds.
 */
#include "tests/support/FakeClock.h"

#include "engine/core/EngineClock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace testutil {

class FakeClock::Source : public EngineClock::Source {
public:
    explicit Source(double start) : iMicroseconds(std::llround(start * 1e6)) {}

    double WallTime() override {
        return static_cast<double>(iMicroseconds.load() + iWallOffset.load()) / 1e6;
    }
    double Monotonic() override {
        iReads.fetch_add(1);
        return static_cast<double>(iMicroseconds.load()) / 1e6;
    }
    // Reads the time without raising iReads, so a test calling Now() does not disturb the count of
    // monotonic reads.
    double Peek() const { return static_cast<double>(iMicroseconds.load()) / 1e6; }
    long long Reads() const { return iReads.load(); }

    void Sleep(std::int64_t microseconds) override {
        // Every thread adds its own sleep to the shared counter: two threads that sleep 1 s side
        // by side move the clock by 2 s, with 1 s booked to each. A zero or negative sleep moves
        // and books nothing but still yields.
        if (microseconds > 0) {
            iMicroseconds.fetch_add(microseconds);
            std::lock_guard lock(iSleptLock);
            iSlept[std::this_thread::get_id()] += microseconds;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    double SleptBy(std::thread::id thread) {
        std::lock_guard lock(iSleptLock);
        const auto found = iSlept.find(thread);
        return found == iSlept.end() ? 0.0 : static_cast<double>(found->second) / 1e6;
    }

    void Advance(double seconds) { iMicroseconds.fetch_add(std::llround(seconds * 1e6)); }
    void StepWall(double seconds) { iWallOffset.fetch_add(std::llround(seconds * 1e6)); }

private:
    std::atomic<std::int64_t> iMicroseconds;
    std::atomic<std::int64_t> iWallOffset{0};
    std::atomic<long long> iReads{0};
    std::mutex iSleptLock;
    std::map<std::thread::id, std::int64_t> iSlept;
};

FakeClock::FakeClock(double start) : iSource(std::make_shared<Source>(start)) {
    EngineClock::Install(iSource);
}

FakeClock::~FakeClock() {
    EngineClock::Restore();
}

double FakeClock::Now() const {
    return iSource->Peek();
}

double FakeClock::WallTime() const {
    return iSource->WallTime();
}

void FakeClock::Advance(double seconds) {
    iSource->Advance(seconds);
}

void FakeClock::StepWallClock(double seconds) {
    iSource->StepWall(seconds);
}

long long FakeClock::MonotonicReads() const {
    return iSource->Reads();
}

double FakeClock::SleptOnThisThread() const {
    return iSource->SleptBy(std::this_thread::get_id());
}

} // namespace testutil
