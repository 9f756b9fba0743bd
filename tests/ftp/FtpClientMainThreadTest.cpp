// The owner's thread and the client's worker: the main thread never waits on a worker. A
// command that meets a keep-alive held by a silent server is queued behind it instead of
// waiting for the server's reply, and an owner that lets go of a client whose question is
// still queued for the main thread gets its thread back at once, while the question is
// answered with stop.
//
// How long the main thread was held is measured through the engine clock (every wait of the
// engine polls it, and the fake clock counts what each thread slept), with a real-time
// watchdog for waits that would not poll.
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"

#include <QByteArrayList>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using clienttest::ClientOwner;
using clienttest::ConnectTo;
using clienttest::Credentials;
using clienttest::HookedClient;
using testpeers::ScriptedFtpServer;

namespace {

using namespace std::chrono_literals;

constexpr double kMoment = 0.1;                      // the most the main thread may wait on a worker
constexpr std::chrono::milliseconds kWatchdog{2000}; // a wait that does not poll the clock

// Runs the call on this (the main) thread and reports how long it was held there.
template <typename Call>
double HeldFor(testutil::FakeClock& clock, Call call, std::chrono::milliseconds watchdog = kWatchdog) {
    const double slept = clock.SleptOnThisThread();
    const auto start = std::chrono::steady_clock::now();
    call();
    EXPECT_LT(std::chrono::steady_clock::now() - start, watchdog) << "the call blocked without polling";
    return clock.SleptOnThisThread() - slept;
}

class FtpClientMainThreadTest : public ::testing::Test {
protected:
    void LogIn() {
        iServer.On("USER joe").Reply("331 Password required.");
        iServer.On("PASS secret").Reply("230 Logged in.");
        iServer.On("SYST").Reply("215 UNIX Type: L8");
        iServer.On("PWD").Reply("257 \"/home/joe\" is current.");
        iServer.On("QUIT").Reply("221 Goodbye.");
        ASSERT_TRUE(iServer.Start());
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
        iBase = iServer.ReceivedLines().size();
    }
    QByteArrayList LinesSinceLogIn() { return iServer.ReceivedLines().mid(iBase); }
    // A keep-alive whose reply the server holds until `answer` is raised.
    void StartHeldKeepAlive() {
        iServer.On("NOOP").WaitUntil([this] { return iAnswerNoop.load(); }).Reply("200 NOOP ok.");
        ASSERT_TRUE(iOwner.Start(YNMR_CMD_NOOP));
        ASSERT_TRUE(iServer.WaitForLines(static_cast<int>(iBase) + 1));
    }
    CFtpClient& Client() { return iOwner.Client(); }

    ScriptedFtpServer iServer;
    std::atomic<bool> iAnswerNoop{false};
    ClientOwner iOwner{CThread::Create<HookedClient>()};
    qsizetype iBase = 0;
};

} // namespace

// Before, the main thread waited in BeginAsyncCommand until the keep-alive's reply came or its
// 60 s limit passed.
TEST_F(FtpClientMainThreadTest, ACommandDuringAKeepAliveIsQueuedWithoutWaiting) {
    LogIn();
    iServer.On("CWD /x").Reply("250 Changed.");
    iServer.On("CWD /y").Reply("250 Changed.");
    testutil::FakeClock clock;
    StartHeldKeepAlive();

    bool queued = false;
    EXPECT_LE(HeldFor(clock,
                      [&] {
                          queued =
                              Client().BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(XString("/x")));
                      }),
              kMoment);
    EXPECT_TRUE(queued);
    // One command waits behind the keep-alive; another is refused at once.
    bool second = true;
    EXPECT_LE(HeldFor(clock,
                      [&] {
                          second =
                              Client().BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(XString("/y")));
                      }),
              kMoment);
    EXPECT_FALSE(second);
    EXPECT_FALSE(Client().IsIdle());

    // The keep-alive's reply comes; the queued command runs next on the same worker.
    iAnswerNoop = true;
    ASSERT_TRUE(iOwner.WaitFinished(4));
    EXPECT_TRUE(Client().IsIdle());
    EXPECT_EQ(Client().iLastError, FtpNoErr);
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/x");
    EXPECT_EQ(LinesSinceLogIn(), (QByteArrayList{"NOOP", "CWD /x"}));
    testutil::ProcessEventsFor(50ms);
    EXPECT_EQ(iOwner.Finished(), 4) << "one message 4 for the keep-alive, one for the command";
}

