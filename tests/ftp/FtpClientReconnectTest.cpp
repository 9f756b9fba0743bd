// Stops during a connect, a log-in and a retry pause; the eight firewall methods and the
// automatic one; and the reconnects in the middle of work: a lost connection restored into
// the same folder, the queued commands that make sure of a log-in first, and a connection
// that died unnoticed.
#include "engine/core/EngineClock.h"
#include "engine/records/CUserAnswers.h"
#include "platform/Localization.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/Gate.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"

#include <QByteArrayList>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <thread>

using clienttest::Address;
using clienttest::ClientOwner;
using clienttest::ConnectTo;
using clienttest::Credentials;
using clienttest::HookedClient;
using clienttest::Items;
using testpeers::ScriptedFtpServer;

namespace {

using namespace std::chrono_literals;

// Plays connects, log-ins, firewalls and reconnects against a scripted server and checks result
// codes, client state and the exact lines sent on each connection. Rules for the same line are
// used in the order they were added, and one limited by Times(1) gives way to the next after its
// use; special rules therefore go in before the general log-in answers added here. Run waits for a
// command to end, while Start returns at once so that the test can step in before WaitFinished.
// Hooks on HookedClient replace the actual work, which leaves the steps around it to be tested.
void ScriptLogin(ScriptedFtpServer& server) {
    server.On("USER joe").Reply("331 Password required.");
    server.On("PASS secret").Reply("230 Logged in.");
    server.On("SYST").Reply("215 UNIX Type: L8");
    // The home folder after each log-in with this script; the queued commands below resolve
    // relative folders against it.
    server.On("PWD").Reply("257 \"/home/joe\" is current.");
    server.On("QUIT").Reply("221 Goodbye.");
}

// ===== Stops ====================================================================================

class FtpClientStopTest : public ::testing::Test {
protected:
    // The cast holds because iOwner is built around a HookedClient below.
    HookedClient& Client() { return iOwner.As<HookedClient>(); }

    // Declared before iOwner, so the client is destroyed first, while its server still exists.
    ScriptedFtpServer iServer;
    ClientOwner iOwner{CThread::Create<HookedClient>()};
};

TEST_F(FtpClientStopTest, AStopDuringTheConnectEndsItWithFtpDiscErr) {
    // The connection is accepted but no greeting follows, which keeps the client waiting inside
    // the connect.
    iServer.OnConnect().Silent();
    ASSERT_TRUE(iServer.Start());
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))));
    // The stop must not come before the client has reached the server, or it would not fall into
    // the wait for the greeting.
    ASSERT_TRUE(testutil::WaitFor([&] { return iServer.Connections() == 1; }));
    Client().Disconnect(false);
    ASSERT_TRUE(iOwner.WaitFinished(1, 10s));
    // iConnectError keeps what the connect itself came to, iLastError what the owner is told; a
    // user's stop makes the two differ.
    EXPECT_EQ(Client().iConnectError.load(), FtpDiscErr);
    // The owner reads a user's stop as no error.
    EXPECT_EQ(Client().iLastError, FtpNoErr);
    EXPECT_FALSE(Client().iConnected.Get());
    // A stopped connect is not tried again.
    EXPECT_EQ(iServer.Connections(), 1);
    EXPECT_FALSE(
        iOwner.TranscriptText().contains(Localization::Text(QStringLiteral("ConnFailed")).toUtf8() + "\r"));
}

TEST_F(FtpClientStopTest, AStopDuringTheLogInEndsItWithFtpDiscErr) {
    std::atomic<bool> release{false};
    // Holds back the reply to USER until the stop has been made. Added before ScriptLogin, so it
    // is used instead of the plain answer there.
    iServer.On("USER joe").WaitUntil([&] { return release.load(); }).Reply("331 Password required.");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))), FtpNoErr);
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_LOGIN, Credentials()));
    // One line received means that USER has arrived and the client is now waiting for its reply.
    ASSERT_TRUE(iServer.WaitForLines(1));
    Client().Disconnect(false);
    release = true;
    // The count covers all commands of this owner: the connect was the first, the log-in is the
    // second.
    ASSERT_TRUE(iOwner.WaitFinished(2, 10s));
    EXPECT_EQ(Client().iLoginError.load(), FtpDiscErr);
    EXPECT_EQ(Client().iLastError, FtpNoErr);
    EXPECT_FALSE(Client().iLoggedIn.Get());
    EXPECT_FALSE(Client().iConnected.Get());
    // The 331 was released after the stop, and the client must not go on to the password because
    // of it.
    EXPECT_FALSE(iServer.ReceivedLines().contains("PASS secret"));
    EXPECT_EQ(iServer.Connections(), 1);
}

TEST_F(FtpClientStopTest, AThreadStopDuringTheConnectEndsItWithFtpUserErr) {
    iServer.OnConnect().Silent();
    ASSERT_TRUE(iServer.Start());
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))));
    ASSERT_TRUE(testutil::WaitFor([&] { return iServer.Connections() == 1; }));
    // Same situation as in the first test, but ended by StopCommand instead of Disconnect, which
    // gives another error code.
    Client().StopCommand();
    ASSERT_TRUE(iOwner.WaitFinished(1, 10s));
    // Not the user's own stop: the owner sees it.
    EXPECT_EQ(Client().iLastError, FtpUserErr);
    EXPECT_FALSE(Client().iConnected.Get());
    EXPECT_EQ(iServer.Connections(), 1);
}

