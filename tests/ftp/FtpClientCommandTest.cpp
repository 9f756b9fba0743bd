// The command engine: what a command leaves for its owner, commands with nothing to do and
// commands that no client has, the busy client's refusal, the keep-alive that a new
// command waits for, the repeatable command, stops and disconnects while a worker runs, and
// the small services of the client (protocol table, top folders, text patterns, capability
// probes, the end of a data transfer).
#include "engine/records/CUserAnswers.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Gate.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"

#include <QByteArrayList>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using clienttest::ClientOwner;
using clienttest::ConnectTo;
using clienttest::Credentials;
using clienttest::HookedClient;
using clienttest::Items;
using testpeers::ScriptedFtpServer;

namespace {

using namespace std::chrono_literals;

// Scripts the replies a log-in needs. None of these rules is limited by Times, so they keep
// answering, and the QUIT rule serves whichever close comes later in a test.
void ScriptLogin(ScriptedFtpServer& server) {
    server.On("USER joe").Reply("331 Password required.");
    server.On("PASS secret").Reply("230 Logged in.");
    server.On("SYST").Reply("215 UNIX Type: L8");
    server.On("QUIT").Reply("221 Goodbye.");
}

// The server is declared before the owner, so C++ destroys the owner and its client first, while
// the server is still there to talk to. The owner runs a HookedClient, whose steps a test can
// replace by its own functions.
class FtpClientCommandTest : public ::testing::Test {
protected:
    // A logged-in client; rules the test adds afterwards answer what follows (rules are tried
    // in order, the log-in's PWD answers once).
    void LogIn() {
        ScriptLogin(iServer);
        // The rule is used up by the log-in. A PWD rule added later by a test is reached only
        // because this one stops matching after one use.
        iServer.On("PWD").Times(1).Reply("257 \"/home/joe\" is current.");
        ASSERT_TRUE(iServer.Start());
        // Connect and log-in are two finished commands in the owner's count. The first command a
        // test starts after LogIn therefore ends as number 3, which is the number the tests pass
        // to WaitFinished.
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
        // Marks where the log-in's lines end. LinesSinceLogIn cuts there, and a test waiting for
        // its own first line waits for iBase + 1 lines in total.
        iBase = iServer.ReceivedLines().size();
    }
    QByteArrayList LinesSinceLogIn() { return iServer.ReceivedLines().mid(iBase); }
    // The next PWD command goes to the server.
    void AskPwdAgain() {
        // A known folder or a remembered PWD text could answer the command locally. Tests that
        // need the client to be waiting on the server drop both first.
        Client().ForgetCurrentFolder();
        Client().iPwdText = XString("");
    }
    CFtpClient& Client() { return iOwner.Client(); }

