// The real servers of the protocol tests: each starts on its own loopback ports, greets, serves
// its home folder to the test account over plain FTP and TLS, checks certificates by name, and
// leaves no process behind.
#include "tests/support/ServerHarness.h"

#include "tests/peers/PeerTools.h"
#include "tests/peers/RawFtpSocket.h"
#include "tests/support/PureFtpdServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VsftpdServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <vector>

using testpeers::PureFtpdServer;
using testpeers::ServerHarness;
using testpeers::TestCertificates;
using testpeers::VsftpdServer;

namespace {

// Runs the same tests on each server setup in a table, then tests vsftpd alone for running twice
// at once and for its home files. A table row makes a server with the certificate a test asks for;
// the test starts it or skips, then talks to it through curl and a raw socket. The TLS style
// steers both: it picks the URL scheme and curl's options, and decides whether the raw socket
// starts TLS before the greeting or after AUTH TLS.
enum class TlsStyle { Explicit, Implicit };

struct PeerCase {
    const char* name;
    // A factory rather than a server, so that each test gets one of its own, not yet started, with
    // the certificate it needs.
    std::function<std::unique_ptr<ServerHarness>(TestCertificates::Name)> make;
    // Must agree with what make builds, since the URL, the curl options and the raw handshake go
    // by this value.
    TlsStyle tls;
};

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

// The names end up in the test names and in the name of the upload's local file, so they must be
// unique and plain.
const PeerCase kPeers[] = {
    {"VsftpdExplicit",
     [](TestCertificates::Name c) { return std::make_unique<VsftpdServer>(VsftpdServer::Tls::Explicit, c); },
     TlsStyle::Explicit},
    {"VsftpdImplicit",
     [](TestCertificates::Name c) { return std::make_unique<VsftpdServer>(VsftpdServer::Tls::Implicit, c); },
     TlsStyle::Implicit},
    {"PureFtpd", [](TestCertificates::Name c) { return std::make_unique<PureFtpdServer>(c); },
     TlsStyle::Explicit},
};

QString Url(const ServerHarness& server, TlsStyle tls, const QString& host = QStringLiteral("127.0.0.1")) {
    return (tls == TlsStyle::Implicit ? QStringLiteral("ftps://") : QStringLiteral("ftp://")) + host +
           QLatin1Char(':') + QString::number(server.Port()) + QLatin1Char('/');
}

QStringList Login(const ServerHarness& server) {
    return {QStringLiteral("--user"), server.User() + QLatin1Char(':') + server.Password()};
}

// curl must be told the name "localhost" for a name check, but must never look it up.
QStringList TlsAsLocalhost(const ServerHarness& server, TlsStyle tls, const QString& trustFile) {
    QStringList args = {QStringLiteral("--resolve"),
                        QStringLiteral("localhost:%1:127.0.0.1").arg(server.Port()),
                        QStringLiteral("--cacert"), trustFile};
    // An ftps URL starts TLS by itself. With ftp, this option makes curl fail rather than go on in
    // the clear when TLS is refused.
    if (tls == TlsStyle::Explicit) args << QStringLiteral("--ssl-reqd");
    // The URL must stay last: the upload test appends a file name to the last argument.
    return args << Url(server, tls, QStringLiteral("localhost"));
}

class PeerTest : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        if (!peertools::HaveCurl()) GTEST_SKIP() << "curl is not installed";
    }
};