// A clock whose first pause slice is held until the test lets it go, so that the stop falls
// inside the pause.
class HeldPauseClock : public EngineClock::Source {
public:
    // Both clocks read the same counter, so they never drift apart.
    double WallTime() override { return Monotonic(); }
    // Microseconds to seconds: the starting value of 1'000'000'000'000 reads as 1,000,000 seconds.
    double Monotonic() override { return static_cast<double>(iMicroseconds.load()) / 1e6; }
    // Moves the counter on by the requested time instead of waiting for it. Only sleeps of half a
    // second or more count as pause slices; shorter ones pass without being counted or held.
    void Sleep(std::int64_t microseconds) override {
        if (microseconds >= 500000) {
            // Counted before the hold, so the held slice is part of the total.
            ++iPauseSlices;
            // The exchange lets exactly one slice through to the gate; later ones run on. iHeld is
            // set before the wait, because the test watches it to learn that the worker has
            // arrived.
            if (iHoldNext.exchange(false)) {
                iHeld = true;
                iGate.Wait();
            }
        }
        if (microseconds > 0) iMicroseconds += microseconds;
        // A short real sleep, so that a loop that sleeps on this clock does not keep a processor
        // busy while other threads have to run.
        std::this_thread::sleep_for(100us);
    }

    // These are atomic because one thread sleeps on the clock while the test reads the values from
    // another.
    std::atomic<std::int64_t> iMicroseconds{1'000'000'000'000};
    std::atomic<bool> iHoldNext{true};
    std::atomic<bool> iHeld{false};
    std::atomic<int> iPauseSlices{0};
    testutil::Gate iGate;
};

TEST_F(FtpClientStopTest, AStopDuringARetryPauseEndsItWithinOneSlice) {
    auto clock = std::make_shared<HeldPauseClock>();
    EngineClock::Install(clock);
    // The refused greeting makes the client pause before another attempt, and that pause is where
    // the clock holds it.
    iServer.OnConnect().Reply("421 Too busy.").Close();
    ASSERT_TRUE(iServer.Start());
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))));
    ASSERT_TRUE(testutil::WaitFor([&] { return clock->iHeld.load(); }));
    // The stop is made while the slice is held, and only then does the gate open. The other way
    // round, the worker could begin a second slice before it sees the stop.
    Client().Disconnect(false);
    clock->iGate.Open();
    const bool finished = iOwner.WaitFinished(1, 10s);
    // The clock is restored before the result is asserted: a failed ASSERT leaves the test at
    // once, and the replaced clock would stay in place for the tests that follow.
    EngineClock::Restore();
    ASSERT_TRUE(finished);
    EXPECT_EQ(Client().iConnectError.load(), FtpDiscErr);
    EXPECT_EQ(Client().iLastError, FtpNoErr);
    // The held slice was the only one: the stop was seen before the next.
    EXPECT_EQ(clock->iPauseSlices.load(), 1);
    EXPECT_EQ(iServer.Connections(), 1);
}

// ===== Firewall and proxy methods ===============================================================

struct FirewallCase {
    const char* name;
    // 1 to 8 choose a fixed method, 255 the automatic search. MakeProxyMethodValue(255, 3) is the
    // automatic search with method 3 remembered from before.
    uint16_t fire;
    const char* firewallUser;
    const char* firewallPassword;
    QByteArrayList accepted; // the lines the firewall answers with success, in order
    // The expected result of the log-in command; the connect has to succeed in each case.
    int outcome;
    // Longer than the accepted lines when methods are refused on the way. SYST and PWD are left
    // out, as the test adds them itself after a successful log-in.
    QByteArrayList sent;   // every line of the log-in
    uint16_t reported = 0; // the data of question 59, 0 for none
};

void PrintTo(const FirewallCase& c, std::ostream* out) {
    *out << c.name;
}

class FtpClientFirewallTest : public ::testing::TestWithParam<FirewallCase> {};