    ScriptedFtpServer iServer;
    ClientOwner iOwner{CThread::Create<HookedClient>()};
    qsizetype iBase = 0;
};

// Success has to come from the client alone: there is no log-in, and the server is started only so
// that the last check can show that nobody connected to it. YNMR_CMD_REPEAT belongs to the list
// because a fresh client has nothing to repeat.
TEST_F(FtpClientCommandTest, CommandsWithNothingToDoFinishWithSuccess) {
    ASSERT_TRUE(iServer.Start());
    for (int code : {int(YNMR_CMD_NONE1), int(YNMR_CMD_NONE2), 49, 200, int(YNMR_CMD_REPEAT)}) {
        SCOPED_TRACE(code);
        const int before = iOwner.Finished();
        EXPECT_EQ(iOwner.Run(static_cast<ECommands>(code)), FtpNoErr);
        // Even a command without work reports its end to the owner, and exactly once. An owner
        // that waits for the finish would otherwise hang or count wrongly.
        EXPECT_EQ(iOwner.Finished(), before + 1);
        EXPECT_TRUE(Client().IsIdle());
    }
    EXPECT_EQ(iServer.Connections(), 0);
}

// Unlike the codes with nothing to do, these are accepted, finish with FtpUnknownErr and leave a
// line in the warning style in the transcript. No connection is needed to get that far.
TEST_F(FtpClientCommandTest, CommandsThatNoClientHasEndWithAnError) {
    struct {
        ECommands code;
        const char* line;
    } cases[] = {{YNMR_CMD_SYNGET, "YNMR_CMD_SYNGET NOT IMPLEMENTED"},
                 {YNMR_CMD_SYNPUT, "YNMR_CMD_SYNPUT NOT IMPLEMENTED"},
                 {YNMR_CMD_SYNCHRO, "YNMR_CMD_SYNCHRO NOT IMPLEMENTED"}};
    auto items = Items({"header", "a"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(iOwner.Run(c.code, CommandParameter::Items(items.get())), FtpUnknownErr);
        EXPECT_TRUE(iOwner.TranscriptHas(kStyleWarning, c.line));
    }
}

// A null list makes BeginAsyncCommand return false, and a refused command must not report a
// finish. The second half starts the same kind of command with a real list and follows the
// client's own copy of it.
TEST_F(FtpClientCommandTest, TransfersWithoutAListAreRefusedAndTheCopyIsHandedBack) {
    for (ECommands code : {YNMR_CMD_GET, YNMR_CMD_PUT, YNMR_CMD_GETEDIT, YNMR_CMD_PUTEDIT, YNMR_CMD_RELAY,
                           YNMR_CMD_RELAYLIST, YNMR_CMD_QPUT}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(Client().BeginAsyncCommand(code, CommandParameter::Items(nullptr)));
    }
    // A finish wrongly posted by a refused command would still be queued for this thread, so
    // events are processed for a while before the count is read.
    testutil::ProcessEventsFor(50ms);
    EXPECT_EQ(iOwner.Finished(), 0);

    auto items = Items({"header", "a", "b"});
    CFileInfoList* copy = nullptr;
    auto& client = iOwner.As<HookedClient>();
    std::atomic<int> seen{0};
    // The hook stands in for the download and records what the command sees. The result 3 means
    // that it ran and got the whole list, header entry included; 0 would mean that it never ran,
    // and -1 that it had no list.
    client.iDownload = [&](HookedClient& self) {
        seen = self.iCmdItems ? self.iCmdItems->GetCount() : -1;
        return true;
    };
    ASSERT_TRUE(client.BeginAsyncCommand(YNMR_CMD_GET, CommandParameter::Items(items.get()), &copy));
    ASSERT_TRUE(iOwner.WaitFinished(1));
    EXPECT_EQ(client.iLastError, FtpNoErr);
    EXPECT_EQ(seen.load(), 3);
    ASSERT_NE(copy, nullptr);
    // The caller's list and the command's list are different objects. The pointer handed back is
    // the one the client holds in iCmdItems, so the client keeps ownership and the test must not
    // delete it.
    EXPECT_NE(copy, items.get());
    EXPECT_EQ(copy, client.iCmdItems.get());
    EXPECT_EQ(copy->GetCount(), 3);
}

TEST_F(FtpClientCommandTest, ABusyClientRefusesANewCommandAndGoesOn) {
    // The flag is atomic because the server reads it in its wait condition while the test's thread
    // sets it.
    std::atomic<bool> release{false};
    LogIn();
    iServer.On("PWD").Times(1).WaitUntil([&] { return release.load(); }).Reply("257 \"/slow\" here.");
    AskPwdAgain();
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_PWD));
    // Once the PWD line has arrived, the command is certainly under way and waiting for its reply.
    // Without this wait the next call could meet a client that has not yet got that far.
    ASSERT_TRUE(iServer.WaitForLines(static_cast<int>(iBase) + 1));
    EXPECT_FALSE(Client().BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(XString("/elsewhere"))));
    EXPECT_FALSE(Client().IsIdle());
    release = true;
    ASSERT_TRUE(iOwner.WaitFinished(3));
    EXPECT_EQ(Client().iLastError, FtpNoErr);
    EXPECT_STREQ(Client().iResult.CStr(), "/slow");
    // The refused CWD left no trace on the wire, and the running PWD was neither repeated nor cut
    // short.
    EXPECT_EQ(LinesSinceLogIn(), (QByteArrayList{"PWD"}));
    // Gives a stray finish of the refused command time to show up. The count must stay at 3:
    // connect, log-in and PWD.
    testutil::ProcessEventsFor(50ms);
    EXPECT_EQ(iOwner.Finished(), 3);
}

// A running YNMR_CMD_NOOP is the exception to the refusal of a busy client. The new command is
// accepted, and its line goes out after the NOOP has been answered.
TEST_F(FtpClientCommandTest, ACommandWaitsForARunningKeepAliveAndThenStarts) {
    std::atomic<bool> release{false};
    LogIn();
    iServer.On("NOOP").WaitUntil([&] { return release.load(); }).Reply("200 NOOP ok.");
    iServer.On("CWD /x").Reply("250 Changed.");
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_NOOP));
    ASSERT_TRUE(iServer.WaitForLines(static_cast<int>(iBase) + 1));
    // Held well past the moment a busy client's refusal takes: the keep-alive is queued behind.
    std::thread releaser([&] {
        std::this_thread::sleep_for(1500ms);
        release = true;
    });
    // The NOOP is released from a second thread because this call may not return before the
    // keep-alive has ended. The result is only kept here and checked after the join, since a
    // std::thread that is destroyed unjoined ends the whole program.
    const bool started = Client().BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(XString("/x")));
    releaser.join();
    EXPECT_TRUE(started);
    // Both commands report their end: the NOOP is number 3 and the CWD number 4.
    ASSERT_TRUE(iOwner.WaitFinished(4));
    EXPECT_EQ(Client().iLastError, FtpNoErr);
    EXPECT_EQ(LinesSinceLogIn(), (QByteArrayList{"NOOP", "CWD /x"}));
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/x");
}