TEST_P(PeerTest, GreetsListsAndStoresOverPlainAndTls) {
    const PeerCase& peer = GetParam();
    const auto server = peer.make(TestCertificates::Name::Localhost);
    MORLU_START_PEER_OR_SKIP(*server);
    ASSERT_TRUE(server->PutFile(QStringLiteral("hello.txt"), "hello\n"));
    ASSERT_TRUE(server->PutFile(QStringLiteral("sub/inner.txt"), "inner\n"));
    const QString trust = TestCertificates::Get().TrustFile();

    RawFtpSocket raw;
    ASSERT_TRUE(raw.Connect(server->Port()));
    if (peer.tls == TlsStyle::Implicit) {
        // With implicit TLS nothing is sent in the clear, so waiting for the greeting first would
        // get nowhere.
        ASSERT_TRUE(raw.StartTls(trust, QStringLiteral("localhost"))) << raw.TlsError().toStdString();
    }
    const QByteArrayList greeting = raw.ReadReply();
    ASSERT_FALSE(greeting.isEmpty());
    // A greeting may span several lines that begin with "220-"; the last one has a space after the
    // code.
    EXPECT_TRUE(greeting.last().startsWith("220 ")) << greeting.last().toStdString();

    // An implicit TLS port has no plain mode to try.
    if (peer.tls == TlsStyle::Explicit) {
        const auto plain =
            peertools::RunCurl(QStringList{QStringLiteral("-s"), QStringLiteral("--list-only")} +
                               Login(*server) + QStringList{Url(*server, peer.tls)});
        ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
        EXPECT_TRUE(plain.out.contains("hello.txt")) << plain.out.toStdString();
        EXPECT_TRUE(plain.out.contains("sub")) << plain.out.toStdString();
    }

    const auto secure = peertools::RunCurl(QStringList{QStringLiteral("-sS"), QStringLiteral("--list-only")} +
                                           Login(*server) + TlsAsLocalhost(*server, peer.tls, trust));
    ASSERT_EQ(secure.exitCode, 0) << secure.err.toStdString();
    EXPECT_TRUE(secure.out.contains("hello.txt")) << secure.out.toStdString();

    // An upload over TLS lands in the home folder: the account may write there.
    const QString local =
        testutil::ScratchDir() + QStringLiteral("/upload-") + QString::fromLatin1(peer.name);
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("uploaded bytes\n");
    // Closing writes out buffered bytes, so curl finds the whole file.
    file.close();
    QStringList upload = QStringList{QStringLiteral("-sS"), QStringLiteral("-T"), local} + Login(*server) +
                         TlsAsLocalhost(*server, peer.tls, trust);
    // Names the target. With a URL that ends in a slash curl would store the file under its local
    // name.
    upload.last() += QStringLiteral("up.txt");
    const auto stored = peertools::RunCurl(upload);
    ASSERT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    // Read straight from the disk, so the check does not depend on the server's own answer.
    QFile landed(server->HomeDir() + QStringLiteral("/up.txt"));
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), QByteArray("uploaded bytes\n"));
}

TEST_P(PeerTest, CertificateForAnotherNameIsRefused) {
    const PeerCase& peer = GetParam();
    const auto server = peer.make(TestCertificates::Name::Wrong);
    MORLU_START_PEER_OR_SKIP(*server);
    // Trusting the very certificate the server shows: only the name can fail.
    const QString wrongTrust = TestCertificates::Get().CertFile(TestCertificates::Name::Wrong);
    const auto result = peertools::RunCurl(QStringList{QStringLiteral("-sS"), QStringLiteral("--list-only")} +
                                           Login(*server) + TlsAsLocalhost(*server, peer.tls, wrongTrust));
    EXPECT_EQ(result.exitCode, 60) << result.err.toStdString(); // peer failed verification

    RawFtpSocket raw;
    ASSERT_TRUE(raw.Connect(server->Port()));
    if (peer.tls == TlsStyle::Explicit) {
        // The greeting has to be taken first, or it would be read as the answer to AUTH TLS.
        raw.ReadReply();
        ASSERT_TRUE(raw.SendLine("AUTH TLS"));
        EXPECT_TRUE(raw.ReadReply().value(0).startsWith("234"));
    }
    // The same name check without curl: the certificate is trusted but is not for "localhost", so
    // the handshake must fail.
    EXPECT_FALSE(raw.StartTls(wrongTrust, QStringLiteral("localhost")));
}

