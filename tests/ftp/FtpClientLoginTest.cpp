// Connecting and logging in through the command engine against the scripted server: the
// greeting codes and the retries with their preference pauses (virtual time), the log-in
// replies, the questions for missing values and the refused answers, the recovery of a
// dropped log-in, TLS data protection, the log-in to another copy of this program, history
// records, and the server probe.
#include "engine/records/HistoryLog.h"
#include "platform/Localization.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QByteArrayList>
#include <gtest/gtest.h>
#include <mutex>

using clienttest::Address;
using clienttest::ClientOwner;
using clienttest::ConnectTo;
using clienttest::Credentials;
using testpeers::ScriptedFtpServer;
using testutil::RecordingReceiver;

namespace {

// The lines of a plain log-in and what follows it.
void ScriptLogin(ScriptedFtpServer& server, const QByteArray& home = "/home/joe") {
    // When two rules fit a line, the one added first answers. A test that wants another reply to
    // one of these commands therefore adds its rule before calling this function.
    server.On("USER joe").Reply("331 Password required for joe.");
    server.On("PASS secret").Reply("230 Logged in.");
    server.On("SYST").Reply("215 UNIX Type: L8");
    // The folder stands between the quotes of the 257 reply, and the client takes its home and
    // current path from there.
    server.On("PWD").Reply("257 \"" + home + "\" is the current directory.");
    server.On("QUIT").Reply("221 Goodbye.");
    server.On("NOOP").Reply("200 NOOP ok.");
}

QString ErrorMessage(CFtpClient& client) {
    CString message;
    client.GetErrorMessage(message);
    return message.Value();
}

// Fixture for the tests that need one server and one client. Tests with parameters or several
// clients build their own, and rules belong before the start of the server.
class FtpClientLoginTest : public ::testing::Test {
protected:
    // Runs two commands, so two finished commands are counted after it. The error text is added to
    // the output because the code alone does not say which reply caused a failure.
    void ConnectAndLogin() {
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr)
            << ErrorMessage(Client()).toStdString();
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr)
            << ErrorMessage(Client()).toStdString();
    }
    CFtpClient& Client() { return iOwner.Client(); }

    // Comes before the client so that it is destroyed after it and is still there while the client
    // goes.
    ScriptedFtpServer iServer;
    ClientOwner iOwner;
};

TEST_F(FtpClientLoginTest, ConnectsLogsInAndReadsSystemTypeAndHome) {
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    ConnectAndLogin();
    EXPECT_EQ(iOwner.Finished(), 2);
    EXPECT_TRUE(Client().iConnected.Get());
    EXPECT_TRUE(Client().iLoggedIn.Get());
    EXPECT_STREQ(Client().iSystemType.CStr(), "UNIX Type: L8");
    EXPECT_TRUE(Client().iUnixServer);
    EXPECT_STREQ(Client().iHomePath.CStr(), "/home/joe");
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/home/joe");
    EXPECT_TRUE(Client().iCurrentPathKnown);
    EXPECT_TRUE(Client().IsIdle());
    // The complete traffic of a plain log-in. Any additional command, a repeated USER for
    // instance, would fail here.
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"USER joe", "PASS secret", "SYST", "PWD"}));
    // The password never reaches the transcript.
    EXPECT_FALSE(iOwner.TranscriptText().contains("secret"));
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleCommand, "PASS ********"));

    // PWD once known is answered without asking the server.
    ASSERT_EQ(iOwner.Run(YNMR_CMD_PWD), FtpNoErr);
    EXPECT_STREQ(Client().iResult.CStr(), "/home/joe");
    // Still the four lines of the log-in: the answer to PWD came from the path the client already
    // held.
    EXPECT_EQ(iServer.ReceivedLines().size(), 4);
}

// Greetings that are retried: the preference's number of attempts, the preference's pauses
// (10 s after the first, 25 s after the second with ConnRetry 3 and ConnRetryDelay 20), then
// the server's own text as the error.
struct GreetingCase {
    const char* name;
    // Sent as it stands on each new connection, which the server then closes.
    QByteArray greeting;
    // The greeting without its code, which is what the user gets to read: "421 Too many users."
    // becomes "Too many users.".
    QByteArray text;
};

