// Every wait of the SFTP client has a limit and ends soon after a stop: a server that accepts the
// connection and then says nothing, and a download stopped half way.
#include "clients/sftp/SshKnownHosts.h"
#include "engine/core/EngineClock.h"
#include "engine/records/CUserAnswers.h"
#include "tests/clients/sftp/SftpTestSupport.h"
#include "tests/ftp/DownloadTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestUtil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using sftptest::SftpOwner;

namespace {

// A socket that listens on loopback and never answers: connections wait in its backlog.
class SilentServer {
public:
    SilentServer() {
        iFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (iFd >= 0 && ::bind(iFd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(iFd, 4) == 0 && ::getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            iPort = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (iFd >= 0) ::close(iFd);
    }
    quint16 Port() const { return iPort; }

private:
    int iFd = -1;
    quint16 iPort = 0;
};

TEST(SftpWaitTest, ASilentServersHandshakeEndsAtTheUsersStop) {
    SilentServer server;
    ASSERT_NE(server.Port(), 0);
    SftpOwner owner;
    const QByteArray address = "127.0.0.1:" + QByteArray::number(server.Port());
    ASSERT_TRUE(owner.Start(YNMR_CMD_CONNECT,
                            CommandParameter::Strings({XString(address.constData()), XString("")})));
    testutil::ProcessEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(owner.Finished(), 0);
    QElapsedTimer timer;
    timer.start();
    owner.Client().iAbort.Set(true);
    ASSERT_TRUE(owner.WaitFinished(1, std::chrono::seconds(3)));
    EXPECT_LT(timer.elapsed(), 1500);
    // The user's own stop is no error to report; the connection is not made.
    EXPECT_EQ(owner.Client().iLastError, FtpNoErr);
    EXPECT_FALSE(owner.Client().iConnected.Get());
    EXPECT_EQ(owner.Sftp().Session(), nullptr);
}

TEST(SftpWaitTest, ASilentServerIsGivenUpAfterTheIdleLimit) {
    SilentServer server;
    ASSERT_NE(server.Port(), 0);
    testutil::FakeClock clock;
    SftpOwner owner;
    const QByteArray address = "127.0.0.1:" + QByteArray::number(server.Port());
    ASSERT_TRUE(owner.Start(YNMR_CMD_CONNECT,
                            CommandParameter::Strings({XString(address.constData()), XString("")})));
    testutil::ProcessEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(owner.Finished(), 0);
    clock.Advance(SCFtpClient::kRequestIdleSeconds + 1);
    ASSERT_TRUE(owner.WaitFinished(1, std::chrono::seconds(3)));
    EXPECT_EQ(owner.Client().iLastError, FtpTimeoutErr);
    EXPECT_FALSE(owner.Client().iConnected.Get());
}

TEST(SftpWaitTest, ADownloadStoppedHalfWayEndsSoonAndKeepsWhatCame) {
    QFile::remove(SshKnownHosts::FilePath());
    CUserAnswers::Global().ClearAll();
    testpeers::SshdServer server;
    const QString missing = server.MissingRequirement();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ASSERT_TRUE(server.PutFile(QStringLiteral("huge.bin"), QByteArray()));
    {
        // 2 GiB that take no room: far more than comes in the test's time.
        QFile huge(server.HomeDir() + QStringLiteral("/huge.bin"));
        ASSERT_TRUE(huge.open(QIODevice::ReadWrite));
        ASSERT_TRUE(huge.resize(2LL << 30));
    }
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    QTemporaryDir local;
    SftpOwner owner;
    owner.SetDataReader(downloadtest::ReadDownloadQuestion);
    owner.AcceptHostKeys([](const clienttest::Question& question) {
        return testutil::RecordingReceiver::Reply{question.code == FtpSetSize ? kAnswerYes : kAnswerStop, {}};
    });
    ASSERT_EQ(owner.Connect(server.Port()), FtpNoErr);
    ASSERT_EQ(owner.Login(server.User(), server.Password()), FtpNoErr);
    const QByteArray home = server.HomeDir().toUtf8();
    ASSERT_EQ(owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString(home.constData()))), FtpNoErr);

    auto list = downloadtest::DownloadList(local.path(), downloadtest::kTypeBinary,
                                           {downloadtest::Item{"huge.bin", false, 2ULL << 30}});
    ASSERT_TRUE(owner.Start(YNMR_CMD_GET, CommandParameter::Items(list.get())));
    const QString target = local.path() + QStringLiteral("/huge.bin");
    ASSERT_TRUE(
        testutil::WaitFor([&] { return QFileInfo(target).size() > (1 << 20); }, std::chrono::seconds(10)));
    // Still coming when the stop comes.
    ASSERT_EQ(owner.Finished(), 3);
    QElapsedTimer timer;
    timer.start();
    owner.Client().StopCommand();
    ASSERT_TRUE(owner.WaitFinished(4, std::chrono::seconds(5)));
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_TRUE(owner.TranscriptHas(kStyleNotice, "GET aborted."));
    // What came stays for a later resume.
    const qint64 kept = QFileInfo(target).size();
    EXPECT_GT(kept, 1 << 20);
    EXPECT_LT(kept, 2LL << 30);
}

} // namespace
