// Installs a virtual engine clock for its lifetime: sleeps advance the virtual time at once
// (yielding briefly for real so that other threads move on), so waits of seconds finish in
// milliseconds. Safe to use from any thread.
//
// The wall clock and the monotonic clock start at the same reading and move together with
// every sleep and Advance; StepWallClock moves the wall clock alone, as a user setting the
// clock or NTP does.
#pragma once

#include <memory>

namespace testutil {

class FakeClock {
public:
    explicit FakeClock(double start = 1'000'000.0);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // The monotonic reading, which tests measure waits with.
    double Now() const;
    double WallTime() const;
    void Advance(double seconds);
    // Sets the wall clock forward (or back, with a negative step) without time passing.
    void StepWallClock(double seconds);
    // How often the monotonic clock was read: a waiting loop that reads it once per round
    // shows that it went round.
    long long MonotonicReads() const;
    // Seconds the calling thread has slept in this clock: how long the main thread waited on
    // a worker through the engine's polls.
    double SleptOnThisThread() const;

private:
    class Source;
    std::shared_ptr<Source> iSource;
};

} // namespace testutil