class FtpClientGreetingTest : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(FtpClientGreetingTest, RetriesWithThePreferencePausesThenFails) {
    const GreetingCase& c = GetParam();
    // Created before the client so that the pauses between the attempts run on this clock. In real
    // time the test would take more than half a minute.
    testutil::FakeClock clock;
    ScriptedFtpServer server;
    server.OnConnect().Reply(c.greeting).Close();
    ASSERT_TRUE(server.Start());
    ClientOwner owner;
    const double before = clock.Now();
    EXPECT_EQ(owner.Run(YNMR_CMD_CONNECT, ConnectTo(server)), FtpReplyErr);
    const double waited = clock.Now() - before;
    EXPECT_EQ(server.Connections(), 3);
    // Three connections but one finished command: the retries happen inside the command and are
    // not reported as separate results.
    EXPECT_EQ(owner.Finished(), 1);
    EXPECT_EQ(ErrorMessage(owner.Client()), QString::fromLatin1(c.text));
    EXPECT_FALSE(owner.Client().iConnected.Get());
    // The pauses ran through the engine clock, in virtual time.
    EXPECT_GE(waited, 35.0);
    // The two pauses add up to 10 + 25 = 35 seconds. The second of slack leaves room for small
    // waits but not for a third pause.
    EXPECT_LT(waited, 36.0);
    const QByteArray transcript = owner.TranscriptText();
    CString first, second;
    // The expected texts are built from the same localized pattern with the seconds filled in, so
    // the test does not depend on the language in use.
    first.SetLocalized(QStringLiteral("ConnRetry"));
    first.FormatWith1(QStringLiteral("10"));
    second.SetLocalized(QStringLiteral("ConnRetry"));
    second.FormatWith1(QStringLiteral("25"));
    EXPECT_TRUE(transcript.contains(first.Value().toUtf8())) << transcript.toStdString();
    EXPECT_TRUE(transcript.contains(second.Value().toUtf8())) << transcript.toStdString();
    // The first 12 bytes are common to both messages, whatever their number. Counting them twice
    // shows that no pause was announced after the last attempt.
    EXPECT_EQ(owner.CountInTranscript(first.Value().toUtf8().left(12)), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Greetings, FtpClientGreetingTest,
    ::testing::Values(GreetingCase{"Closing421", "421 Too many users.", "Too many users."},
                      GreetingCase{"Busy450", "450 Busy, come back later.", "Busy, come back later."}),
    [](const auto& param) { return std::string(param.param.name); });

// A server that turns the connection away for too many connections, with the owner asking to
// hear of it at once (the transfer queue then borrows a pane's connection): one attempt, no
// pause, a refused log-in with the server's words. Any other 421 is retried as ever.
struct FullServerCase {
    const char* name;
    QByteArray greeting;
    // Tells whether the greeting speaks of too many connections. It selects between one immediate
    // failure and the usual three attempts.
    bool full;
};

class FtpClientFullServerTest : public ::testing::TestWithParam<FullServerCase> {};

TEST_P(FtpClientFullServerTest, AFullServerEndsTheConnectAtOnceWhenAsked) {
    const FullServerCase& c = GetParam();
    testutil::FakeClock clock;
    ScriptedFtpServer server;
    server.OnConnect().Reply(c.greeting).Close();
    ASSERT_TRUE(server.Start());
    ClientOwner owner;
    // Set in every case, also in those expected to retry. This shows that the wish alone does not
    // cut the attempts short; the greeting has to fit as well.
    owner.Client().iEndOnBusyGreeting = true;
    const double before = clock.Now();
    const int error = owner.Run(YNMR_CMD_CONNECT, ConnectTo(server));
    EXPECT_FALSE(owner.Client().iConnected.Get());
    EXPECT_EQ(owner.Finished(), 1);
    if (c.full) {
        // Reported as a refused log-in although no USER was sent, so the owner can tell it from
        // the general reply error of the other cases.
        EXPECT_EQ(error, FtpLogin5Err);
        EXPECT_EQ(server.Connections(), 1);
        EXPECT_LT(clock.Now() - before, 1.0);
        // The reply is kept after the connection is gone, so the owner can still examine it.
        EXPECT_EQ(owner.Client().iReply.iCode, 421);
        EXPECT_TRUE(CFtpClient::IsBusyGreeting(owner.Client().iReply));
    } else {
        EXPECT_EQ(error, FtpReplyErr);
        EXPECT_EQ(server.Connections(), 3);
        EXPECT_FALSE(CFtpClient::IsBusyGreeting(owner.Client().iReply));
    }
}

// The last two cases separate the conditions: a 421 with other words is not enough, and neither
// are the right words with a 450. Code and wording must both fit.
INSTANTIATE_TEST_SUITE_P(
    Greetings, FtpClientFullServerTest,
    ::testing::Values(
        FullServerCase{"VsftpdPerAddress", "421 There are too many connections from your internet address.", true},
        FullServerCase{"VsftpdClients", "421 There are too many connected users, please try later.", true},
        FullServerCase{"PureFtpd", "421 Too many connections (1) from this IP", true},
        FullServerCase{"NotAboutConnections", "421 Service not available, closing control connection.", false},
        FullServerCase{"NotA421", "450 Too many connections, come back later.", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FtpClientLoginTest, RefusedPasswordFailsWithLogin5AndNoFurtherAttempt) {
    iServer.On("USER joe").Reply("331 Password required.");
    iServer.On("PASS wrong").Reply("530 Login incorrect.");
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials("joe", "wrong")), FtpLogin5Err);
    EXPECT_FALSE(Client().iLoggedIn.Get());
    EXPECT_EQ(iServer.Connections(), 1);
    // The list ends with the refused PASS. Neither SYST nor a second try with the same password
    // follows.
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"USER joe", "PASS wrong"}));
}