// The scripted server plays the firewall. Lines without a rule are refused, so the accepted list
// alone decides which method gets through, and the lines received show what the client tried and
// in which order.
TEST_P(FtpClientFirewallTest, SendsExactlyTheMethodsSequence) {
    const FirewallCase& c = GetParam();
    ScriptedFtpServer firewall;
    for (const QByteArray& line : c.accepted) {
        const bool isUser = line.startsWith("USER ");
        // USER is answered 331 (a password follows), the rest with success.
        firewall.On(line).Reply(isUser ? "331 Password required." : "230 OK.");
    }
    firewall.On("SYST").Reply("215 UNIX Type: L8");
    firewall.On("PWD").Reply("257 \"/\" is current.");
    firewall.On("QUIT").Reply("221 Bye.");
    ASSERT_TRUE(firewall.Start());

    ClientOwner owner;
    CServerInfo site;
    site.iAddr = XString("remote.example");
    site.iUser = XString("joe");
    site.iPass = XString("pw");
    site.SetProxy(Address(firewall).constData(), c.firewallUser, c.firewallPassword);
    site.SetProxyMethodValue(c.fire);
    owner.Client().SetServerInfo(&site);
    // The automatic search asks whether to save the method it found; yes is the answer to
    // everything here.
    owner.SetAnswer(clienttest::AnswerAll(kAnswerYes));

    // The site's own name only appears inside the commands. The connection itself goes to the
    // firewall's address.
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, ConnectTo("remote.example")), FtpNoErr);
    EXPECT_EQ(
        owner.Run(YNMR_CMD_LOGIN, CommandParameter::Strings({XString("joe"), XString("pw"), XString("")})),
        c.outcome);
    QByteArrayList expected = c.sent;
    if (c.outcome == FtpNoErr)
        expected << "SYST"
                 << "PWD";
    EXPECT_EQ(firewall.ReceivedLines(), expected);
    // Even the automatic search goes through its methods on a single connection.
    EXPECT_EQ(firewall.Connections(), 1);
    if (c.reported) {
        // One question, carrying the method value to be saved: with 255 and method 6 found, the
        // word is MakeProxyMethodValue(255, 6).
        ASSERT_EQ(owner.Questions().size(), 1u);
        EXPECT_EQ(owner.Questions()[0].code, FtpSavePxM);
        EXPECT_EQ(owner.Questions()[0].word, c.reported);
    } else {
        EXPECT_TRUE(owner.Questions().empty());
    }
}

// "fu" and "fp" belong to the firewall, "joe" and "pw" to the site, so each line shows whose names
// a method uses. Without a firewall user, method 2 leaves out the first USER and PASS, even though
// a password is set. The automatic search gives a method up at its first refused line. With only
// OPEN, USER joe and PASS pw accepted and 3 remembered, it sends one refused line each for 3, 1,
// 2, 4 and 5, then completes 6.
INSTANTIATE_TEST_SUITE_P(
    Methods, FtpClientFirewallTest,
    ::testing::Values(
        FirewallCase{"Method1",
                     1,
                     "fu",
                     "fp",
                     {"USER joe@remote.example", "PASS pw"},
                     FtpNoErr,
                     {"USER joe@remote.example", "PASS pw"}},
        FirewallCase{"Method2",
                     2,
                     "fu",
                     "fp",
                     {"USER fu", "PASS fp", "USER joe@remote.example", "PASS pw"},
                     FtpNoErr,
                     {"USER fu", "PASS fp", "USER joe@remote.example", "PASS pw"}},
        FirewallCase{"Method2WithoutFirewallUser",
                     2,
                     "",
                     "fp",
                     {"USER joe@remote.example", "PASS pw"},
                     FtpNoErr,
                     {"USER joe@remote.example", "PASS pw"}},
        FirewallCase{"Method3",
                     3,
                     "fu",
                     "fp",
                     {"USER joe@fu@remote.example", "PASS pw@fp"},
                     FtpNoErr,
                     {"USER joe@fu@remote.example", "PASS pw@fp"}},
        FirewallCase{"Method4",
                     4,
                     "fu",
                     "fp",
                     {"SITE remote.example", "USER joe", "PASS pw"},
                     FtpNoErr,
                     {"SITE remote.example", "USER joe", "PASS pw"}},
        FirewallCase{"Method5",
                     5,
                     "fu",
                     "fp",
                     {"USER fu", "PASS fp", "SITE remote.example", "USER joe", "PASS pw"},
                     FtpNoErr,
                     {"USER fu", "PASS fp", "SITE remote.example", "USER joe", "PASS pw"}},
        FirewallCase{"Method6",
                     6,
                     "fu",
                     "fp",
                     {"OPEN remote.example", "USER joe", "PASS pw"},
                     FtpNoErr,
                     {"OPEN remote.example", "USER joe", "PASS pw"}},
        FirewallCase{"Method7",
                     7,
                     "fu",
                     "fp",
                     {"USER fu", "PASS fp", "OPEN remote.example", "USER joe", "PASS pw"},
                     FtpNoErr,
                     {"USER fu", "PASS fp", "OPEN remote.example", "USER joe", "PASS pw"}},
        FirewallCase{"Method8",
                     8,
                     "fu",
                     "fp",
                     {"USER joe@remote.example fu", "PASS pw@fp"},
                     FtpNoErr,
                     {"USER joe@remote.example fu", "PASS pw@fp"}},
        FirewallCase{"Method8WithoutFirewallPasswordSendsThePasswordAlone",
                     8,
                     "fu",
                     "",
                     {"USER joe@remote.example fu", "PASS pw"},
                     FtpNoErr,
                     {"USER joe@remote.example fu", "PASS pw"}},
        FirewallCase{"FixedMethodRefused", 4, "fu", "fp", {}, FtpReplyErr, {"SITE remote.example"}},
        // Automatic with method 3 remembered: 3 first, then 1, 2, 4, 5, 6 until one works.
        FirewallCase{"AutomaticFindsTheWorkingMethod",
                     MakeProxyMethodValue(255, 3),
                     "fu",
                     "fp",
                     {"OPEN remote.example", "USER joe", "PASS pw"},
                     FtpNoErr,
                     {"USER joe@fu@remote.example", "USER joe@remote.example", "USER fu",
                      "SITE remote.example", "USER fu", "OPEN remote.example", "USER joe", "PASS pw"},
                     MakeProxyMethodValue(255, 6)},
        FirewallCase{"AutomaticStartsWithTheFirstMethod",
                     255,
                     "fu",
                     "fp",
                     {"USER joe@remote.example", "PASS pw"},
                     FtpNoErr,
                     {"USER joe@remote.example", "PASS pw"},
                     MakeProxyMethodValue(255, 1)},
        FirewallCase{"AutomaticWithNothingWorkingTriesAllEight",
                     255,
                     "fu",
                     "fp",
                     {},
                     FtpReplyErr,
                     {"USER joe@remote.example", "USER fu", "USER joe@fu@remote.example",
                      "SITE remote.example", "USER fu", "OPEN remote.example", "USER fu",
                      "USER joe@remote.example fu"}}),
    [](const auto& param) { return std::string(param.param.name); });