// The client has one place for the current command and another for the repeatable one. While the
// first is taken, a refused command can still land in the second, from where YNMR_CMD_REPEAT
// fetches it.
TEST_F(FtpClientCommandTest, ACommandThatMeetsAStoredOneBecomesTheRepeatableCommand) {
    LogIn();
    iServer.On("CWD /second").Reply("250 Changed.");
    // The owner stores a command without starting it, as a window does while it waits.
    ASSERT_TRUE(Client().SetCommandParams(YNMR_CMD_CWD, CommandParameter::Path(XString("/first"))));
    // Returns false because /first holds the place, yet /second becomes the repeatable command.
    // The MKD that follows is refused too and does not displace it: the repeat below sends CWD
    // /second.
    EXPECT_FALSE(Client().SetCommandParams(YNMR_CMD_CWD, CommandParameter::Path(XString("/second"))));
    EXPECT_FALSE(Client().SetCommandParams(YNMR_CMD_MKD, CommandParameter::Path(XString("/third"))));
    // The stored command's parameters are untouched.
    EXPECT_STREQ(Client().iCmdPath.CStr(), "/first");
    EXPECT_EQ(Client().GetStoredCommand(), YNMR_CMD_CWD);
    // A busy client refuses through BeginAsyncCommand as well, without touching anything.
    EXPECT_FALSE(Client().BeginAsyncCommand(YNMR_CMD_PWD));
    EXPECT_STREQ(Client().iCmdPath.CStr(), "/first");

    // Takes the stored command away by hand. It was never started, so no worker will clear it, and
    // the client would go on refusing commands as busy.
    Client().iCommand.Set(YNMR_CMD_NONE);
    EXPECT_EQ(iOwner.Run(YNMR_CMD_REPEAT), FtpNoErr);
    EXPECT_EQ(LinesSinceLogIn(), (QByteArrayList{"CWD /second"}));
    EXPECT_TRUE(Client().iRepeatMark);
    // The repeated CWD succeeded, so nothing is left to repeat.
    EXPECT_EQ(Client().GetStoredCommand(), 0);
}

// Follows the repeatable command through failure, hold and release. A failure leaves it in place,
// StoreCommand holds it against later commands, and either a repeat or StopCommand ends the hold.
TEST_F(FtpClientCommandTest, AFailedCommandStaysRepeatableWhileItIsHeld) {
    LogIn();
    iServer.On("CWD /nope").Reply("550 /nope: No such directory.");
    iServer.On("NOOP").Reply("200 OK.");
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/nope"))), FtpReplyErr);
    EXPECT_EQ(Client().GetStoredCommand(), YNMR_CMD_CWD);
    Client().StoreCommand();
    // This NOOP is accepted and succeeds, which without the hold would have cleared the repeatable
    // command. It is still the CWD afterwards.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_NOOP), FtpNoErr);
    EXPECT_EQ(Client().GetStoredCommand(), YNMR_CMD_CWD);
    // The repeat sends the same line again and gets the same 550, so it ends with FtpReplyErr like
    // the first try.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_REPEAT), FtpReplyErr);
    EXPECT_EQ(LinesSinceLogIn(), (QByteArrayList{"CWD /nope", "NOOP", "CWD /nope"}));

    // Without a freeze the next accepted command takes the place, and its success clears it.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_NOOP), FtpNoErr);
    EXPECT_EQ(Client().GetStoredCommand(), 0);
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/nope"))), FtpReplyErr);
    Client().StoreCommand();
    // Lifts the hold that StoreCommand has just set. The NOOP after it can then take the place and
    // clear it by succeeding, hence the 0 at the end.
    Client().StopCommand();
    EXPECT_EQ(iOwner.Run(YNMR_CMD_NOOP), FtpNoErr);
    EXPECT_EQ(Client().GetStoredCommand(), 0);
}

// A rename keeps its error even after success (a declined overwrite question reads as done);
// every other command's success clears it. A user stop (15) is no error to report.
struct OutcomeCase {
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    ECommands code;
    // What the replaced step returns; error is what it leaves in iLastError before returning, and
    // outcome is what the owner's Run must then report.
    bool result;
    int error;
    int outcome;
};

class FtpClientOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(FtpClientOutcomeTest, TheOwnerReadsTheOutcomeTheCommandLeft) {
    const OutcomeCase& c = GetParam();
    ClientOwner owner{CThread::Create<HookedClient>()};
    // One function serves both hooks, as the command code decides which of them runs. It does no
    // work and only leaves the case's error and result behind.
    auto play = [&](HookedClient& self) {
        self.iLastError = c.error;
        return c.result;
    };
    owner.As<HookedClient>().iRenameItem = play;
    owner.As<HookedClient>().iGetFileSize = play;
    auto items = Items({"old", "new"});
    // A rename takes its names from a list, here the old and the new one, while the size command
    // takes a single path.
    const CommandParameter parameter = c.code == YNMR_CMD_RENAME ? CommandParameter::Items(items.get())
                                                                 : CommandParameter::Path(XString("f"));
    EXPECT_EQ(owner.Run(c.code, parameter), c.outcome);
}