// A stored site's password is a reference into the secret store: the worker reads the secret and
// sends it; a reference that names nothing sends no password at all and says why.
TEST_F(FtpClientLoginTest, AStoredPasswordIsReadFromTheSecretStoreAndNeverSentAsItsReference) {
    testutil::FakeSecretStore secrets;
    secrets.Put(QStringLiteral("site-password/1"), QStringLiteral("secret"));
    // The store is set on the class and so applies to both clients in this test.
    CFtpClient::SetSecretStore(&secrets);
    ScriptLogin(iServer);
    iServer.On("PASS secret").Reply("230 Logged in.");
    ASSERT_TRUE(iServer.Start());
    // Builds a reference: the marker byte, the account name and a closing NUL. "site-password/1"
    // has 15 bytes and so gives 17. The size is passed along because the NUL belongs to the value.
    auto reference = [](const char* account) {
        const QByteArray bytes = QByteArray(1, char(CFtpClient::kSecretReferenceMarker)) + account + '\0';
        return XString::FromBytes(bytes.constData(), size_t(bytes.size()));
    };
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, CommandParameter::Strings(
                                             {XString("joe"), reference("site-password/1"), XString("")})),
              FtpNoErr);
    EXPECT_EQ(iServer.ReceivedLines().mid(0, 2), (QByteArrayList{"USER joe", "PASS secret"}));
    // After the log-in the client holds the secret itself, no longer the reference it was given.
    EXPECT_EQ(QByteArray(Client().iPassword.CStr()), "secret");

    ClientOwner other;
    ASSERT_EQ(other.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    EXPECT_EQ(other.Run(YNMR_CMD_LOGIN, CommandParameter::Strings(
                                            {XString("joe"), reference("site-password/gone"), XString("")})),
              FtpReplyErr);
    // The index 1 picks the second connection. Not even USER is there, so the secret is looked up
    // before the first command of the log-in goes out.
    EXPECT_EQ(iServer.ReceivedLines(1), QByteArrayList{}) << "nothing is sent without the secret";
    EXPECT_TRUE(other.Client().iPassword.IsEmpty());
    EXPECT_TRUE(ErrorMessage(other.Client()).contains(QStringLiteral("nothing stored")));
    // The store is a local object of this test, so the pointer on the class has to be cleared
    // before it goes out of scope.
    CFtpClient::SetSecretStore(nullptr);
}

TEST_F(FtpClientLoginTest, UserAnswered230NeedsNoPassword) {
    iServer.On("USER anonymous").Reply("230 Welcome.");
    ScriptLogin(iServer, "/");
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials("anonymous", "x")), FtpNoErr);
    // The 230 after USER already completes the log-in. The password "x" was given but does not
    // appear on the wire.
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"USER anonymous", "SYST", "PWD"}));
    EXPECT_TRUE(iOwner.Questions().empty());
}

TEST_F(FtpClientLoginTest, AccountIsAskedForWhenThePasswordWantsOne) {
    // Added ahead of the common rules, whose own PASS rule would answer 230 and leave no reason to
    // ask for an account.
    iServer.On("PASS secret").Reply("332 Need account for login.");
    iServer.On("ACCT sales").Reply("230 Logged in with account.");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    iOwner.SetAnswer(clienttest::AnswerAll(kAnswerYes, "sales"));
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
    ASSERT_EQ(iOwner.Questions().size(), 1u);
    EXPECT_EQ(iOwner.Questions()[0].code, FtpUserAcctErr);
    EXPECT_EQ(iOwner.Questions()[0].buttons, kAnswerYes | kAnswerStop);
    // The account goes out directly after the 332, and the steps that need a finished log-in
    // follow it.
    EXPECT_EQ(iServer.ReceivedLines(),
              (QByteArrayList{"USER joe", "PASS secret", "ACCT sales", "SYST", "PWD"}));
    EXPECT_STREQ(Client().iAccount.CStr(), "sales");
}

