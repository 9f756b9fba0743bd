// Limits against a wall clock that is set while they run: a step forward (after a suspend,
// or the user correcting the clock) must not end a wait early, and a step back must not
// stretch it. Waits are measured on the engine's monotonic clock; the wall clock only dates.
#include "engine/core/EngineClock.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScriptedFtpServer.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct StepCase {
    const char* name;
    double step; // seconds the wall clock is set forward (negative: back)
};

class FtpClockStepTest : public ftptest::ScriptedConnectionTest {
protected:
    // Lets the waiting loop go round at least once more (it reads the clock each round).
    static void LetItGoRound(testutil::FakeClock& clock) {
        const long long before = clock.MonotonicReads();
        for (int i = 0; i < 400 && clock.MonotonicReads() < before + 2; ++i)
            std::this_thread::sleep_for(10ms);
    }

    // Runs the wait while the clock steps, then advances monotonic time to just below and
    // just past the limit: the wait must end exactly in between.
    void ExpectLimitHolds(testutil::FakeClock& clock, std::function<long()> wait, std::function<void()> stop,
                          double limit, double step, long limitResult) {
        const double start = clock.Now();
        auto waiting = std::async(std::launch::async, wait);
        // A wait that never ends would hold the test in the future's destructor.
        struct Stopper {
            std::function<void()>& stop;
            ~Stopper() { stop(); }
        } stopper{stop};
        LetItGoRound(clock); // the wait has begun and noted its start
        clock.StepWallClock(step);
        clock.Advance(start + limit - 1 - clock.Now());
        LetItGoRound(clock);
        EXPECT_NE(waiting.wait_for(0s), std::future_status::ready) << "ended before its limit";

        clock.Advance(2);
        ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the step stretched the limit";
        EXPECT_EQ(waiting.get(), limitResult);
    }
};

const StepCase kSteps[] = {
    {"the wall clock jumps an hour forward", 3600},
    {"the wall clock is set an hour back", -3600},
};

TEST_F(FtpClockStepTest, ReplyIdleLimitIgnoresWallClockSteps) {
    for (const StepCase& c : kSteps) {
        SCOPED_TRACE(c.name);
        iTranscript.reset();
        iConnection = ftptest::MakeConnection();
        iTranscript = std::make_unique<ftptest::Transcript>(*iConnection);
        testpeers::ScriptedFtpServer server;
        server.On("NOOP").Silent();
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(iConnection->ConnectSocket("127.0.0.1", nullptr, server.Port()));
        ASSERT_GT(iConnection->ReadReply(0), 0);

        testutil::FakeClock clock;
        ASSERT_GT(iConnection->SendCommand("NOOP"), 0);
        ExpectLimitHolds(
            clock, [&] { return static_cast<long>(iConnection->ReadReplyLines(0)); },
            [&] { iConnection->iAbort.Set(true); }, CFtpConnection::kReplyIdleSeconds, c.step,
            CFtpConnection::kIoIdleLimit);
        EXPECT_EQ(iConnection->iLastError, FtpClosedErr);
    }
}

} // namespace

TEST(EngineClockStep, DatesFollowTheWallClockAndIntervalsTheMonotonicOne) {
    testutil::FakeClock clock(5000.0);
    EXPECT_DOUBLE_EQ(EngineClock::WallTime(), 5000.0);
    EXPECT_DOUBLE_EQ(EngineClock::Monotonic(), 5000.0);
    clock.StepWallClock(-100);
    EXPECT_DOUBLE_EQ(EngineClock::WallTime(), 4900.0);
    EXPECT_DOUBLE_EQ(EngineClock::Monotonic(), 5000.0);
    SleepMicroseconds(2'000'000);
    EXPECT_DOUBLE_EQ(EngineClock::WallTime(), 4902.0);
    EXPECT_DOUBLE_EQ(EngineClock::Monotonic(), 5002.0);
}