// The rows work in pairs. A step that returns true with FtpFileExistErr reads as FtpFileExistErr
// for the rename but as FtpNoErr for the size command. A step that returns false with FtpDiscErr
// keeps it for the rename and reads as FtpNoErr for the size command. FtpAbortErr is the exception
// to the clearing: it survives the success of the size command as well.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FtpClientOutcomeTest,
    ::testing::Values(
        OutcomeCase{"RenameKeepsItsErrorOnSuccess", YNMR_CMD_RENAME, true, FtpFileExistErr, FtpFileExistErr},
        OutcomeCase{"RenameKeepsAUserStop", YNMR_CMD_RENAME, false, FtpDiscErr, FtpDiscErr},
        OutcomeCase{"SuccessClearsTheError", YNMR_CMD_SIZE, true, FtpFileExistErr, FtpNoErr},
        OutcomeCase{"SuccessKeepsAnAbortInProgress", YNMR_CMD_SIZE, true, FtpAbortErr, FtpAbortErr},
        OutcomeCase{"AUserStopReadsAsNoError", YNMR_CMD_SIZE, false, FtpDiscErr, FtpNoErr},
        OutcomeCase{"AThreadStopIsAnError", YNMR_CMD_SIZE, false, FtpUserErr, FtpUserErr},
        OutcomeCase{"AFailureKeepsItsError", YNMR_CMD_SIZE, false, FtpReplyErr, FtpReplyErr}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FtpClientCommandTest, AStopWhileTheServerIsSilentEndsTheCommandAndTheConnection) {
    LogIn();
    iServer.On("PWD").Times(1).Silent();
    AskPwdAgain();
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_PWD));
    // The stop must meet a command that is already waiting for its reply, so the line has to be at
    // the server first.
    ASSERT_TRUE(iServer.WaitForLines(static_cast<int>(iBase) + 1));
    EXPECT_TRUE(Client().Disconnect(false));
    ASSERT_TRUE(iOwner.WaitFinished(3, 10s));
    // A stop by the user is no error to report.
    EXPECT_EQ(Client().iLastError, FtpNoErr);
    // The worker closed the connection at the end of its command.
    EXPECT_FALSE(Client().iConnected.Get());
    EXPECT_FALSE(Client().iLoggedIn.Get());
    // The server may see the QUIT a little later than the owner sees the finish, so the line is
    // waited for. It is the second one after the log-in, behind the unanswered PWD.
    EXPECT_TRUE(iServer.WaitForLines(static_cast<int>(iBase) + 2));
    EXPECT_EQ(LinesSinceLogIn(), (QByteArrayList{"PWD", "QUIT"}));
}

// The hook never looks at the abort flag, so Disconnect cannot hurry the worker. It has to return
// at once and leave the connection in place until the step ends.
TEST_F(FtpClientCommandTest, DisconnectWithWaitingLeavesTheCloseToAWorkerThatIgnoresTheAbortFlag) {
    LogIn();
    // Created after the log-in, so that the log-in still runs on real time. From here on a wait
    // inside the client moves this clock, and the difference taken below shows whether Disconnect
    // waited.
    testutil::FakeClock clock;
    testutil::Gate gate;
    std::atomic<bool> inside{false};
    iOwner.As<HookedClient>().iGetFileSize = [&](HookedClient&) {
        inside = true;
        gate.Wait();
        return true;
    };
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_SIZE, CommandParameter::Path(XString("f"))));
    // Makes sure that the worker is inside the step and held by the gate before the disconnect is
    // tried.
    ASSERT_TRUE(testutil::WaitFor([&] { return inside.load(); }));
    const double before = clock.Now();
    EXPECT_TRUE(Client().Disconnect(true));
    // The owner's thread does not wait: the worker closes the connection when its step ends.
    EXPECT_LT(clock.Now() - before, 0.1);
    // Disconnect has returned true, but the worker still owns the connection: the client is busy
    // and counts as logged in until the gate opens.
    EXPECT_FALSE(Client().IsIdle());
    EXPECT_TRUE(Client().iLoggedIn.Get());
    gate.Open();
    ASSERT_TRUE(iOwner.WaitFinished(3));
    EXPECT_FALSE(Client().iConnected.Get());
    EXPECT_FALSE(Client().iLoggedIn.Get());
    EXPECT_TRUE(iServer.WaitForLines(static_cast<int>(iBase) + 1));
    // The replaced step sent nothing itself, so the worker's QUIT is the only line.
    EXPECT_EQ(LinesSinceLogIn(), (QByteArrayList{"QUIT"}));
}

// The owner gives up its client while the server still withholds the PWD reply. The client must
// stay usable for its worker after that, so the checks after the release look only at what the
// server received.
TEST_F(FtpClientCommandTest, AnOwnerMayLetGoWhileACommandRuns) {
    std::atomic<bool> release{false};
    LogIn();
    iServer.On("PWD").Times(1).WaitUntil([&] { return release.load(); }).Reply("257 \"/late\" here.");
    testutil::FakeClock clock;
    AskPwdAgain();
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_PWD));
    ASSERT_TRUE(iServer.WaitForLines(static_cast<int>(iBase) + 1));
    // The disconnect's 3.5 s and the worker's 10 s pass in virtual time; the worker is still
    // held by the server and ends afterwards on its own, closing the connection.
    iOwner.Release();
    // Set only after the owner has let go, so the reply reaches a worker that no longer has an
    // owner. It must still finish the PWD and then say QUIT.
    release = true;
    EXPECT_TRUE(iServer.WaitForLines(static_cast<int>(iBase) + 2));
    EXPECT_EQ(LinesSinceLogIn(), (QByteArrayList{"PWD", "QUIT"}));
}