// A firewall that opens the way to remote.example by SITE and lets joe in with "pw".
void ScriptSiteFirewall(ScriptedFtpServer& firewall) {
    // These are the lines of method 4, so the tests that use this script set that method.
    firewall.On("SITE remote.example").Reply("200 Connected to remote.example.");
    firewall.On("USER joe").Reply("331 Password required.");
    firewall.On("PASS pw").Reply("230 Logged in.");
    firewall.On("SYST").Reply("215 UNIX Type: L8");
    firewall.On("PWD").Reply("257 \"/\" is current.");
}

TEST(FtpClientFirewall, AFirewallCommandWithoutReplyIsSentOnceMoreOnANewConnection) {
    ScriptedFtpServer firewall;
    // The first SITE closes the connection without a reply. The rule is then used up, and the
    // second SITE gets the 200 from the script added below.
    firewall.On("SITE remote.example").Times(1).Close();
    ScriptSiteFirewall(firewall);
    ASSERT_TRUE(firewall.Start());
    ClientOwner owner;
    CServerInfo site;
    site.iAddr = XString("remote.example");
    site.iUser = XString("joe");
    site.iPass = XString("pw");
    // Method 4 sends neither firewall user nor password, so both can stay empty.
    site.SetProxy(Address(firewall).constData(), "", "");
    site.SetProxyMethodValue(4);
    owner.Client().SetServerInfo(&site);
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, ConnectTo("remote.example")), FtpNoErr);
    EXPECT_EQ(
        owner.Run(YNMR_CMD_LOGIN, CommandParameter::Strings({XString("joe"), XString("pw"), XString("")})),
        FtpNoErr);
    EXPECT_EQ(firewall.Connections(), 2);
    // The argument picks the connection, counted from 0. The first saw nothing but the unanswered
    // command; the second starts the whole sequence again.
    EXPECT_EQ(firewall.ReceivedLines(0), (QByteArrayList{"SITE remote.example"}));
    EXPECT_EQ(firewall.ReceivedLines(1),
              (QByteArrayList{"SITE remote.example", "USER joe", "PASS pw", "SYST", "PWD"}));
}

// A stored site keeps its firewall text and password in the secret store: the worker reads both
// before it connects and logs in.
TEST(FtpClientFirewall, AFirewallTextAndPasswordKeptInTheSecretStoreAreReadOnTheWorker) {
    ScriptedFtpServer firewall;
    ScriptSiteFirewall(firewall);
    ASSERT_TRUE(firewall.Start());
    // Declared before the owner, so the client is gone before the store is destroyed.
    testutil::FakeSecretStore secrets;
    // The stored text is the firewall's address followed by "@:", which is the form with empty
    // user and password. The next test shows that a text without this part is refused.
    secrets.Put(QStringLiteral("site-password/fw"),
                QString::fromLatin1(Address(firewall)) + QStringLiteral("@:"));
    secrets.Put(QStringLiteral("site-password/pw"), QStringLiteral("pw"));
    CFtpClient::SetSecretStore(&secrets);
    // Builds what a site holds in place of the secret itself: one marker byte followed by the
    // account name in the store.
    auto reference = [](const char* account) {
        const QByteArray bytes = QByteArray(1, char(CFtpClient::kSecretReferenceMarker)) + account;
        return XString::FromBytes(bytes.constData(), size_t(bytes.size()));
    };
    ClientOwner owner;
    CServerInfo site;
    site.iAddr = XString("remote.example");
    site.iUser = XString("joe");
    site.iPass = reference("site-password/pw");
    // The reference stands for the whole firewall text, so iProxy is set directly and not put
    // together by SetProxy.
    site.iProxy = reference("site-password/fw");
    site.SetProxyMethodValue(4);
    owner.Client().SetServerInfo(&site);
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, ConnectTo("remote.example")), FtpNoErr);
    // The log-in is given the reference, not the password. The PASS pw among the received lines
    // shows that it was looked up on the way.
    EXPECT_EQ(owner.Run(YNMR_CMD_LOGIN, CommandParameter::Strings({XString("joe"), site.iPass, XString("")})),
              FtpNoErr);
    EXPECT_EQ(firewall.ReceivedLines(0),
              (QByteArrayList{"SITE remote.example", "USER joe", "PASS pw", "SYST", "PWD"}));
    // The store is set for the class, not for one client, and is a local of this test, so the
    // pointer has to be taken back before the test ends.
    CFtpClient::SetSecretStore(nullptr);
}