// Before, a command that met any other running command held the main thread 0.9 s before it
// was refused. It is refused at once, and the running command goes on undisturbed.
TEST_F(FtpClientMainThreadTest, ACommandMeetingARunningCommandIsRefusedWithoutWaiting) {
    std::atomic<bool> release{false};
    LogIn();
    iServer.On("CWD /slow").WaitUntil([&] { return release.load(); }).Reply("250 Changed.");
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_CWD, CommandParameter::Path(XString("/slow"))));
    ASSERT_TRUE(iServer.WaitForLines(static_cast<int>(iBase) + 1));
    testutil::FakeClock clock;

    bool started = true;
    EXPECT_LE(HeldFor(clock,
                      [&] {
                          started =
                              Client().BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(XString("/x")));
                      }),
              kMoment);
    EXPECT_FALSE(started);
    EXPECT_FALSE(Client().IsIdle());

    release = true;
    ASSERT_TRUE(iOwner.WaitFinished(3));
    EXPECT_EQ(Client().iLastError, FtpNoErr);
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/slow");
    EXPECT_EQ(LinesSinceLogIn(), (QByteArrayList{"CWD /slow"}));
    // The refused command can start once the client is idle.
    iServer.On("CWD /x").Reply("250 Changed.");
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/x"))), FtpNoErr);
}

// The owner can stop a keep-alive that a command waits behind: the queued command is dropped
// and never reaches the server, and the connection ends, all without the main thread waiting.
TEST_F(FtpClientMainThreadTest, AStuckKeepAliveCanBeStoppedWithTheCommandBehindIt) {
    LogIn();
    testutil::FakeClock clock;
    StartHeldKeepAlive();
    ASSERT_TRUE(Client().BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(XString("/x"))));

    EXPECT_LE(HeldFor(clock,
                      [&] {
                          Client().StopCommand();
                          Client().Disconnect(false);
                      }),
              kMoment);
    ASSERT_TRUE(iOwner.WaitFinished(3, 10s));
    testutil::ProcessEventsFor(50ms);
    EXPECT_EQ(iOwner.Finished(), 3);
    EXPECT_TRUE(Client().IsIdle());
    EXPECT_FALSE(Client().iConnected.Get());
    EXPECT_FALSE(LinesSinceLogIn().contains("CWD /x"));
    iAnswerNoop = true;
}