// After a 250 the client works out the new folder itself; after another success code it asks with
// PWD. The flag iCurrentPathKnown tells whether the worked-out path can be relied on.
TEST_F(FtpClientCommandTest, ChangeOfFolderFollowsTheRepliesItGets) {
    LogIn();
    iServer.On("CWD sub").Reply("250 OK.");
    iServer.On("CWD /abs/dir").Reply("250 OK.");
    iServer.On("CWD ..").Reply("250 OK.");
    // A success code other than 250 makes the client ask for the folder. The answer, /srv/odd,
    // replaces what joining the old path and the name would have given.
    iServer.On("CWD odd").Reply("200 Changed, but see PWD.");
    iServer.On("PWD").Reply("257 \"/srv/odd\" is current.");
    // The trailing slash is dropped before sending, so the line is CWD sub. Joined to the known
    // /home/joe this gives /home/joe/sub without another question.
    const XString sub("sub/");
    ASSERT_TRUE(Client().ChangeDir(&sub));
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/home/joe/sub");
    EXPECT_TRUE(Client().iCurrentPathKnown);
    // The folder that is current and known is not asked for again.
    const XString same("/home/joe/sub/");
    ASSERT_TRUE(Client().ChangeDir(&same));
    const XString absolute("/abs/dir");
    ASSERT_TRUE(Client().ChangeDir(&absolute));
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/abs/dir");
    const XString up("..");
    // The server accepts the step up, but the client does not shorten its path by itself. It marks
    // the folder as unknown instead.
    ASSERT_TRUE(Client().ChangeDir(&up));
    EXPECT_FALSE(Client().iCurrentPathKnown);
    // A relative step from an unknown folder stays unknown.
    ASSERT_TRUE(Client().ChangeDir(&sub));
    EXPECT_FALSE(Client().iCurrentPathKnown);
    const XString odd("odd");
    ASSERT_TRUE(Client().ChangeDir(&odd));
    EXPECT_STREQ(Client().iResult.CStr(), "/srv/odd");
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/srv/odd");
    // Six lines for six calls, though not one each: the call for the folder already current sent
    // none, and the last call sent two, CWD odd and PWD.
    EXPECT_EQ(LinesSinceLogIn(),
              (QByteArrayList{"CWD sub", "CWD /abs/dir", "CWD ..", "CWD sub", "CWD odd", "PWD"}));
}

struct PwdCase {
    const char* name;
    QByteArray reply;
    bool ok;
    // Compared only when ok is true; the failing rows leave it empty.
    const char* folder;
    // The expected iCurrentPathKnown after the call, which can be false even when a folder was
    // found.
    bool known;
};

class FtpClientPwdTest : public ::testing::TestWithParam<PwdCase> {};

TEST_P(FtpClientPwdTest, TheFolderIsTheTextBetweenTheQuotes) {
    const PwdCase& c = GetParam();
    ScriptedFtpServer server;
    server.On("PWD").Reply(c.reply);
    ASSERT_TRUE(server.Start());
    ClientOwner owner;
    CFtpClient& client = owner.Client();
    ASSERT_TRUE(client.ConnectSocket("127.0.0.1", nullptr, server.Port()));
    // Reads the server's greeting. Left unread, it would be taken for the answer to PWD.
    ASSERT_GT(client.ReadReply(0), 0);
    XString folder;
    EXPECT_EQ(client.GetCurrentDir(&folder), c.ok);
    if (c.ok) {
        EXPECT_STREQ(folder.CStr(), c.folder);
        EXPECT_STREQ(client.iPwdText.CStr(), c.folder);
    } else {
        EXPECT_EQ(client.iLastError, FtpReplyErr);
    }
    EXPECT_EQ(client.iCurrentPathKnown, c.known);
}