TEST_F(FtpClientLoginTest, MissingHostIsAskedOnceAndTheAnswerBecomesTheHost) {
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    // The answer holds host and port in one text and is taken apart like an address given at the
    // start.
    iOwner.SetAnswer(clienttest::AnswerAll(kAnswerYes, Address(iServer)));
    // Two blanks are treated like an empty host: they lead to the question and not to an attempt
    // to look up a blank name.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CONNECT, CommandParameter::Strings({XString("  "), XString("")})),
              FtpNoErr);
    ASSERT_EQ(iOwner.Questions().size(), 1u);
    EXPECT_EQ(iOwner.Questions()[0].code, FtpHostNameErr);
    EXPECT_TRUE(Client().iConnected.Get());
    EXPECT_EQ(iServer.Connections(), 1);
}

TEST_F(FtpClientLoginTest, RefusedHostQuestionFailsWithItsCode) {
    ASSERT_TRUE(iServer.Start());
    iOwner.SetAnswer(clienttest::AnswerAll(kAnswerStop));
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CONNECT, CommandParameter::Strings({XString(""), XString("")})),
              FtpHostNameErr);
    EXPECT_EQ(iOwner.Questions().size(), 1u);
    // Refusing the question ends the command before a connection is opened, and the result names
    // the value that was missing.
    EXPECT_EQ(iServer.Connections(), 0);
}

TEST_F(FtpClientLoginTest, UserAndPasswordAnswerIsSplitAtItsLineFeed) {
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    iOwner.SetAnswer(clienttest::AnswerAll(kAnswerYes, "joe\nsecret"));
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    // The user name is missing but a password is present. The answer supplies both, and its
    // password takes the place of "previous".
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials("", "previous")), FtpNoErr);
    ASSERT_EQ(iOwner.Questions().size(), 1u);
    EXPECT_EQ(iOwner.Questions()[0].code, FtpUserNameErr);
    // The question carries the password in use, so the dialog can show it.
    EXPECT_EQ(iOwner.Questions()[0].text, QByteArray("previous"));
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"USER joe", "PASS secret", "SYST", "PWD"}));
}

// Answers whose user name or password holds a line break (beyond the one separator) or a NUL
// would put a second command on the wire: nothing of them is sent.
class FtpClientBadAnswerTest : public ::testing::TestWithParam<QByteArray> {};

TEST_P(FtpClientBadAnswerTest, IsRefusedAndNothingIsSent) {
    ScriptedFtpServer server;
    ScriptLogin(server);
    ASSERT_TRUE(server.Start());
    ClientOwner owner;
    owner.SetAnswer(clienttest::AnswerAll(kAnswerYes, GetParam()));
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, ConnectTo(server)), FtpNoErr);
    EXPECT_EQ(owner.Run(YNMR_CMD_LOGIN, Credentials("", "")), FtpReplyErr);
    EXPECT_EQ(ErrorMessage(owner.Client()), Localization::Text(QStringLiteral("FtpAnswerBadChar")));
    // Even a good user name is held back when just the password is bad, since the whole answer is
    // checked before USER is sent.
    EXPECT_TRUE(server.ReceivedLines().isEmpty()) << server.ReceivedLines().join('|').toStdString();
    EXPECT_FALSE(owner.Client().iLoggedIn.Get());
}

// The cases put a CR at the end or in the middle of the user name, a second line feed inside the
// password, and a whole command behind it. The last one needs its length of 11, 5 bytes up to the
// line feed and 6 after it, because the text would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(Answers, FtpClientBadAnswerTest,
                         ::testing::Values(QByteArray("joe\r\nsecret"), QByteArray("jo\re\nsecret"),
                                           QByteArray("joe\nsec\nret"), QByteArray("joe\nsecret\r\nDELE x"),
                                           QByteArray("jo\0e\nsecret", 11)));

TEST_F(FtpClientLoginTest, APasswordOfOnlyALineFeedIsAnEmptyPassword) {
    iServer.On("USER joe").Reply("331 Password required.");
    iServer.On("PASS ").Reply("230 Fine.");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    // The first line feed separates user and password, which leaves a single line feed as the
    // password. That counts as empty and is accepted, whereas one between other characters is
    // refused.
    iOwner.SetAnswer(clienttest::AnswerAll(kAnswerYes, "joe\n\n"));
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials("", "")), FtpNoErr);
    EXPECT_EQ(iServer.ReceivedLines().mid(0, 2), (QByteArrayList{"USER joe", "PASS "}));
}