TEST(FtpClientFirewall, AProxyTextWithoutUserPartFailsTheConnectWithAnError) {
    ClientOwner owner;
    CServerInfo site;
    // There is no "@" with a user part after the address. No scripted server is needed, as the
    // text by itself has to fail the connect.
    site.iProxy = XString("proxy.example");
    site.SetProxyMethodValue(1);
    owner.Client().SetServerInfo(&site);
    EXPECT_EQ(owner.Run(YNMR_CMD_CONNECT, ConnectTo("remote.example")), FtpPxSrvErr);
}

// ===== Reconnecting in the middle of work =======================================================

class FtpClientRestoreTest : public ::testing::Test {
protected:
    HookedClient& Client() { return iOwner.As<HookedClient>(); }

    ScriptedFtpServer iServer;
    ClientOwner iOwner{CThread::Create<HookedClient>()};
};

TEST_F(FtpClientRestoreTest, ALostConnectionIsRestoredIntoTheSameFolder) {
    testutil::FakeClock clock;
    iServer.On("CWD /work/dir").Reply("250 OK.");
    // The first SIZE loses the connection, the one after the reconnect gets its answer.
    iServer.On("SIZE f").Times(1).Close();
    iServer.On("SIZE f").Reply("213 42");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/work/dir"))), FtpNoErr);

    std::atomic<bool> stringsKept{false};
    // Runs in place of the size command's own work. It asks once, restores the lost connection and
    // asks again, the way a command does that is interrupted halfway.
    Client().iGetFileSize = [&](HookedClient& self) {
        self.iCmdArg2 = XString("kept too");
        auto askSize = [&] { return self.SendCommand("SIZE", self.iCmdPath) > 0 && self.ReadCommandReply(); };
        if (askSize()) return true;
        // A copy, because the new log-in changes iCurrentPath: PWD reports /home/joe before the
        // client goes back to /work/dir.
        const XString folder = self.iCurrentPath;
        if (!self.RestoreConnection(&folder)) return false;
        // The restore connects and logs in within a running command, so that command's own strings
        // have to be the same afterwards. The second SIZE already depends on iCmdPath still being
        // "f".
        stringsKept = self.iCmdPath.IsEqual("f") && self.iCmdArg2.IsEqual("kept too");
        if (!askSize()) return false;
        // The reply "213 42" leaves the text "42" without its code.
        self.iResult = XString(self.iReply.GetText());
        return true;
    };
    EXPECT_EQ(iOwner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString("f"))), FtpNoErr);
    EXPECT_STREQ(Client().iResult.CStr(), "42");
    EXPECT_TRUE(stringsKept.load());
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/work/dir");
    EXPECT_EQ(iServer.Connections(), 2);
    // The folder is entered after the log-in and before the repeated command, or SIZE would look
    // for f in the home folder.
    EXPECT_EQ(iServer.ReceivedLines(1),
              (QByteArrayList{"USER joe", "PASS secret", "SYST", "PWD", "CWD /work/dir", "SIZE f"}));
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleWarning, "Server disconnected. Reconnecting..."));
}

// Errors and transcript lines name the side that ended the connection: the server that closed
// it, or the client, by its own idle limit or by its choice to start over on a connection that
// still worked.
struct EndingCase {
    const char* name;
    // Adds the rule for the first SIZE, which decides how the connection ends.
    std::function<void(ScriptedFtpServer&)> script;
    bool waitOutTheIdleLimit;
    const char* errorKey; // the message of the failed step; none: the server's own refusal
    bool serverLeft;      // the reconnect says that the server disconnected
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one inherited from the restore fixture.
class FtpClientEndingTest : public FtpClientRestoreTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(FtpClientEndingTest, NamesTheSideThatEndedTheConnection) {
    const EndingCase& c = GetParam();
    // Goes in before the general SIZE rule, so that the case decides the first answer.
    c.script(iServer);
    iServer.On("SIZE f").Reply("213 42");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);