// Quotes and code are judged separately. The 250 with quotes yields /srv but leaves the folder
// unknown, as only a 257 makes it known. The 257 without quotes is a failure with FtpReplyErr,
// just like the 550.
INSTANTIATE_TEST_SUITE_P(Replies, FtpClientPwdTest,
                         ::testing::Values(PwdCase{"WithAComment",
                                                   "257 \"/home/joe\" is the current directory.", true,
                                                   "/home/joe", true},
                                           PwdCase{"NotA257", "250 \"/srv\"", true, "/srv", false},
                                           PwdCase{"NoQuotes", "257 /home/joe", false, "", false},
                                           PwdCase{"Refused", "550 Not now.", false, "", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// ===== Small services ===========================================================================

TEST(FtpClientServices, ServesTheProtocolsOfItsKind) {
    ClientOwner owner;
    CFtpClient& client = owner.Client();
    EXPECT_EQ(client.GetClientType(), kClientFtp);
    for (int protocol : {0, 2})
        EXPECT_TRUE(client.ServesProtocol(protocol)) << protocol;
    for (int protocol : {1, 4, 10, 11, 12, 13, 14})
        EXPECT_FALSE(client.ServesProtocol(protocol)) << protocol;
    // Numbers that are no protocol are served by everyone.
    for (int protocol : {3, 5, 7, 9, 15, -1})
        EXPECT_TRUE(client.ServesProtocol(protocol)) << protocol;
}

// With no path type set, the two checks differ: IsTopFolder takes only the slash, while
// IsTopFolderText also takes a drive root. Once the type is set, both follow it.
TEST(FtpClientServices, TopFoldersByPathForm) {
    ClientOwner owner;
    CFtpClient& client = owner.Client();
    EXPECT_TRUE(client.IsTopFolder(QStringLiteral("/")));
    EXPECT_FALSE(client.IsTopFolder(QStringLiteral("C:\\")));
    EXPECT_TRUE(client.IsTopFolderText("/"));
    EXPECT_TRUE(client.IsTopFolderText("C:\\"));
    EXPECT_FALSE(client.IsTopFolderText("C:\\x"));
    EXPECT_FALSE(client.IsTopFolderText(nullptr));
    // A DOS path type turns the answers round: a drive root is now the top, in either letter case,
    // and the slash no longer is.
    client.iPathType = kPathDos;
    EXPECT_TRUE(client.IsTopFolder(QStringLiteral("D:\\")));
    EXPECT_FALSE(client.IsTopFolder(QStringLiteral("/")));
    EXPECT_TRUE(client.IsTopFolderText("d:\\"));
    client.iPathType = kPathUnix;
    EXPECT_FALSE(client.IsTopFolderText("C:\\"));
    EXPECT_TRUE(client.IsTopFolderText("/"));
}

// Commas, semicolons and blanks all separate patterns, and the double blank before the c adds no
// empty one, hence 4. Letter case is ignored both ways: HTML matches index.html and txt matches
// readme.TXT.
TEST(FtpClientServices, TextExtensionPatterns) {
    ClientOwner owner;
    CFtpClient::PatternList list;
    CFtpClient::BuildPatternList(list, "txt, HTML;php  c");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(CFtpClient::HasTextExtensionText(list, "readme.TXT"));
    EXPECT_TRUE(CFtpClient::HasTextExtensionText(list, "index.html"));
    EXPECT_TRUE(CFtpClient::HasTextExtensionText(list, "main.c"));
    EXPECT_FALSE(CFtpClient::HasTextExtensionText(list, "image.png"));
    // A name equal to a pattern is no match; it needs a dot and an extension.
    EXPECT_FALSE(CFtpClient::HasTextExtensionText(list, "txt"));
    EXPECT_TRUE(owner.Client().HasTextExtension(list, QStringLiteral("página.php")));
    // Building from null empties the list, so the four earlier patterns do not linger.
    CFtpClient::BuildPatternList(list, nullptr);
    EXPECT_TRUE(list.empty());
}

// The second argument decides whether DONE. stands before the count. Only a count of 1 takes the
// singular, so 0 reads as items. The checks look at the end of each line because something closed
// by a bracket comes first.
TEST(FtpClientServices, ItemCountLines) {
    ClientOwner owner;
    owner.Client().LogItemCount(1, true);
    owner.Client().LogItemCount(3, true);
    owner.Client().LogItemCount(1, false);
    owner.Client().LogItemCount(0, false);
    const auto pieces = owner.Transcript();
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_TRUE(pieces[0].text.endsWith("DONE. 1 item.\r"));
    EXPECT_TRUE(pieces[1].text.endsWith("DONE. 3 items.\r"));
    EXPECT_TRUE(pieces[2].text.endsWith("] 1 item.\r"));
    EXPECT_TRUE(pieces[3].text.endsWith("] 0 items.\r"));
    EXPECT_EQ(pieces[0].style, kStyleReply);
}

// Zero and negative amounts are ignored: 5000 + 10 gives 5010, where counting the -7 would give
// 5003. The same sum goes to the unmoved bytes, which keeps it apart from data that was really
// transferred.
TEST(FtpClientServices, BytesDoneWithoutMovingCountAsDoneButNotAsMoved) {
    ClientOwner owner;
    CFtpClient& client = owner.Client();
    client.iStartTime = 100;
    client.iTimeBase = 100;
    client.iRate = 1000;
    client.AddBytesDone(5000);
    client.AddBytesDone(10);
    client.AddBytesDone(0);
    client.AddBytesDone(-7);
    EXPECT_EQ(client.iBytesDone, 5010);
    EXPECT_EQ(client.iFileBytesDone, 5010);
    EXPECT_EQ(client.iUnmovedBytes, 5010);
    // The time bases stay where the transfer began.
    EXPECT_DOUBLE_EQ(client.iStartTime, 100);
    EXPECT_DOUBLE_EQ(client.iTimeBase, 100);
}

// Returns the error number whose stored answer is kAnswerStop, or 0 if there is none. Answers are
// stored under a key made from user, host and password, so a stop given for one server does not
// reach another.
TEST(FtpClientServices, StopForAllIsFoundPerServer) {
    ClientOwner owner;
    CFtpClient& client = owner.Client();
    client.iUser = XString("stopper");
    client.iHost = XString("stop.example");
    EXPECT_EQ(client.FindStopForAll(), 0);
    const XString key = CUserAnswers::MakeKey(0, client.iUser, client.iHost, client.iPassword);
    // An answer for all files that is not a stop must not be mistaken for one.
    CUserAnswers::Global().SetAnswer(FtpFileExistErr, kAnswerSkipAll, &key);
    EXPECT_EQ(client.FindStopForAll(), 0);
    CUserAnswers::Global().SetAnswer(FtpDirExistErr, kAnswerStop, &key);
    EXPECT_EQ(client.FindStopForAll(), FtpDirExistErr);
    client.iHost = XString("other.example");
    EXPECT_EQ(client.FindStopForAll(), 0);
    // The answers are global to the process, so what this test stored has to go before other tests
    // run.
    CUserAnswers::Global().ClearAll();
}

TEST(FtpClientServices, SessionStateIsHandedToAFreshClient) {
    ClientOwner first;
    ClientOwner second;
    CFtpClient& from = first.Client();
    // Only the flag is set; there is no socket behind it. It is cleared in both clients at the
    // end, so that neither goes away claiming a connection it never had.
    from.iConnected.Set(true);
    from.iHost = XString("ftp.example");
    from.iPortText = XString("2121");
    from.iUser = XString("joe");
    from.iPassword = XString("pw");
    from.iTlsOn = true;
    from.iCurrentPath = XString("/srv/x");
    from.iCurrentPathKnown = true;
    from.iHomePath = XString("/srv");
    from.iPathType = kPathUnix;
    from.iSystemType = XString("UNIX Type: L8");
    CFtpClient& to = second.Client();
    to.CopySessionState(from);
    EXPECT_TRUE(to.iConnected.Get());
    EXPECT_STREQ(to.iHost.CStr(), "ftp.example");
    EXPECT_STREQ(to.iPortText.CStr(), "2121");
    EXPECT_STREQ(to.iUser.CStr(), "joe");
    EXPECT_STREQ(to.iPassword.CStr(), "pw");
    EXPECT_TRUE(to.iTlsOn);
    EXPECT_STREQ(to.iCurrentPath.CStr(), "/srv/x");
    EXPECT_STREQ(to.iHomePath.CStr(), "/srv");
    EXPECT_EQ(to.iPathType, kPathUnix);
    EXPECT_STREQ(to.iSystemType.CStr(), "UNIX Type: L8");
    from.iConnected.Set(false);
    to.iConnected.Set(false);
}

// ===== Capability probes and the end of a transfer ==============================================

class FtpClientWireTest : public ::testing::Test {
protected:
    // Opens the control connection and reads the greeting, without logging in. The lines the
    // server receives are thus just those of the probe under test, and its methods are called
    // directly, not through a command.
    void Connect() {
        ASSERT_TRUE(iServer.Start());
        ASSERT_TRUE(Client().ConnectSocket("127.0.0.1", nullptr, iServer.Port()));
        ASSERT_GT(Client().ReadReply(0), 0);
    }
    CFtpClient& Client() { return iOwner.Client(); }

    ScriptedFtpServer iServer;
    ClientOwner iOwner;
};

TEST_F(FtpClientWireTest, FeaturesAreAskedOncePerConnection) {
    iServer.On("FEAT").Reply({"211-Features:", " PRET", " SIZE", "211 End"});
    Connect();
    // The return value says that the question was settled, not that the answer is yes; the answer
    // is in iPretState. The second call finds it there, so a single FEAT is sent.
    ASSERT_TRUE(Client().CheckPretNeeded());
    EXPECT_EQ(Client().iPretState, CFtpClient::Capability::Yes);
    ASSERT_TRUE(Client().CheckPretNeeded());
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"FEAT"}));
}