TEST_F(FtpClientLoginTest, ADroppedLogInIsRecoveredOnANewConnection) {
    testutil::FakeClock clock;
    // Holds for one use. The first USER meets a closed connection, and the second falls through to
    // the common rule, so this rule must be added before it.
    iServer.On("USER joe").Times(1).Close();
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    ConnectAndLogin();
    EXPECT_EQ(iServer.Connections(), 2);
    // The new connection starts again with USER; nothing from the dropped one is carried over.
    EXPECT_EQ(iServer.ReceivedLines(1), (QByteArrayList{"USER joe", "PASS secret", "SYST", "PWD"}));
    EXPECT_TRUE(Client().iLoggedIn.Get());
    EXPECT_TRUE(
        iOwner.TranscriptHas(kStyleRetry, Localization::Text(QStringLiteral("FtpServerDisc")).toUtf8()));
    EXPECT_EQ(Client().iAttempt, 2);
}

TEST_F(FtpClientLoginTest, A421ToUserEndsWithClosedAndNoRetry) {
    // The server says goodbye before closing. The same close without a reply is recovered in the
    // test above, but after a 421 the client ends the log-in and does not connect again.
    iServer.On("USER joe").Reply("421 Service not available.").Close();
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpClosedErr);
    EXPECT_EQ(iServer.Connections(), 1);
}

// A reply the client gives up on ends the connection: the log-in cannot be a success then,
// whichever of its last steps met it.
class FtpClientAbandonedLoginTest : public FtpClientLoginTest,
                                    public ::testing::WithParamInterface<const char*> {};