    // The fake clock is used only for the idle limit, and only after the connect and log-in have
    // run on the real one.
    std::optional<testutil::FakeClock> clock;
    if (c.waitOutTheIdleLimit) clock.emplace();
    std::atomic<bool> done{false};
    // Moves the time past the idle limit while the worker is blocked in its wait for the reply;
    // the test's own thread is busy in RunOnWorker by then. The other cases leave at once.
    std::thread pump([&] {
        if (!c.waitOutTheIdleLimit) return;
        if (!testutil::WaitFor([&] { return iServer.ReceivedLines().contains("SIZE f") || done; }, 10s))
            return;
        // The server has the line, but the client may not be waiting for the reply yet. This real
        // delay gives it time to get there, since time that passes before the wait begins would
        // not count towards the limit.
        std::this_thread::sleep_for(300ms);
        clock->Advance(CFtpConnection::kReplyIdleSeconds + 2);
    });
    QString failure;
    int waited = 0;
    std::atomic<bool> restored{false};
    const int outcome = clienttest::RunOnWorker(iOwner, [&](HookedClient& self) {
        // The step is meant to fail; if it gets an answer after all, false makes the outcome check
        // below fail.
        if (self.SendCommand("SIZE", "f") > 0 && self.ReadCommandReply()) return false;
        CString message;
        // Message and waiting time are read before the restore, which opens a new connection and
        // has results of its own.
        self.GetErrorMessage(message);
        failure = message.Value();
        waited = self.iIdleLimitEnded;
        restored = self.RestoreConnection(nullptr);
        return true;
    });
    // Set before the join, so that a pump still looking for the SIZE line does not wait out its
    // ten seconds. The thread has to be joined in any case, as destroying a joinable std::thread
    // ends the program.
    done = true;
    pump.join();
    EXPECT_EQ(outcome, FtpNoErr) << iOwner.ErrorReport();
    EXPECT_TRUE(restored.load()) << iOwner.ErrorReport();
    if (c.errorKey) {
        if (c.waitOutTheIdleLimit) {
            // The exact number depends on how the clock was moved, so only the lower bound is
            // fixed; the message below has to contain the number the client measured.
            EXPECT_GE(waited, CFtpConnection::kReplyIdleSeconds);
        }
        QString expected = Localization::Text(QString::fromLatin1(c.errorKey));
        expected.replace(QStringLiteral("%1$@"), QStringLiteral("127.0.0.1"))
            .replace(QStringLiteral("%2$@"), QString::number(waited))
            .replace(QStringLiteral("%@"), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(failure, expected);
    } else {
        // The server's "450 Busy, try later." is shown without its code.
        EXPECT_EQ(failure, QStringLiteral("Busy, try later."));
    }
    EXPECT_EQ(iOwner.TranscriptHas(kStyleWarning, "Server disconnected. Reconnecting..."), c.serverLeft)
        << iOwner.TranscriptText().toStdString();
    // The shorter text is also part of the longer one, so it is the check before this that tells
    // the sides apart.
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleWarning, "Reconnecting..."));
    EXPECT_EQ(iServer.Connections(), 2);
}

// After the 450 the connection still works, so that reconnect is the client's own choice and must
// not be blamed on the server; the same goes for the idle limit, where the server merely stayed
// silent.
INSTANTIATE_TEST_SUITE_P(
    Endings, FtpClientEndingTest,
    ::testing::Values(
        EndingCase{"ServerClosed", [](ScriptedFtpServer& s) { s.On("SIZE f").Times(1).Close(); }, false,
                   MLOC("FtpClosedErr"), true},
        EndingCase{"OwnIdleLimit", [](ScriptedFtpServer& s) { s.On("SIZE f").Times(1).Silent(); }, true,
                   MLOC("FtpIdleLimitEnded"), false},
        EndingCase{"ClientsChoice",
                   [](ScriptedFtpServer& s) { s.On("SIZE f").Times(1).Reply("450 Busy, try later."); }, false,
                   nullptr, false}),
    [](const auto& param) { return std::string(param.param.name); });

// A server that will not name its folder is told as such, and a new log-in, which would not
// change its mind, is not made for it.
TEST_F(FtpClientRestoreTest, ARefusedPwdFailsTheListingWithoutANewLogIn) {
    // The log-in uses up the one good answer, and each later PWD gets the 550. The PWD rule of
    // ScriptLogin comes third and is not reached.
    iServer.On("PWD").Times(1).Reply("257 \"/home/joe\" is current.");
    iServer.On("PWD").Reply("550 Permission denied.");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
    // USER, PASS, SYST and PWD have been received by now, so the comparison at the end starts
    // behind these four lines.
    const qsizetype base = iServer.ReceivedLines().size();
    // Run twice to show that the refusal is neither remembered nor answered with a reconnect the
    // second time.
    for (int listing = 0; listing < 2; ++listing) {
        // With the folder and the PWD text both forgotten, the listing has to ask the server where
        // it is.
        Client().ForgetCurrentFolder();
        Client().iPwdText = XString("");
        EXPECT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpReplyErr);
        CString message;
        Client().GetErrorMessage(message);
        QString expected = Localization::Text(QStringLiteral("FtpPwdRefused"));
        expected.replace(QStringLiteral("%@"), QStringLiteral("Permission denied."));
        EXPECT_EQ(message.Value(), expected);
    }
    EXPECT_EQ(iServer.Connections(), 1);
    // One PWD for each listing and nothing after it: the listing ends at the refusal.
    EXPECT_EQ(iServer.ReceivedLines().mid(base), (QByteArrayList{"PWD", "PWD"}));
    EXPECT_FALSE(iOwner.TranscriptHas(kStyleWarning, "Reconnecting..."));
}

