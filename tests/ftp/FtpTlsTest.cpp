// TLS on the control and data connections against the scripted server: AUTH TLS falling back
// to AUTH SSL, implicit TLS, PBSZ and PROT with the site's permission for a clear channel,
// certificates refused for their name or their issuer, and the session the data connections
// resume.
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QByteArrayList>
#include <future>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <thread>

using ftptest::ConnectionPtr;
using ftptest::MakeConnection;
using ftptest::Transcript;
using testpeers::ScriptedFtpServer;

namespace {

using namespace std::chrono_literals;

class FtpTlsTest : public ftptest::ScriptedConnectionTest {
protected:
    void Connect(const char* host = "localhost") { ScriptedConnectionTest::Connect(host); }
    void ConnectAndGreet(const char* host = "localhost") { ScriptedConnectionTest::ConnectAndGreet(host); }
    QString ErrorMessage() {
        CString message;
        iConnection->GetErrorMessage(message);
        return message.Value();
    }
};

// The 500 must lead to AUTH SSL on the same connection, and the handshake starts only after its
// 234.
TEST_F(FtpTlsTest, AuthTlsRefusedFallsBackToAuthSsl) {
    iServer.On("AUTH TLS").Reply("500 AUTH TLS not understood.");
    iServer.On("AUTH SSL").Reply("234 Proceed with negotiation.").StartTls();
    iServer.On("PBSZ 0").Reply("200 PBSZ=0");
    ConnectAndGreet();
    ASSERT_EQ(iConnection->StartTls(false), 1) << ErrorMessage().toStdString();
    EXPECT_TRUE(iConnection->iTlsOn);
    EXPECT_TRUE(iConnection->iControlTlsReady);
    EXPECT_FALSE(iConnection->iImplicitTls);
    // The next command travels inside TLS and is understood.
    ASSERT_GT(iConnection->SendCommand("PBSZ", "0"), 0);
    ASSERT_GT(iConnection->ReadReply(0), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 200);
    // Lines that arrived inside TLS are recorded as well, so PBSZ 0 shows that the server could
    // decrypt it.
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"AUTH TLS", "AUTH SSL", "PBSZ 0"}));
    EXPECT_TRUE(iServer.Errors().isEmpty()) << iServer.Errors().join(QLatin1Char('\n')).toStdString();
}

// A server without TLS is a final answer: StartTls returns 0 and does not ask RetryConnect for
// another attempt.
TEST_F(FtpTlsTest, BothAuthCommandsRefusedEndTheAttempt) {
    iServer.On("AUTH TLS").Reply("500 No.");
    iServer.On("AUTH SSL").Reply("504 No either.");
    ConnectAndGreet();
    EXPECT_EQ(iConnection->StartTls(false), 0);
    EXPECT_EQ(iConnection->iLastError, FtpReplyErr);
    EXPECT_FALSE(iConnection->iControlTlsReady);
    // The text comes from the second refusal, without its code: "504 No either." gives "No
    // either."
    EXPECT_EQ(ErrorMessage(), QStringLiteral("No either."));
    EXPECT_EQ(iConnection->iRetryCalls, 0);
}

// Uses Connect and not ConnectAndGreet, because here the 220 arrives inside TLS; reading it before
// StartTls(true) would wait for a greeting that the server holds back until the handshake.
TEST_F(FtpTlsTest, ImplicitTlsStartsBeforeTheGreeting) {
    iServer.SetImplicitTls(true);
    iServer.On("NOOP").Reply("200 fine");
    Connect("127.0.0.1"); // the certificate names the address too
    ASSERT_EQ(iConnection->StartTls(true), 1) << ErrorMessage().toStdString();
    EXPECT_TRUE(iConnection->iImplicitTls);
    ASSERT_GT(iConnection->ReadReply(0), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 220);
    ASSERT_GT(iConnection->SendCommand("NOOP"), 0);
    ASSERT_GT(iConnection->ReadReply(0), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 200);
}

// One refused certificate: host is the name the client connects to, and reason a fragment that the
// error message must contain.
struct CertificateCase {
    const char* name;
    const char* host;
    bool untrusted; // the test's own certificate that no trust store knows
    const char* reason;
};

// Google Test finds this by argument lookup and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const CertificateCase& c, std::ostream* out) {
    *out << c.name;
}

// FtpTlsTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FtpCertificateTest : public FtpTlsTest, public ::testing::WithParamInterface<CertificateCase> {};