TEST_P(FtpClientAbandonedLoginTest, FailsWithTheReasonAndNoConnection) {
    const QByteArray command = GetParam();
    // The line begins like a proper reply but is 4096 bytes longer than the limit, so it is the
    // length that makes the client give up. Being added first, the rule replaces the common one
    // for that step.
    iServer.On(command).ReplyLongLine(command == "PWD" ? "257 \"/" : "215 UNIX ",
                                      static_cast<int>(CFtpConnection::kMaxReplyBytes) + 4096);
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    // PASS was already accepted at this point. Success is nevertheless not reported, because the
    // connection it would stand for is gone.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpReplyErr);
    EXPECT_FALSE(Client().iLoggedIn.Get());
    EXPECT_FALSE(Client().iConnected.Get());
    QString expected = Localization::Text(QStringLiteral("FtpReplyTooLong"));
    // The message pattern has a placeholder for the limit. Filling it from the constant keeps the
    // test right if the limit is changed.
    expected.replace(QStringLiteral("%@"), QString::number(CFtpConnection::kMaxReplyBytes));
    EXPECT_EQ(ErrorMessage(Client()), expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, FtpClientAbandonedLoginTest, ::testing::Values("SYST", "PWD"),
                         [](const auto& param) { return std::string(param.param); });

TEST_F(FtpClientLoginTest, OtherSystemsGetTheirListingCommands) {
    iServer.On("USER joe").Reply("331 Password required.");
    iServer.On("PASS secret").Reply("230 Logged in.");
    iServer.On("SYST").Reply("215 OS/400 is the remote operating system.");
    iServer.On("SITE namefmt 1").Reply("250 Now NAMEFMT is 1.");
    iServer.On("SITE listfmt 1").Reply("250 Now LISTFMT is 1.");
    iServer.On("PWD").Reply("257 \"/QSYS.LIB\" is current library.");
    ASSERT_TRUE(iServer.Start());
    ConnectAndLogin();
    EXPECT_FALSE(Client().iUnixServer);
    // The two SITE commands follow from the system reply and come before PWD, so the home folder
    // is already read in the form they select.
    EXPECT_EQ(iServer.ReceivedLines(),
              (QByteArrayList{"USER joe", "PASS secret", "SYST", "SITE namefmt 1", "SITE listfmt 1", "PWD"}));
}

TEST_F(FtpClientLoginTest, AnInitialFolderThatIsRefusedIsShownAndTheLogInGoesOn) {
    ScriptLogin(iServer);
    iServer.On("CWD nowhere").Reply("550 nowhere: No such file or directory.");
    ASSERT_TRUE(iServer.Start());
    iOwner.SetAnswer(clienttest::AnswerAll(kAnswerYes));
    // The folder is part of the address and is sent without its leading slash, which makes it
    // relative to the folder of the log-in.
    const QByteArray address = "ftp://127.0.0.1:" + QByteArray::number(iServer.Port()) + "/nowhere";
    ASSERT_EQ(
        iOwner.Run(YNMR_CMD_CONNECT, CommandParameter::Strings({XString(address.constData()), XString("")})),
        FtpNoErr);
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
    ASSERT_EQ(iOwner.Questions().size(), 1u);
    EXPECT_EQ(iOwner.Questions()[0].code, FtpReplyErr);
    // Yes is the single button: the refusal is shown to the user, and there is nothing to choose.
    EXPECT_EQ(iOwner.Questions()[0].buttons, kAnswerYes);
    // The change of folder comes before PWD, so the path that is read afterwards is the one the
    // client really stands in, whether or not the change worked.
    EXPECT_EQ(iServer.ReceivedLines(),
              (QByteArrayList{"USER joe", "PASS secret", "CWD nowhere", "SYST", "PWD"}));
    EXPECT_TRUE(Client().iLoggedIn.Get());
}

TEST_F(FtpClientLoginTest, PeerLogInCarriesTheMarkerAndTheMachineAccount) {
    const QByteArray marker = CFtpClient::kPeerLoginMarker;
    const QByteArray account = CFtpClient::MachineAccountText().CStr();
    // The expected lines are made from the client's own constants, so the test follows the marker
    // if it is changed.
    iServer.On("USER " + marker + "joe").Reply("331 Password required.");
    iServer.On("PASS " + marker + "secret").Reply("230 Logged in.");
    iServer.On("ACCT " + account).Reply("230 Account taken.");
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    // Has to be set before the log-in, as it changes the very first line sent.
    Client().SetPeerLogin(true);
    ConnectAndLogin();
    // ACCT is sent although PASS was answered with 230. In an ordinary log-in it goes out when the
    // server asks for an account with a 332.
    EXPECT_EQ(iServer.ReceivedLines().mid(0, 3),
              (QByteArrayList{"USER " + marker + "joe", "PASS " + marker + "secret", "ACCT " + account}));
}

TEST_F(FtpClientLoginTest, AGreetingOf223AsksForThePeersAuthorisation) {
    iServer.OnConnect().Reply("223 Authorisation wanted.");
    ASSERT_TRUE(iServer.Start());
    // A 223 counts as a successful connect. What the server wants is passed on in the flag and is
    // not treated as an error.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
    EXPECT_TRUE(Client().iPeerAuthRequested);
}

TEST(FtpClientAccount, MachineAccountIsTheNameLengthAndItsBase64) {
    // "hello" has 5 bytes, written as the two digits 05, and the Base64 text follows without a
    // separator.
    EXPECT_STREQ(CFtpClient::MachineAccountTextFor("hello").CStr(), "05aGVsbG8=");
    const QByteArray longest(48, 'a');
    const XString text = CFtpClient::MachineAccountTextFor(longest);
    // 48 bytes are the longest name taken: Base64 turns each 3 bytes into 4 characters, so 16
    // groups give 64, plus the two digits for the length. One byte more or no name at all gives
    // the fixed text with length 00.
    EXPECT_EQ(text.Length(), 2u + 64u);
    EXPECT_TRUE(QByteArray(text.CStr()).startsWith("48"));
    // Some encoders wrap long output. A line break here would split the ACCT command in two.
    EXPECT_FALSE(QByteArray(text.CStr()).contains('\n'));
    EXPECT_STREQ(CFtpClient::MachineAccountTextFor(QByteArray(49, 'a')).CStr(), "00Morlu FTP");
    EXPECT_STREQ(CFtpClient::MachineAccountTextFor(QByteArray()).CStr(), "00Morlu FTP");
}

// History records of the log-in and of a change of folder.
TEST_F(FtpClientLoginTest, LogInAndChangeOfFolderWriteHistoryRecords) {
    std::mutex lock;
    std::vector<HistoryEvent> events;
    // The sink may be called from the client's worker while the test runs on its own thread, so
    // the vector is touched under the lock on both sides.
    SetHistoryLogSink([&](const HistoryEvent& event) {
        std::lock_guard guard(lock);
        events.push_back(event);
    });
    ScriptLogin(iServer);
    iServer.On("CWD docs").Reply("250 Directory changed.");
    ASSERT_TRUE(iServer.Start());
    ConnectAndLogin();
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("docs"))), FtpNoErr);
    // The sink refers to local variables of this test and has to be removed before they go out of
    // scope.
    SetHistoryLogSink({});
    std::lock_guard guard(lock);
    // The connect leaves no record of its own; the two are the log-in and the change of folder.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, YNMR_CMD_LOGIN);
    EXPECT_EQ(events[0].host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(events[0].user, QStringLiteral("joe"));
    EXPECT_EQ(events[0].item, QStringLiteral("-"));
    // The status is the code of the last reply in the whole log-in, that of PWD, and not the 230
    // that accepted the password.
    EXPECT_EQ(events[0].status, 257);
    EXPECT_EQ(events[1].code, YNMR_CMD_CWD);
    // The record holds the full path, although the command was given the relative name "docs".
    EXPECT_EQ(events[1].item, QStringLiteral("/home/joe/docs"));
    EXPECT_EQ(events[1].status, 250);
    EXPECT_EQ(events[1].description, QStringLiteral("Directory changed."));
    EXPECT_LE(events[1].start, events[1].end);
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/home/joe/docs");
}