// Before, the worker waited for the main thread to deliver its question while the main thread
// polled for the worker in Disconnect (3.5 s) and, when letting go, in the thread's shutdown
// (10 s). Letting go answers the question with stop at once; a disconnect leaves the question
// to the owner, who answers it once its event loop runs again.
TEST_F(FtpClientMainThreadTest, AQuestionQueuedForTheMainThreadHoldsNeitherReleaseNorDisconnect) {
    struct Case {
        const char* name;
        bool release;
    };
    for (const Case& c : {Case{"letting go", true}, Case{"disconnecting with waiting", false}}) {
        SCOPED_TRACE(c.name);
        ClientOwner owner{CThread::Create<HookedClient>()};
        testutil::FakeClock clock;
        std::atomic<bool> asking{false};
        std::atomic<int> answer{-1};
        std::weak_ptr<CThread> client = owner.Client().weak_from_this();
        owner.As<HookedClient>().iWorkerStep = [&](HookedClient& self) {
            self.iLastError = FtpFileExistErr;
            asking = true;
            answer = self.ForwardMsgAndWait("name.txt");
            return true;
        };
        ASSERT_TRUE(owner.Start(YNMR_CMD_SIZE, CommandParameter::Path(XString("name.txt"))));
        // The main thread does not run its event loop here: the question stays queued.
        for (int i = 0; i < 1000 && !asking; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(asking);
        std::this_thread::sleep_for(20ms);

        if (c.release) {
            EXPECT_LE(HeldFor(clock, [&] { owner.Release(); }), kMoment);
            // The worker goes on by itself, without the main thread's event loop.
            for (int i = 0; i < 2000 && !client.expired(); ++i)
                std::this_thread::sleep_for(1ms);
            EXPECT_EQ(answer.load(), kAnswerStop);
            EXPECT_TRUE(client.expired()) << "the worker did not end after its question was answered";
            testutil::ProcessEventsFor(50ms);
            EXPECT_TRUE(owner.Questions().empty()) << "the question reached an owner that had let go";
        } else {
            EXPECT_LE(HeldFor(clock, [&] { owner.Client().Disconnect(true); }), kMoment);
            ASSERT_TRUE(owner.WaitFinished(1));
            EXPECT_EQ(owner.Questions().size(), 1u);
            EXPECT_EQ(answer.load(), kAnswerStop);
            EXPECT_TRUE(owner.Client().IsIdle());
        }
    }
}

// Letting go of a connected, idle client leaves QUIT to a worker: no reply is awaited on the
// main thread, even from a server that never answers it.
TEST_F(FtpClientMainThreadTest, LettingGoOfAnIdleConnectionDoesNotWaitForTheQuitReply) {
    iServer.On("USER joe").Reply("331 Password required.");
    iServer.On("PASS secret").Reply("230 Logged in.");
    iServer.On("SYST").Reply("215 UNIX Type: L8");
    iServer.On("PWD").Reply("257 \"/home/joe\" is current.");
    iServer.On("QUIT").Silent();
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
    const int before = static_cast<int>(iServer.ReceivedLines().size());
    testutil::FakeClock clock;
    // A reply read on this thread would take at least one 0.8 s slice of the socket.
    EXPECT_LE(HeldFor(
                  clock, [&] { iOwner.Release(); }, 400ms),
              kMoment);
    EXPECT_TRUE(iServer.WaitForLines(before + 1));
    EXPECT_EQ(iServer.ReceivedLines().last(), "QUIT");
}

// Before, Disconnect with waiting polled up to 3.5 s for a running command and read the QUIT
// reply of an idle connection on the main thread. Now a worker ends the connection in both
// cases: the main thread is held for no more than a moment, an idle connection's close sends no
// message 4 (the owner started no command), and a command begun right after the disconnect runs
// once the close is done, as the first of a new session.
TEST_F(FtpClientMainThreadTest, DisconnectWaitsNeitherForTheQuitReplyNorForARunningCommand) {
    struct Case {
        const char* name;
        bool running; // a command holds the connection when the disconnect comes
    };
    for (const Case& c : {Case{"idle connection", false}, Case{"command running", true}}) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        std::atomic<bool> answerQuit{false};
        std::atomic<bool> answerPwd{false};
        server.On("USER joe").Reply("331 Password required.");
        server.On("PASS secret").Reply("230 Logged in.");
        server.On("SYST").Reply("215 UNIX Type: L8");
        server.On("PWD").Times(1).Reply("257 \"/home/joe\" is current.");
        server.On("PWD").WaitUntil([&] { return answerPwd.load(); }).Reply("257 \"/home/joe\" is current.");
        server.On("QUIT").WaitUntil([&] { return answerQuit.load(); }).Reply("221 Goodbye.");
        ASSERT_TRUE(server.Start());
        ClientOwner owner{CThread::Create<HookedClient>()};
        ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, ConnectTo(server)), FtpNoErr);
        ASSERT_EQ(owner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
        const int lines = static_cast<int>(server.ReceivedLines().size());
        if (c.running) {
            owner.Client().ForgetCurrentFolder();
            owner.Client().iPwdText = XString("");
            ASSERT_TRUE(owner.Start(YNMR_CMD_PWD));
            ASSERT_TRUE(server.WaitForLines(lines + 1));
        }
        bool begun = false;
        {
            testutil::FakeClock clock;
            EXPECT_LE(HeldFor(clock, [&] { owner.Client().Disconnect(true); }), kMoment);
            EXPECT_TRUE(owner.Client().WorkerActive());
            // The idle close is under way (its QUIT is out) before the next command comes.
            if (!c.running) {
                ASSERT_TRUE(server.WaitForLines(lines + 1));
            }
            // A new session asked for meanwhile waits for the close and is not refused.
            EXPECT_LE(HeldFor(clock,
                              [&] {
                                  begun = owner.Client().BeginAsyncCommand(YNMR_CMD_CONNECT,
                                                                           clienttest::ConnectTo(server));
                              }),
                      kMoment);
        }
        EXPECT_TRUE(begun);
        answerPwd = true;
        answerQuit = true;
        const int before = owner.Finished();
        ASSERT_TRUE(owner.WaitFinished(before + (c.running ? 2 : 1), 20s));
        testutil::ProcessEventsFor(100ms);
        // The idle close reported nothing; the running command and the new connect did.
        EXPECT_EQ(owner.Finished(), before + (c.running ? 2 : 1));
        EXPECT_EQ(owner.Client().iLastError, FtpNoErr);
        EXPECT_TRUE(owner.Client().iConnected.Get());
        EXPECT_EQ(server.Connections(), 2);
        EXPECT_TRUE(server.ReceivedLines().contains("QUIT"));
        owner.Client().DisconnectNow();
    }
}