TEST_F(FtpClientRestoreTest, AFailedRestoreLeavesTheStringsAsTheyWere) {
    testutil::FakeClock clock;
    ScriptLogin(iServer);
    iServer.On("SIZE f").Close();
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
    std::atomic<bool> stringsKept{false};
    Client().iGetFileSize = [&](HookedClient& self) {
        self.iCmdArg2 = XString("mode");
        self.SendCommand("SIZE", self.iCmdPath);
        self.ReadCommandReply();
        // Stopped between the lost connection and the restore, so the reconnect finds nobody
        // listening.
        iServer.Stop();
        const XString folder("/anywhere");
        const bool restored = self.RestoreConnection(&folder);
        // Read before the hook returns, while the command still runs and its strings are in use.
        stringsKept = self.iCmdPath.IsEqual("f") && self.iCmdArg2.IsEqual("mode");
        return restored;
    };
    // The hook returns false, and the error left by the failed reconnect becomes the result of the
    // command.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString("f"))), FtpConnErr);
    EXPECT_TRUE(stringsKept.load());
}

TEST_F(FtpClientRestoreTest, ReconnectCommandOpensANewConnection) {
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
    // Connects again but does not log in, which is why iLoggedIn is expected to be false below.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_RECONNECT, ConnectTo(Address(iServer))), FtpNoErr);
    EXPECT_EQ(iServer.Connections(), 2);
    EXPECT_TRUE(Client().iConnected.Get());
    // The old session was ended and is forgotten.
    EXPECT_FALSE(Client().iLoggedIn.Get());
    // Four lines of the log-in and the QUIT. The server may read the QUIT later than the command
    // returns, so the test waits before it looks at the last line.
    EXPECT_TRUE(iServer.WaitForLines(5));
    EXPECT_EQ(iServer.ReceivedLines(0).last(), QByteArray("QUIT"));
    EXPECT_EQ(Client().iAttempt, 1);
}

TEST_F(FtpClientRestoreTest, DisconnectNowSaysGoodbyeWithoutWaitingForTheReply) {
    // Takes precedence over the 221 in ScriptLogin. If the client waited for a reply to QUIT, it
    // would get none.
    iServer.On("QUIT").Silent();
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
    // Called straight from the test, not as a command through the owner.
    Client().DisconnectNow();
    EXPECT_FALSE(Client().iConnected.Get());
    EXPECT_FALSE(Client().iLoggedIn.Get());
    // With the session its folder is forgotten too, and iAbort stays set.
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "");
    EXPECT_TRUE(Client().iAbort.Get());
    EXPECT_TRUE(iServer.WaitForLines(5));
    EXPECT_EQ(iServer.ReceivedLines().last(), QByteArray("QUIT"));
}

// The queued commands connect and log in by themselves, and this is where they take address, user
// and password from; the values match ScriptLogin.
CServerInfo SiteOf(const ScriptedFtpServer& server) {
    CServerInfo site;
    site.iAddr = XString(Address(server).constData());
    site.iUser = XString("joe");
    site.iPass = XString("secret");
    return site;
}

TEST_F(FtpClientRestoreTest, QueuedDownloadLogsInAndEntersTheItemsFolderFirst) {
    iServer.On("CWD /data/in").Reply("250 OK.");
    iServer.On("CWD /home/joe/rel/dir").Reply("250 OK.");
    iServer.On("CWD /home/joe/sub").Reply("250 OK.");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    const CServerInfo site = SiteOf(iServer);
    // No connect or log-in command is run in this test, so the first download has to do both from
    // the site.
    Client().SetServerInfo(&site);
    std::vector<std::string> folders;
    std::mutex lock;
    // Notes the folder the client is in when the download would begin. It runs on the worker,
    // hence the lock.
    Client().iDownload = [&](HookedClient& self) {
        std::lock_guard guard(lock);
        folders.push_back(self.iCurrentPath.CStr());
        return true;
    };
    for (const char* folder : {"/data/in", "rel/dir", "sub"}) {
        // The first entry of a queued list names the folder, the ones after it the files.
        auto items = Items({folder, "file.bin"});
        EXPECT_EQ(iOwner.Run(YNMR_CMD_QGET, CommandParameter::Items(items.get())), FtpNoErr) << folder;
    }
    // Relative folders start from the home folder, not from the current one: "sub" becomes
    // /home/joe/sub although the client was in /home/joe/rel/dir just before.
    EXPECT_EQ(folders, (std::vector<std::string>{"/data/in", "/home/joe/rel/dir", "/home/joe/sub"}));
    EXPECT_EQ(iServer.ReceivedLines(),
              (QByteArrayList{"USER joe", "PASS secret", "SYST", "PWD", "CWD /data/in",
                              "CWD /home/joe/rel/dir", "PWD", "CWD /home/joe/sub"}));
    // The log-in is made once, and the later downloads reuse the connection.
    EXPECT_EQ(iServer.Connections(), 1);
}