// The server agrees to AUTH TLS, so the failure can come only from the handshake. The single
// received line also shows that a refused certificate does not lead to the AUTH SSL fallback,
// which is meant for a refused command.
TEST_P(FtpCertificateTest, HandshakeFailsWithAClearError) {
    const CertificateCase& c = GetParam();
    // The certificate has to be chosen before ConnectAndGreet, which starts the server.
    if (c.untrusted)
        iServer.SetCertificateFiles(ftptest::UntrustedCertFile(), ftptest::UntrustedKeyFile());
    else
        iServer.SetCertificate(testpeers::TestCertificates::Name::Wrong);
    iServer.On("AUTH TLS").Reply("234 Go ahead.").StartTls();
    ConnectAndGreet(c.host);
    EXPECT_EQ(iConnection->StartTls(false), 0);
    EXPECT_EQ(iConnection->iLastError, FtpReplyErr);
    EXPECT_FALSE(iConnection->iControlTlsReady);
    const QString message = ErrorMessage();
    EXPECT_TRUE(message.startsWith(QStringLiteral("The server's certificate was not accepted:")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QLatin1String(c.reason))) << message.toStdString();
    EXPECT_TRUE(iTranscript->Has(kStyleWarning, "certificate was not accepted"));
    // A certificate does not get better by asking again.
    EXPECT_EQ(iConnection->iRetryCalls, 0);
    // Nothing was ever sent inside the refused session.
    EXPECT_EQ(iServer.ReceivedLines(), QByteArrayList{"AUTH TLS"});
}

// The first two cases present a trusted certificate with the wrong name, checked once against a
// host name and once against an address; "mismatch" fits OpenSSL's wording for both. The third has
// the right name but an unknown issuer.
INSTANTIATE_TEST_SUITE_P(
    Refused, FtpCertificateTest,
    ::testing::Values(CertificateCase{"WrongName", "localhost", false, "mismatch"},
                      CertificateCase{"WrongNameByAddress", "127.0.0.1", false, "mismatch"},
                      CertificateCase{"NotTrusted", "localhost", true, "self-signed"}),
    [](const ::testing::TestParamInfo<CertificateCase>& param) { return param.param.name; });

// The first fields script the server and set the site's permission; result, clearData and lines
// are what the client must end up with. lines holds the whole command sequence, starting with AUTH
// TLS.
struct ProtectionCase {
    const char* name;
    const char* protPReply;
    const char* protCReply; // null: the server has no rule for it
    bool allowClear;
    int result;
    bool clearData;
    QByteArrayList lines;
};

void PrintTo(const ProtectionCase& c, std::ostream* out) {
    *out << c.name;
}

class FtpProtectionTest : public FtpTlsTest, public ::testing::WithParamInterface<ProtectionCase> {};

// PROT C may follow only when PROT P was refused and the site allows a clear channel. The command
// list proves the order and also that nothing more was sent.
TEST_P(FtpProtectionTest, ProtCOnlyWhereTheSiteAllowsIt) {
    const ProtectionCase& c = GetParam();
    iServer.On("AUTH TLS").Reply("234 Go ahead.").StartTls();
    iServer.On("PBSZ 0").Reply("200 PBSZ=0");
    iServer.On("PROT P").Reply(c.protPReply);
    // ProtectData(false) switches the server's side to plain data together with its reply, so both
    // ends agree on the channel.
    if (c.protCReply) iServer.On("PROT C").Reply(c.protCReply).ProtectData(false);
    ConnectAndGreet();
    ASSERT_EQ(iConnection->StartTls(false), 1);
    EXPECT_EQ(iConnection->ProtectDataChannel(c.allowClear), c.result);
    EXPECT_EQ(iConnection->iClearData, c.clearData);
    // The expected error follows from the result: 1 goes with FtpNoErr, 0 with FtpReplyErr.
    EXPECT_EQ(iConnection->iLastError, c.result == 1 ? FtpNoErr : FtpReplyErr);
    EXPECT_EQ(iServer.ReceivedLines(), c.lines);
}

