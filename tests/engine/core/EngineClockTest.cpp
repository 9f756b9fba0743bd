/*
 * Checks the engine clock against the system's, then with a fake clock in place, whose scope
 * decides what the free clock and sleep functions work on.
 */
#include "engine/core/EngineClock.h"

#include "tests/support/FakeClock.h"

#include <QDateTime>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

double SystemSeconds() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

TEST(EngineClock, SystemClocks) {
    EXPECT_NEAR(EngineClock::WallTime(), SystemSeconds(), 5.0);
    const double first = EngineClock::Monotonic();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asks for 4 ms after a 5 ms sleep, which leaves room for rounding.
    EXPECT_GE(EngineClock::Monotonic() - first, 0.004);
}

TEST(EngineClock, FakeClockSleepsInVirtualTimeAndRestores) {
    {
        testutil::FakeClock clock(500.0);
        EXPECT_DOUBLE_EQ(EngineClock::Monotonic(), 500.0);
        SleepMicroseconds(10'000'000);
        EXPECT_DOUBLE_EQ(EngineClock::Monotonic(), 510.0);
        // A sleep of zero or less must not move virtual time, least of all backwards.
        SleepMicroseconds(0);
        SleepMicroseconds(-5);
        EXPECT_DOUBLE_EQ(EngineClock::Monotonic(), 510.0);
        clock.Advance(0.25);
        EXPECT_DOUBLE_EQ(EngineClock::Monotonic(), 510.25);
    }
    // The fake went with its block, so wall time is the system's again.
    EXPECT_NEAR(EngineClock::WallTime(), SystemSeconds(), 5.0);
}

// Sleeps of several threads all count: no advance is lost to a race.
TEST(EngineClock, FakeClockCountsEverySleepOfEveryThread) {
    testutil::FakeClock clock(0.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                SleepMicroseconds(1000);
        });
    for (std::thread& t : threads)
        t.join();
    // 4 threads with 200 sleeps of 1000 microseconds each make 0.8 s.
    EXPECT_DOUBLE_EQ(clock.Now(), 0.8);
}