TEST_F(FtpClientRestoreTest, AConnectionThatDiedUnnoticedIsOpenedAgainOnce) {
    testutil::FakeClock clock;
    // The server drops the connection at the first CWD, so the client learns only from this
    // command that the connection is gone.
    iServer.On("CWD /data").Times(1).Close();
    iServer.On("CWD /data").Reply("250 OK.");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    const CServerInfo site = SiteOf(iServer);
    Client().SetServerInfo(&site);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(Address(iServer))), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
    // Succeeds without doing anything, since only the way into the folder is tested.
    Client().iDownload = [](HookedClient&) { return true; };
    auto items = Items({"/data", "file.bin"});
    EXPECT_EQ(iOwner.Run(YNMR_CMD_QGET, CommandParameter::Items(items.get())), FtpNoErr);
    EXPECT_EQ(iServer.Connections(), 2);
    // The new connection logs in and repeats the CWD that was lost.
    EXPECT_EQ(iServer.ReceivedLines(1),
              (QByteArrayList{"USER joe", "PASS secret", "SYST", "PWD", "CWD /data"}));
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/data");
}

TEST_F(FtpClientRestoreTest, QueuedDeleteDropsTheFolderEntryAndClearsApplyToAll) {
    iServer.On("CWD /trash").Reply("250 OK.");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    const CServerInfo site = SiteOf(iServer);
    Client().SetServerInfo(&site);
    // The key names the site by user, host without port, and password, so it has to agree with
    // SiteOf for the command to find the answer.
    const XString key = CUserAnswers::MakeKey(0, XString("joe"), XString("127.0.0.1"), XString("secret"));
    CUserAnswers::Global().SetAnswer(FtpFileExistErr, kAnswerStop, &key);
    // Makes sure that the answer was stored; otherwise the check after the command would pass
    // without proving anything.
    ASSERT_TRUE(CUserAnswers::Global().HasAnswerForAll(FtpFileExistErr, &key));
    // Stays at -1 if the hook is never called.
    std::atomic<int> count{-1};
    Client().iDeleteItems = [&](HookedClient& self) {
        count = self.iCmdItems->GetCount();
        return true;
    };
    auto items = Items({"/trash", "a", "b"});
    EXPECT_EQ(iOwner.Run(YNMR_CMD_QDELETE, CommandParameter::Items(items.get())), FtpNoErr);
    // Three entries went in, and the folder was taken off before the deleting began.
    EXPECT_EQ(count.load(), 2);
    EXPECT_FALSE(CUserAnswers::Global().HasAnswerForAll(FtpFileExistErr, &key));
    // The answers are global, so nothing may be left for other tests.
    CUserAnswers::Global().ClearAll();

    // The entry goes also when the log-in fails; the owner sees the rest.
    iServer.Stop();
    Client().Disconnect(true);
    auto more = Items({"/trash", "c"});
    // The stopped server makes the log-in fail before the hook is reached, yet of "/trash" and "c"
    // only "c" must remain.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_QDELETE, CommandParameter::Items(more.get())), FtpConnErr);
    ASSERT_NE(Client().iCmdItems, nullptr);
    EXPECT_EQ(Client().iCmdItems->GetCount(), 1);
}

TEST_F(FtpClientRestoreTest, QueuedCommandsWithoutAListOrWithAnEmptyOneFail) {
    const CServerInfo site = SiteOf(iServer);
    Client().SetServerInfo(&site);
    CFileInfoList empty;
    // No server is started. FtpInitErr instead of a connect error shows that the empty list is
    // noticed before an attempt to connect.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_QGET, CommandParameter::Items(&empty)), FtpInitErr);
    // A second client that was never given a site. Its list is a proper one, so the missing site
    // is the only reason to fail.
    ClientOwner siteless{CThread::Create<HookedClient>()};
    auto items = Items({"/x", "y"});
    EXPECT_EQ(siteless.Run(YNMR_CMD_QGET, CommandParameter::Items(items.get())), FtpInitErr);
}

} // namespace

// A reconnect that fails must not leave the next one to go out in the clear: the site's
// security outlives the attempt.
TEST_F(FtpClientRestoreTest, AFailedReconnectOfATlsSessionKeepsTheNextOneProtected) {
    // The 234 still goes out unencrypted, and the handshake follows it.
    iServer.On("AUTH TLS").Reply("234 Proceed.").StartTls();
    iServer.On("PBSZ 0").Reply("200 PBSZ=0");
    iServer.On("PROT P").Reply("200 Protection set to Private.");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    auto& client = iOwner.As<HookedClient>();
    const QByteArray address = "localhost:" + QByteArray::number(iServer.Port());
    // The second string asks for a protected session; the other tests leave it empty.
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT,
                         CommandParameter::Strings({XString(address.constData()), XString("SSL")})),
              FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
    // Without this the test could pass on a session that had never been encrypted.
    ASSERT_TRUE(client.iTlsOn);

    // The server goes away: the first reconnect finds nobody listening.
    iServer.Stop();
    XString modeAfterFailure;
    clienttest::RunOnWorker(iOwner, [&](HookedClient& self) {
        EXPECT_FALSE(self.RestoreConnection(nullptr));
        // Read after the failed attempt, because this is the mode the next attempt would use. An
        // empty text would mean a plain connection.
        modeAfterFailure = self.TlsModeText();
        // The result of this run is not looked at; the checks are the one inside and the one on
        // the mode below.
        return false;
    });
    EXPECT_STREQ(modeAfterFailure.CStr(), "SSL");
}