// In ClearNotAllowed the server would accept PROT C, yet the list ends at PROT P: the permission
// decides, not the server. ClearRefusedToo has the permission but gets 536, so the result is 0 and
// iClearData stays false.
INSTANTIATE_TEST_SUITE_P(Sites, FtpProtectionTest,
                         ::testing::Values(ProtectionCase{"PrivateAccepted",
                                                          "200 PROT now Private.",
                                                          nullptr,
                                                          true,
                                                          1,
                                                          false,
                                                          {"AUTH TLS", "PBSZ 0", "PROT P"}},
                                           ProtectionCase{"ClearAllowed",
                                                          "534 Policy requires clear data.",
                                                          "200 PROT now Clear.",
                                                          true,
                                                          1,
                                                          true,
                                                          {"AUTH TLS", "PBSZ 0", "PROT P", "PROT C"}},
                                           ProtectionCase{"ClearNotAllowed",
                                                          "534 Policy requires clear data.",
                                                          "200 PROT now Clear.",
                                                          false,
                                                          0,
                                                          false,
                                                          {"AUTH TLS", "PBSZ 0", "PROT P"}},
                                           ProtectionCase{"ClearRefusedToo",
                                                          "534 No.",
                                                          "536 Not that either.",
                                                          true,
                                                          0,
                                                          false,
                                                          {"AUTH TLS", "PBSZ 0", "PROT P", "PROT C"}}),
                         [](const ::testing::TestParamInfo<ProtectionCase>& param) {
                             // Becomes the last part of the test's name, so each name must be
                             // unique and made of letters, digits or underscores.
                             return param.param.name;
                         });

// After PROT C the server sends the file without TLS. A client that still began a handshake on the
// data connection would not receive the payload, so equal bytes show that both sides left it
// plain.
TEST_F(FtpTlsTest, ClearDataChannelStaysPlainUnderAnEncryptedControlConnection) {
    const QByteArray payload = ftptest::RandomBytes(200000, 7);
    iServer.On("AUTH TLS").Reply("234 Go ahead.").StartTls();
    iServer.On("PBSZ 0").Reply("200 PBSZ=0");
    iServer.On("PROT P").Reply("534 Clear only.");
    iServer.On("PROT C").Reply("200 PROT now Clear.").ProtectData(false);
    iServer.On("TYPE I").Reply("200 Binary.");
    iServer.On("PASV").Passive();
    iServer.On("RETR f").Reply("150 Here.").SendData(payload).Reply("226 Done.");
    ConnectAndGreet();
    ASSERT_EQ(iConnection->StartTls(false), 1);
    ASSERT_EQ(iConnection->ProtectDataChannel(true), 1);
    QByteArray received;
    ASSERT_TRUE(ftptest::Download(*iConnection, "f", received));
    EXPECT_EQ(received, payload);
    EXPECT_EQ(iConnection->iDataTls, nullptr);
    EXPECT_EQ(iServer.DataConnections(), 1);
    EXPECT_TRUE(iServer.Errors().isEmpty()) << iServer.Errors().join(QLatin1Char('\n')).toStdString();
}

// Runs RETR by hand instead of through Download, because the TLS object of the data connection can
// be inspected only while that connection is open. The STOR afterwards checks that a second data
// connection resumes as well.
TEST_F(FtpTlsTest, DataConnectionsResumeTheControlSessionAndCheckTheName) {
    const QByteArray first = ftptest::RandomBytes(300000, 1);
    const QByteArray second = ftptest::RandomBytes(5000, 2);
    iServer.On("AUTH TLS").Reply("234 Go ahead.").StartTls();
    iServer.On("PBSZ 0").Reply("200 PBSZ=0");
    iServer.On("PROT P").Reply("200 Private.").ProtectData(true);
    iServer.On("TYPE I").Reply("200 Binary.");
    iServer.On("PASV").Passive();
    iServer.On("RETR one").Reply("150 Here.").SendData(first).Reply("226 Done.");
    iServer.On("STOR two").Reply("150 Go.").ReceiveData().Reply("226 Stored.");
    ConnectAndGreet();
    ASSERT_EQ(iConnection->StartTls(false), 1);
    ASSERT_EQ(iConnection->ProtectDataChannel(false), 1);

    ASSERT_GT(iConnection->SendCommand("TYPE", "I"), 0);
    ASSERT_TRUE(iConnection->ReadCommandReply());
    ASSERT_TRUE(iConnection->OpenDataConnection("RETR", "one", false, 0)) << ErrorMessage().toStdString();
    ASSERT_NE(iConnection->iDataTls, nullptr);
    // No data connection came before this one, so the session it resumes can only stem from the
    // control connection.
    EXPECT_TRUE(SSL_session_reused(iConnection->iDataTls));
    EXPECT_STREQ(SSL_get_servername(iConnection->iDataTls, TLSEXT_NAMETYPE_host_name), "localhost");
    // A resumed handshake carries no certificate, so the expected name is read from the
    // verification settings. The line above checks the name sent to the server.
    EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(SSL_get0_param(iConnection->iDataTls), 0), "localhost");
    QByteArray received;
    // Ends on a negative count as well as on 0; a failed read leaves received short, which the
    // comparison with first then catches.
    for (long n; (n = iConnection->ReceiveData(0)) > 0;)
        received.append(iConnection->iDataBuffer, n);
    iConnection->CloseDataConnection();
    EXPECT_EQ(iConnection->iDataTls, nullptr);
    EXPECT_EQ(iConnection->iSavedSession, nullptr);
    // The 226 may already have been read while the client waited for data, so a plain ReadReply
    // could wait in vain.
    ASSERT_GT(ftptest::ReadTransferReply(*iConnection), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 226);
    EXPECT_EQ(received, first);

    ASSERT_TRUE(ftptest::Upload(*iConnection, "two", second));
    ASSERT_EQ(iServer.ReceivedData().size(), 1);
    EXPECT_EQ(iServer.ReceivedData().first(), second);
    EXPECT_EQ(iServer.DataConnections(), 2);
    // Counted by the server: one resumption for RETR and one for STOR, so neither connection fell
    // back to a full handshake.
    EXPECT_EQ(iServer.ResumedDataSessions(), 2);
    EXPECT_TRUE(iServer.Errors().isEmpty()) << iServer.Errors().join(QLatin1Char('\n')).toStdString();
}

