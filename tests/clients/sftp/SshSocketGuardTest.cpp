// The socket guard ends a call that is blocked inside the SSH library when its client is told to
// stop, by shutting the socket down, and touches nothing else: not a call without a stop, not a
// stop between calls, and never a descriptor it was told to let go of. A blocking recv stands
// for the library's call.
#include "clients/sftp/SshSocketGuard.h"

#include "tests/support/FakeClock.h"
#include "tests/support/TestUtil.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class SshSocketGuardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, iPair), 0); }
    void TearDown() override {
        if (iCall.joinable()) {
            // Whatever the test left blocked comes free.
            ::send(iPair[1], "z", 1, MSG_NOSIGNAL);
            iCall.join();
        }
        ::close(iPair[0]);
        ::close(iPair[1]);
    }

    // A call inside the guard that waits for one byte on the guarded end.
    void BlockInCall() {
        iCall = std::thread([this] {
            SshSocketGuard::Call call(iGuard);
            iInside = true;
            char byte = 0;
            iResult = static_cast<int>(::recv(iPair[0], &byte, 1, 0));
            iEnded = true;
        });
        ASSERT_TRUE(testutil::WaitFor([&] { return iInside.load(); }, std::chrono::seconds(5)));
    }
    // Lets the watcher look a few times at the call, with the clock past the blocked limit.
    void PassTime() {
        iClock.Advance(SshSocketGuard::kBlockedSeconds + 1);
        testutil::ProcessEventsFor(std::chrono::milliseconds(400));
    }

    testutil::FakeClock iClock;
    int iPair[2] = {-1, -1};
    std::atomic<bool> iStop{false};
    SshSocketGuard iGuard{[this] { return iStop.load(); }};
    std::thread iCall;
    std::atomic<int> iResult{-2};
    std::atomic<bool> iEnded{false};
    std::atomic<bool> iInside{false};
};

TEST_F(SshSocketGuardTest, AStopEndsACallBlockedInside) {
    iGuard.SetSocket(iPair[0]);
    ASSERT_NO_FATAL_FAILURE(BlockInCall());
    iStop = true;
    iClock.Advance(SshSocketGuard::kBlockedSeconds + 1);
    EXPECT_TRUE(testutil::WaitFor([&] { return iEnded.load(); }, std::chrono::seconds(5)));
    iCall.join();
    EXPECT_EQ(iResult, 0); // the socket was shut down
    EXPECT_TRUE(iGuard.ShutDown());
}

TEST_F(SshSocketGuardTest, WithoutAStopABlockedCallIsLeftAlone) {
    iGuard.SetSocket(iPair[0]);
    ASSERT_NO_FATAL_FAILURE(BlockInCall());
    PassTime();
    EXPECT_FALSE(iEnded);
    ASSERT_EQ(::send(iPair[1], "a", 1, MSG_NOSIGNAL), 1);
    iCall.join();
    EXPECT_EQ(iResult, 1);
    EXPECT_FALSE(iGuard.ShutDown());
}

TEST_F(SshSocketGuardTest, AStopBetweenCallsLeavesTheSocketWorking) {
    iGuard.SetSocket(iPair[0]);
    iStop = true;
    PassTime();
    EXPECT_FALSE(iGuard.ShutDown());
    char byte = 0;
    ASSERT_EQ(::send(iPair[1], "b", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(::recv(iPair[0], &byte, 1, 0), 1);
}

TEST_F(SshSocketGuardTest, ADescriptorLetGoOfIsNeverTouched) {
    iGuard.SetSocket(iPair[0]);
    iGuard.ClearSocket();
    ASSERT_NO_FATAL_FAILURE(BlockInCall());
    iStop = true;
    PassTime();
    EXPECT_FALSE(iEnded);
    EXPECT_FALSE(iGuard.ShutDown());
    ASSERT_EQ(::send(iPair[1], "c", 1, MSG_NOSIGNAL), 1);
    iCall.join();
    EXPECT_EQ(iResult, 1);
}

} // namespace