TEST_F(FtpClientLoginTest, NoHistoryRecordsWhenTheOwnerTurnsThemOff) {
    int count = 0;
    SetHistoryLogSink([&](const HistoryEvent&) { ++count; });
    ScriptLogin(iServer);
    ASSERT_TRUE(iServer.Start());
    // Set before the connect so that it covers the whole run; with the default the log-in would
    // have left a record.
    Client().iHistory = false;
    ConnectAndLogin();
    SetHistoryLogSink({});
    EXPECT_EQ(count, 0);
}

// TLS: PROT P before the log-in, and after it when refused before; PROT C only where the site
// allows clear data connections.
struct ProtectionCase {
    const char* name;
    // Of this flag and the next at most one is set. With neither, the server refuses PROT P each
    // time it is asked.
    bool protBeforeLogin;
    bool protAfterLogin;
    bool siteAllowsClear;
    int outcome;
    // What the client's flag for clear data must be afterwards. It stays false when the log-in
    // fails, so a refused protection does not silently turn into clear data.
    bool clearData;
    // All lines of the connection in order, including those sent before the log-in.
    QByteArrayList lines;
};

class FtpClientProtectionTest : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(FtpClientProtectionTest, DataProtectionFollowsTheServerAndTheSite) {
    const ProtectionCase& c = GetParam();
    ScriptedFtpServer server;
    server.On("AUTH TLS").Reply("234 Proceed.").StartTls();
    server.On("PBSZ 0").Reply("200 PBSZ=0");
    if (c.protBeforeLogin) server.On("PROT P").Reply("200 Protection set to Private.");
    // The refusal is used up by the first PROT P, and the rule after it then answers the second.
    // Exchanging the two would leave the refusal without effect.
    if (c.protAfterLogin) server.On("PROT P").Times(1).Reply("536 Not before log-in.");
    if (c.protAfterLogin) server.On("PROT P").Reply("200 Protection set to Private.");
    if (!c.protBeforeLogin && !c.protAfterLogin) server.On("PROT P").Reply("536 Never.");
    // Scripted in every case, so its absence from the expected lines is the client's decision and
    // not a matter of what the server would accept.
    server.On("PROT C").Reply("200 Protection set to Clear.");
    ScriptLogin(server);
    ASSERT_TRUE(server.Start());
    ClientOwner owner;
    CServerInfo site;
    site.iProtC = c.siteAllowsClear;
    owner.Client().SetServerInfo(&site);
    const QByteArray address = "localhost:" + QByteArray::number(server.Port());
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT,
                        CommandParameter::Strings({XString(address.constData()), XString("SSL")})),
              FtpNoErr)
        << ErrorMessage(owner.Client()).toStdString();
    // The control connection is already encrypted when the connect ends, so user name and password
    // do not travel in clear text in any of the cases.
    EXPECT_TRUE(owner.Client().iTlsOn);
    EXPECT_EQ(owner.Run(YNMR_CMD_LOGIN, Credentials()), c.outcome);
    EXPECT_EQ(owner.Client().iClearData, c.clearData);
    EXPECT_EQ(server.ReceivedLines(), c.lines);
    EXPECT_TRUE(server.Errors().isEmpty()) << server.Errors().join(QLatin1Char('\n')).toStdString();
}

// A refusal before the log-in is not final: PBSZ and PROT P are sent again after PASS. If that
// fails too, the site decides: with permission PROT C follows and the log-in goes on to SYST;
// without it the log-in fails there, even though the password was accepted.
INSTANTIATE_TEST_SUITE_P(
    Servers, FtpClientProtectionTest,
    ::testing::Values(
        ProtectionCase{"PrivateBeforeLogIn",
                       true,
                       false,
                       false,
                       FtpNoErr,
                       false,
                       {"AUTH TLS", "PBSZ 0", "PROT P", "USER joe", "PASS secret", "SYST", "PWD"}},
        ProtectionCase{
            "PrivateAfterLogIn",
            false,
            true,
            false,
            FtpNoErr,
            false,
            {"AUTH TLS", "PBSZ 0", "PROT P", "USER joe", "PASS secret", "PBSZ 0", "PROT P", "SYST", "PWD"}},
        ProtectionCase{"ClearWhereTheSiteAllowsIt",
                       false,
                       false,
                       true,
                       FtpNoErr,
                       true,
                       {"AUTH TLS", "PBSZ 0", "PROT P", "USER joe", "PASS secret", "PBSZ 0", "PROT P",
                        "PROT C", "SYST", "PWD"}},
        ProtectionCase{"RefusedWithoutTheSitesPermission",
                       false,
                       false,
                       false,
                       FtpReplyErr,
                       false,
                       {"AUTH TLS", "PBSZ 0", "PROT P", "USER joe", "PASS secret", "PBSZ 0", "PROT P"}}),
    [](const auto& param) { return std::string(param.param.name); });