// Both features contain the letters PRET, one with more behind and one with more in front, so a
// plain text search would wrongly find support.
TEST_F(FtpClientWireTest, PretMustBeAWordOfItsOwn) {
    iServer.On("FEAT").Reply({"211-Features:", " PRETTY", " XPRET", "211 End"});
    Connect();
    ASSERT_TRUE(Client().CheckPretNeeded());
    EXPECT_EQ(Client().iPretState, CFtpClient::Capability::No);
}

TEST_F(FtpClientWireTest, RestartSupportIsProbedAndUndone) {
    iServer.On("TYPE I").Reply("200 Binary.");
    iServer.On("REST 1").Reply("350 Restarting at 1.");
    // An accepted REST 1 leaves the server with a restart position. Without the REST 0 the next
    // transfer could start at byte 1 and lose the first byte.
    iServer.On("REST 0").Reply("350 Restarting at 0.");
    Connect();
    ASSERT_TRUE(Client().ProbeRestSupport());
    EXPECT_EQ(Client().iRestState, CFtpClient::Capability::Yes);
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"TYPE I", "REST 1", "REST 0"}));
}

// A refused REST 1 set no position, so no REST 0 follows. The probe itself still returns true,
// because the refusal is a clear answer.
TEST_F(FtpClientWireTest, RefusedRestartMeansNoSupport) {
    iServer.On("TYPE I").Reply("200 Binary.");
    iServer.On("REST 1").Reply("502 REST not implemented.");
    Connect();
    ASSERT_TRUE(Client().ProbeRestSupport());
    EXPECT_EQ(Client().iRestState, CFtpClient::Capability::No);
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"TYPE I", "REST 1"}));
}

TEST_F(FtpClientWireTest, TransferTypeIsSentOnlyWhenItChanges) {
    iServer.On("TYPE I").Reply("200 Binary.");
    iServer.On("TYPE A").Reply("200 ASCII.");
    Connect();
    EXPECT_TRUE(Client().SetTransferType(false));
    EXPECT_TRUE(Client().SetTransferType(false));
    EXPECT_TRUE(Client().SetTransferType(true));
    EXPECT_EQ(Client().iTransferType, 'A');
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"TYPE I", "TYPE A"}));
}

// FinishDataTransfer after a listing whose data came in full.
struct FinishCase {
    const char* name;
    // Placed in iLastError before the call, as if the data phase had ended with it.
    int errorBefore;
    bool aborted;
    int replyWait;
    QByteArrayList afterData;   // the server's replies after the data
    QByteArrayList aborReplies; // empty: the ABOR gets the unmatched reply
    // Whether an ABOR must have reached the server. It can be sent even when aborted is false, if
    // the transfer's own reply does not come.
    bool aborSent;
    bool result;
    int errorAfter;
};

class FtpClientFinishTest : public ::testing::TestWithParam<FinishCase> {};