// No transfer is open, so the server has a single reply to give, the 225. The exact list would
// fail if another line reached the server ahead of ABOR.
TEST_F(FtpTlsTest, AbortOnAnEncryptedConnectionSendsAborAlone) {
    iServer.On("AUTH TLS").Reply("234 Go ahead.").StartTls();
    iServer.On("ABOR").Reply("225 No transfer to ABOR.");
    ConnectAndGreet();
    ASSERT_EQ(iConnection->StartTls(false), 1);
    ASSERT_GT(iConnection->SendAbort(), 0);
    ASSERT_GT(iConnection->ReadReply(0), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 225);
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"AUTH TLS", "ABOR"}));
}

// StartTls blocks, so it runs on a second thread while this one raises the stop. The handshake has
// to notice iAbort by itself, since the server sends nothing that could wake it.
TEST_F(FtpTlsTest, UserStopEndsAHandshakeTheServerNeverAnswers) {
    iServer.On("AUTH TLS").Reply("234 Go ahead, but I will not."); // no TLS follows
    // The client's first handshake bytes reach a server that is still reading plain commands; this
    // rule keeps it from answering them.
    iServer.OnAny().Silent();
    ConnectAndGreet();
    auto starting = std::async(std::launch::async, [&] { return iConnection->StartTls(false); });
    // Gives the other thread time to get past the 234 and into the handshake before the stop is
    // set.
    std::this_thread::sleep_for(200ms);
    iConnection->iAbort.Set(true);
    // Bounds the wait at three seconds. The future from std::async joins in its destructor, so the
    // connection is not torn down while StartTls is still using it.
    ASSERT_EQ(starting.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(starting.get(), 0);
    // A stop by the user is reported as FtpDiscErr, unlike a refused command or certificate, which
    // gives FtpReplyErr.
    EXPECT_EQ(iConnection->iLastError, FtpDiscErr);
}

// Quit reads the 221 itself, so iReply is checked without another ReadReply. Afterwards the TLS
// object is gone and the ready flag is down, so no later command can be taken for an encrypted
// one.
TEST_F(FtpTlsTest, QuitShutsTheSessionDown) {
    iServer.On("AUTH TLS").Reply("234 Go ahead.").StartTls();
    iServer.On("QUIT").Reply("221 Bye.").Close();
    ConnectAndGreet();
    ASSERT_EQ(iConnection->StartTls(false), 1);
    EXPECT_TRUE(iConnection->Quit(true));
    EXPECT_EQ(iConnection->iReply.iCode, 221);
    EXPECT_EQ(iConnection->iControlTls, nullptr);
    EXPECT_FALSE(iConnection->iControlTlsReady);
    EXPECT_EQ(iServer.ReceivedLines(), (QByteArrayList{"AUTH TLS", "QUIT"}));
}

} // namespace