// The server probe.
struct ProbeCase {
    const char* name;
    QByteArray greeting;
    QByteArray authReply; // empty: no rule
    // Goes in as the second value of the command, next to the address: "SSL" asks for TLS and the
    // empty text does not.
    const char* mode;
    int outcome;
    bool tls;
};

class FtpClientProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(FtpClientProbeTest, TellsWhetherTheServerSpeaksTls) {
    const ProbeCase& c = GetParam();
    ScriptedFtpServer server;
    server.OnConnect().Reply(c.greeting);
    // Without a rule the server answers AUTH TLS with an error, which stands for a server that
    // does not know TLS.
    if (!c.authReply.isEmpty()) server.On("AUTH TLS").Reply(c.authReply);
    ASSERT_TRUE(server.Start());
    ClientOwner owner;
    EXPECT_EQ(owner.Run(YNMR_CMD_TEST, ConnectTo(server, c.mode)), c.outcome);
    EXPECT_EQ(owner.Client().iTlsOn, c.tls);
}

// A 234 is enough to show TLS, as the script contains no handshake after it. A plain server passes
// unless TLS was asked for. The 530 greeting passes even then, with TLS reported as off: an answer
// of any kind proves that a server is there.
INSTANTIATE_TEST_SUITE_P(
    Servers, FtpClientProbeTest,
    ::testing::Values(ProbeCase{"SpeaksTls", "220 Hi.", "234 Go ahead.", "SSL", FtpNoErr, true},
                      ProbeCase{"PlainIsFineWithoutTls", "220 Hi.", "", "", FtpNoErr, false},
                      ProbeCase{"PlainFailsWhenTlsWasAsked", "220 Hi.", "", "SSL", FtpReplyErr, false},
                      ProbeCase{"AnyGreetingShowsAServer", "530 Go away.", "", "SSL", FtpNoErr, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FtpClientLoginTest, ProbeOfAClosedPortFailsWithConnErr) {
    ASSERT_TRUE(iServer.Start());
    // Read while the server is still running. Stopping it afterwards leaves a port number on which
    // nothing is listening any more.
    const quint16 port = iServer.Port();
    iServer.Stop();
    const QByteArray address = "127.0.0.1:" + QByteArray::number(port);
    EXPECT_EQ(
        iOwner.Run(YNMR_CMD_TEST, CommandParameter::Strings({XString(address.constData()), XString("")})),
        FtpConnErr);
}

TEST_F(FtpClientLoginTest, AnUnreachableHostIsNotRetried) {
    testutil::FakeClock clock;
    ASSERT_TRUE(iServer.Start());
    const quint16 port = iServer.Port();
    iServer.Stop();
    const QByteArray address = "127.0.0.1:" + QByteArray::number(port);
    EXPECT_EQ(
        iOwner.Run(YNMR_CMD_CONNECT, CommandParameter::Strings({XString(address.constData()), XString("")})),
        FtpConnErr);
    EXPECT_TRUE(
        iOwner.TranscriptHas(kStyleRetry, Localization::Text(QStringLiteral("ConnFailed1")).toUtf8()));
    // The line end is part of the search text, so the message is looked for as a complete line and
    // not as the start of a longer one.
    EXPECT_FALSE(
        iOwner.TranscriptText().contains(Localization::Text(QStringLiteral("ConnFailed")).toUtf8() + "\r"));
    // The greeting tests reach three connections, but here it stays at the first attempt: a
    // connection that cannot be made at all is reported at once.
    EXPECT_EQ(Client().iAttempt, 1);
}

TEST_F(FtpClientLoginTest, AGreetingOf321ConnectsAgainAfterTwoSeconds) {
    testutil::FakeClock clock;
    // Answers every connection the same way, so the client runs out of attempts and ends with the
    // server's words as its error.
    iServer.OnConnect().Reply("321 Connect again.").Close();
    ASSERT_TRUE(iServer.Start());
    const double before = clock.Now();
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpReplyErr);
    EXPECT_EQ(iServer.Connections(), 3);
    EXPECT_EQ(ErrorMessage(Client()), QStringLiteral("Connect again."));
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleRetry, Localization::Text(QStringLiteral("ConnAgain")).toUtf8()));
    // Three connections have two pauses between them, and 2 * 2 seconds make 4. The longer
    // preference pauses of 10 and 25 seconds do not apply to this greeting.
    EXPECT_GE(clock.Now() - before, 4.0);
    EXPECT_LT(clock.Now() - before, 5.0);
}

} // namespace
