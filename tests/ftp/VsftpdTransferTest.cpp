// The transport against vsftpd on loopback: plain FTP, explicit and implicit TLS, each in
// passive and active mode, logs in, moves files both ways through ReceiveData and SendData,
// and resumes the control connection's TLS session on every data connection (vsftpd refuses
// data connections that do not: require_ssl_reuse stays on).
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdServer.h"

#include <QFile>
#include <gtest/gtest.h>

using ftptest::ConnectionPtr;
using ftptest::MakeConnection;
using testpeers::TestCertificates;
using testpeers::VsftpdServer;

namespace {

// The values differ in when TLS begins: not at all, after the server's greeting, or before it.
enum class Security { Plain, Explicit, Implicit };

struct TransferCase {
    const char* name;
    Security security;
    bool passive;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const TransferCase& c, std::ostream* out) {
    *out << c.name;
}

class VsftpdTransferTest : public ::testing::TestWithParam<TransferCase> {};

// A file that can't be opened reads as empty. The uploads checked with it are at least 1 MiB, so a
// missing file still fails the comparison.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_P(VsftpdTransferTest, LogsInAndMovesFilesBothWays) {
    const TransferCase& c = GetParam();
    // Only the implicit cases need a server that speaks TLS from the first byte. The plain cases
    // use the explicit server and simply never ask for TLS.
    VsftpdServer server(c.security == Security::Implicit ? VsftpdServer::Tls::Implicit
                                                         : VsftpdServer::Tls::Explicit);
    // 3 MiB + 123 = 3145851 bytes, an odd length, so the transfer ends in a partly filled block
    // whatever even block size is used.
    const QByteArray remote = ftptest::RandomBytes(3 * 1024 * 1024 + 123, 5);
    ASSERT_TRUE(server.PutFile(QStringLiteral("remote.bin"), remote));
    MORLU_START_PEER_OR_SKIP(server);

    ConnectionPtr connection = MakeConnection();
    ftptest::Transcript transcript(*connection);
    connection->iPassive = c.passive;
    // The name the certificate carries: checked as a name, and sent as SNI.
    ASSERT_TRUE(connection->ConnectSocket("localhost", nullptr, server.Port())) << connection->iLastError;
    const bool tls = c.security != Security::Plain;
    // With implicit TLS the greeting itself is encrypted, so the handshake has to come before the
    // first reply is read. With explicit TLS the 220 arrives in clear text and the handshake
    // follows it.
    if (c.security == Security::Implicit) {
        ASSERT_EQ(connection->StartTls(true), 1);
    }
    ASSERT_TRUE(connection->ReadCommandReply());
    ASSERT_EQ(connection->iReply.iCode, 220);
    if (c.security == Security::Explicit) {
        CString message;
        // The result is kept and the message fetched before the assertion, so that a failed
        // handshake reports its cause.
        const int started = connection->StartTls(false);
        connection->GetErrorMessage(message);
        ASSERT_EQ(started, 1) << message.Value().toStdString();
    }
    ASSERT_TRUE(ftptest::Login(*connection, server.User(), server.Password()))
        << connection->iReply.GetText();
    if (tls) {
        // Must come before the first transfer: from here on the data connections are encrypted
        // too, which iClearData == false confirms.
        ASSERT_EQ(connection->ProtectDataChannel(false), 1);
        EXPECT_FALSE(connection->iClearData);
    }

    // The second round shows that session resumption and the control connection survive earlier
    // transfers in both directions. Sizes and seeds differ by round: up0.bin has 1048576 bytes
    // from seed 100, up1.bin 1048577 from seed 101.
    for (int round = 0; round < 2; ++round) {
        QByteArray received;
        bool resumed = false;
        ASSERT_TRUE(ftptest::Download(*connection, "remote.bin", received, &resumed));
        EXPECT_EQ(received.size(), remote.size());
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of data; the size
        // check above gives the useful detail.
        EXPECT_TRUE(received == remote);
        // A plain connection has no TLS session to resume, so the flag must be false there and
        // true in the four TLS cases.
        EXPECT_EQ(resumed, tls);

        const QByteArray local = ftptest::RandomBytes(1024 * 1024 + round, 100 + round);
        const QByteArray name = "up" + QByteArray::number(round) + ".bin";
        ASSERT_TRUE(ftptest::Upload(*connection, name.constData(), local, &resumed));
        EXPECT_EQ(resumed, tls);
        // Read straight from the server's home directory, so the check doesn't depend on the
        // client's own download path.
        EXPECT_TRUE(ReadFile(server.HomeDir() + QLatin1Char('/') + QString::fromLatin1(name)) == local);
    }
    // The transfers must not have switched the connection to the other data mode, or the case
    // would have tested something else.
    EXPECT_EQ(connection->iPassive, c.passive);
    EXPECT_TRUE(connection->Quit(true));
    EXPECT_EQ(connection->iReply.iCode, 221);
    EXPECT_FALSE(transcript.All().contains(server.Password().toUtf8()));
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Vsftpd, VsftpdTransferTest,
                         ::testing::Values(TransferCase{"PlainPassive", Security::Plain, true},
                                           TransferCase{"PlainActive", Security::Plain, false},
                                           TransferCase{"ExplicitTlsPassive", Security::Explicit, true},
                                           TransferCase{"ExplicitTlsActive", Security::Explicit, false},
                                           TransferCase{"ImplicitTlsPassive", Security::Implicit, true},
                                           TransferCase{"ImplicitTlsActive", Security::Implicit, false}),
                         [](const ::testing::TestParamInfo<TransferCase>& param) {
                             return param.param.name;
                         });

// The client connects as "localhost" but the certificate carries another name. The TCP connection
// and greeting succeed, and the failure must come from StartTls as result 0, with the reason
// readable through GetErrorMessage.
TEST(VsftpdTls, CertificateForAnotherNameIsRefused) {
    VsftpdServer server(VsftpdServer::Tls::Explicit, TestCertificates::Name::Wrong);
    MORLU_START_PEER_OR_SKIP(server);
    ConnectionPtr connection = MakeConnection();
    ASSERT_TRUE(connection->ConnectSocket("localhost", nullptr, server.Port()));
    ASSERT_TRUE(connection->ReadCommandReply());
    EXPECT_EQ(connection->StartTls(false), 0);
    EXPECT_EQ(connection->iLastError, FtpReplyErr);
    CString message;
    connection->GetErrorMessage(message);
    EXPECT_TRUE(message.Value().contains(QStringLiteral("hostname mismatch")))
        << message.Value().toStdString();
}

} // namespace