// Runs a real listing up to the end of its data, plants the error of the case and then lets
// FinishDataTransfer settle the control connection. Return value, last error, closed data socket
// and the sending of ABOR are judged together.
TEST_P(FtpClientFinishTest, JudgesTheEndOfATransfer) {
    const FinishCase& c = GetParam();
    ScriptedFtpServer server;
    server.On("PASV").Passive();
    // The rule is kept by reference so that the final reply can be added for the cases that have
    // one. In the others the server says nothing more after the data.
    auto& rule = server.On("LIST").Reply("150 Here it comes.").SendData("a\r\n");
    if (!c.afterData.isEmpty()) rule.Reply(c.afterData);
    if (!c.aborReplies.isEmpty()) server.On("ABOR").Reply(c.aborReplies);
    ASSERT_TRUE(server.Start());
    ClientOwner owner;
    CFtpClient& client = owner.Client();
    ASSERT_TRUE(client.ConnectSocket("127.0.0.1", nullptr, server.Port()));
    ASSERT_GT(client.ReadReply(0), 0);
    ASSERT_TRUE(client.OpenDataConnection("LIST", nullptr, false, 0)) << client.iLastError;
    // Reads until no more data comes, so what follows is about the replies alone.
    while (client.ReceiveData(0) > 0) {
    }
    // Set after the data has been read, so that the transfer itself cannot overwrite it.
    client.iLastError = c.errorBefore;
    {
        // Waits for a reply that never comes pass in virtual time, once a second of grace has
        // let every reply the server sends arrive.
        testutil::FakeClock clock;
        // The call may block on a reply that does not come, so it runs on its own thread while
        // this one moves the clock.
        auto finishing = std::async(std::launch::async,
                                    [&] { return client.FinishDataTransfer(c.aborted, c.replyWait, true); });
        // Each slice is 20 ms of real time, so 50 of them make the second of grace. After that
        // every slice adds one virtual second until the call returns.
        for (int slice = 0; finishing.wait_for(20ms) != std::future_status::ready; ++slice)
            if (slice >= 50) clock.Advance(1);
        EXPECT_EQ(finishing.get(), c.result);
    }
    EXPECT_EQ(client.iLastError, c.errorAfter);
    EXPECT_EQ(client.iDataSocket, -1);
    bool aborSent = false;
    // Only the end of the line is compared, so bytes sent ahead of the word ABOR do not hide it.
    for (const QByteArray& line : server.ReceivedLines())
        aborSent = aborSent || line.endsWith("ABOR");
    EXPECT_EQ(aborSent, c.aborSent);
}

// A refusal replaces an earlier error: FtpSendDataErr with a 426 ends as FtpReplyErr, but with a
// 226 it stays, and both return false. FtpDiscErr ends the transfer without an ABOR. In the rows
// with FtpRecvDataErr no final reply comes, so ABOR goes out although aborted is false. Two
// replies must then arrive, one for the transfer and one for ABOR. With 500 and 225 the result is
// true and the error stays; with a single reply it is false with FtpReplyErr.
INSTANTIATE_TEST_SUITE_P(
    Ends, FtpClientFinishTest,
    ::testing::Values(
        FinishCase{"CompleteTransfer", FtpNoErr, false, 0, {"226 Done."}, {}, false, true, FtpNoErr},
        FinishCase{
            "RefusedAtTheEnd", FtpNoErr, false, 0, {"451 Local error."}, {}, false, false, FtpReplyErr},
        FinishCase{"SendFailureWithARefusal",
                   FtpSendDataErr,
                   false,
                   0,
                   {"426 Broken pipe."},
                   {},
                   false,
                   false,
                   FtpReplyErr},
        FinishCase{"SendFailureWithASuccessKeepsItsError",
                   FtpSendDataErr,
                   false,
                   0,
                   {"226 Done."},
                   {},
                   false,
                   false,
                   FtpSendDataErr},
        FinishCase{
            "UserStopClosesWithoutAbort", FtpDiscErr, true, 5, {"226 Done."}, {}, false, false, FtpDiscErr},
        FinishCase{"AbortAnsweredThenFinalReply",
                   FtpNoErr,
                   true,
                   5,
                   {},
                   {"426 Aborted.", "226 Abort done."},
                   true,
                   true,
                   FtpNoErr},
        FinishCase{"AbortAnsweredThen500StillCounts",
                   FtpNoErr,
                   true,
                   5,
                   {},
                   {"426 Aborted.", "500 No transfer."},
                   true,
                   true,
                   FtpNoErr},
        FinishCase{"AbortUnansweredThenAbortingReply",
                   FtpRecvDataErr,
                   false,
                   1,
                   {},
                   {"500 What?", "451 Aborted locally."},
                   true,
                   true,
                   FtpRecvDataErr},
        // Both replies came (the transfer's, then ABOR's own): the connection is in step.
        FinishCase{"AbortAnsweredWithNothingToAbort",
                   FtpRecvDataErr,
                   false,
                   1,
                   {},
                   {"500 What?", "225 Nothing to abort."},
                   true,
                   true,
                   FtpRecvDataErr},
        // ABOR's own reply never comes: no later reply can be matched, so the connection ends.
        FinishCase{"AbortHalfAnsweredEndsTheConnection",
                   FtpRecvDataErr,
                   false,
                   0,
                   {},
                   {},
                   true,
                   false,
                   FtpReplyErr}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