TEST_P(PeerTest, StopEndsServerAndItsSessions) {
    const PeerCase& peer = GetParam();
    // These and the client socket are declared outside the block because they are examined after
    // the server object is gone.
    pid_t pid = -1;
    std::vector<pid_t> sessions;
    RawFtpSocket session;
    {
        const auto server = peer.make(TestCertificates::Name::Localhost);
        MORLU_START_PEER_OR_SKIP(*server);
        pid = server->Pid();
        // Guards the kill below: a pid of 0 or -1 would address a group of processes instead of
        // one.
        ASSERT_GT(pid, 0);
        // An open session: the server has forked processes for it.
        ASSERT_TRUE(session.Connect(server->Port()));
        if (peer.tls == TlsStyle::Implicit) {
            ASSERT_TRUE(session.StartTls(TestCertificates::Get().TrustFile(), QStringLiteral("localhost")));
        }
        // Once the greeting has come, the processes for this session exist and can be listed.
        ASSERT_FALSE(session.ReadReply().isEmpty());
        // Taken while the server runs, as its children cannot be traced from its pid afterwards.
        // An empty list would leave the loop below with nothing to check.
        sessions = ServerHarness::Descendants(pid);
        EXPECT_FALSE(sessions.empty());
    } // the destructor stops it
    // Signal 0 only asks whether the process exists. ESRCH means it is gone and has been waited
    // for, since a zombie would still be found.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    for (const pid_t child : sessions)
        EXPECT_FALSE(ServerHarness::IsLive(child)) << child;
    // The client's side was left open; one read lets it notice that the server's side has ended.
    session.ReadLine();
    EXPECT_TRUE(session.AtEnd());
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerTest, ::testing::ValuesIn(kPeers),
                         [](const ::testing::TestParamInfo<PeerCase>& p) { return p.param.name; });

TEST(ServerHarnessTest, TwoInstancesRunSideBySide) {
    VsftpdServer first;
    VsftpdServer second(VsftpdServer::Tls::Implicit);
    MORLU_START_PEER_OR_SKIP(first);
    MORLU_START_PEER_OR_SKIP(second);
    EXPECT_NE(first.Port(), second.Port());
    EXPECT_NE(first.HomeDir(), second.HomeDir());
    const auto [low1, high1] = first.PassivePortRange();
    const auto [low2, high2] = second.PassivePortRange();
    // Two ranges are apart when one ends before the other begins: 5000-5009 and 5010-5019 pass
    // because 5009 < 5010.
    EXPECT_TRUE(high1 < low2 || high2 < low1) << low1 << "-" << high1 << " and " << low2 << "-" << high2;
    for (const quint16 port : {low1, high1, low2, high2}) {
        EXPECT_NE(port, first.Port());
        EXPECT_NE(port, second.Port());
    }
    RawFtpSocket a;
    ASSERT_TRUE(a.Connect(first.Port()));
    EXPECT_TRUE(a.ReadReply().value(0).startsWith("220"));
    // Stopped while a client is still connected. The new connection to the second server below
    // shows that it goes on serving.
    first.Stop();
    EXPECT_FALSE(first.IsRunning());
    EXPECT_TRUE(second.IsRunning());
    RawFtpSocket b;
    ASSERT_TRUE(b.Connect(second.Port()));
    ASSERT_TRUE(b.StartTls(TestCertificates::Get().TrustFile(), QStringLiteral("localhost")));
    EXPECT_TRUE(b.ReadReply().value(0).startsWith("220"));
}

TEST(ServerHarnessTest, HomeFilesBelongToTheTestAccountAndStayInside) {
    VsftpdServer server;
    const QString missing = ServerHarness::AccountProblem();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    // The server is never started here: files can be placed before that, and missing folders are
    // made on the way.
    ASSERT_TRUE(server.PutFile(QStringLiteral("a/b/c.txt"), "x"));
    struct stat home {};
    struct stat file {};
    ASSERT_EQ(::stat(QFile::encodeName(server.HomeDir()).constData(), &home), 0);
    ASSERT_EQ(::stat(QFile::encodeName(server.HomeDir() + QStringLiteral("/a/b/c.txt")).constData(), &file),
              0);
    // User id 0 is root, which must not own the home folder.
    EXPECT_NE(home.st_uid, 0u);
    EXPECT_EQ(file.st_uid, home.st_uid);
    EXPECT_FALSE(server.PutFile(QStringLiteral("../escape.txt"), "x"));
    EXPECT_FALSE(server.PutFile(QStringLiteral("/etc/escape.txt"), "x"));
    // Goes down one folder and up two, which ends outside although the path begins inside.
    EXPECT_FALSE(server.PutFile(QStringLiteral("a/../../escape.txt"), "x"));
    // A false result alone would not prove that nothing was written.
    EXPECT_FALSE(QFileInfo::exists(server.Dir() + QStringLiteral("/escape.txt")));
}

} // namespace
