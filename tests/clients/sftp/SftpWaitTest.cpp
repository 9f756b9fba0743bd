// Every wait of the SFTP client has a limit and ends soon after a stop: a server that accepts the
// connection and then says nothing, and transfers stopped half way, which leave the session
// working.
#include "clients/sftp/SshKnownHosts.h"
#include "engine/core/EngineClock.h"
#include "engine/records/CUserAnswers.h"
#include "tests/clients/sftp/SftpTestSupport.h"
#include "tests/ftp/DownloadTestSupport.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <functional>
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

// A server with a file far larger than comes in a test's time, and an owner logged in to it.
class SftpStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(SshKnownHosts::FilePath());
        CUserAnswers::Global().ClearAll();
        const QString missing = iServer.MissingRequirement();
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(iServer.PutFile(QStringLiteral("small.txt"), "small"));
        ASSERT_TRUE(iServer.PutFile(QStringLiteral("huge.bin"), QByteArray()));
        // 2 GiB that take no room.
        ASSERT_TRUE(Sparse(iServer.HomeDir() + QStringLiteral("/huge.bin")));
        ASSERT_TRUE(iServer.Start()) << iServer.Error().toStdString();
        iOwner.SetDataReader(downloadtest::ReadDownloadQuestion);
        iOwner.AcceptHostKeys([](const clienttest::Question& question) {
            // The download is stopped after a few MiB: a disk with less room than the whole file
            // holds them, and the question about its room must not stop the download first.
            const bool go = question.code == FtpSetSize || question.code == FtpSetSizeOpposite ||
                            question.code == FtpOverwriteCheck || question.code == FtpDiskFullErr;
            return testutil::RecordingReceiver::Reply{go ? kAnswerYes : kAnswerStop, {}};
        });
        ASSERT_EQ(iOwner.Connect(iServer.Port()), FtpNoErr);
        ASSERT_EQ(iOwner.Login(iServer.User(), iServer.Password()), FtpNoErr);
        const QByteArray home = iServer.HomeDir().toUtf8();
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString(home.constData()))), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr);
    }

    static bool Sparse(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.resize(kHuge);
    }

    // Stops the command once `started` says it is well under way; the milliseconds the stop took.
    qint64 StopWhen(const std::function<bool()>& started) {
        EXPECT_TRUE(testutil::WaitFor(started, std::chrono::seconds(10))) << iOwner.ErrorReport();
        // Still coming when the stop comes.
        EXPECT_EQ(iOwner.Finished(), iFinishedBefore);
        QElapsedTimer timer;
        timer.start();
        iOwner.Client().StopCommand();
        EXPECT_TRUE(iOwner.WaitFinished(iFinishedBefore + 1, std::chrono::seconds(5)));
        return timer.elapsed();
    }

    // The session goes on: a listing and a small file, without connecting again.
    void ExpectTheSessionKept() {
        EXPECT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr)
            << iOwner.ErrorReport();
        EXPECT_NE(iOwner.Client().iListing.FindByName("small.txt"), nullptr);
        auto list = downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary,
                                               {downloadtest::Item{"small.txt", false, 5}});
        EXPECT_EQ(iOwner.Run(YNMR_CMD_GET, CommandParameter::Items(list.get())), FtpNoErr)
            << iOwner.ErrorReport();
        QFile small(iLocal.path() + QStringLiteral("/small.txt"));
        EXPECT_TRUE(small.open(QIODevice::ReadOnly));
        EXPECT_EQ(small.readAll(), "small");
        EXPECT_EQ(iOwner.CountInTranscript("Connecting"), 1);
    }

    static constexpr qint64 kHuge = 2LL << 30;
    testpeers::SshdServer iServer;
    SftpOwner iOwner;
    QTemporaryDir iLocal;
    int iFinishedBefore = 0;
};

TEST_F(SftpStopTest, ADownloadStoppedHalfWayEndsSoonKeepsWhatCameAndTheSession) {
    auto list = downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary,
                                           {downloadtest::Item{"huge.bin", false, kHuge}});
    iFinishedBefore = iOwner.Finished();
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_GET, CommandParameter::Items(list.get())));
    const QString target = iLocal.path() + QStringLiteral("/huge.bin");
    EXPECT_LT(StopWhen([&] { return QFileInfo(target).size() > (1 << 20); }), 1500);
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleNotice, "GET aborted."));
    // What came stays for a later resume.
    const qint64 kept = QFileInfo(target).size();
    EXPECT_GT(kept, 1 << 20);
    EXPECT_LT(kept, kHuge);
    ExpectTheSessionKept();
}

TEST_F(SftpStopTest, AnUploadStoppedHalfWayEndsSoonAndKeepsTheSession) {
    const QString source = iLocal.path() + QStringLiteral("/up.bin");
    ASSERT_TRUE(Sparse(source));
    auto list = uploadtest::UploadList("", downloadtest::kTypeBinary, {uploadtest::Local{source}});
    iFinishedBefore = iOwner.Finished();
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_PUT, CommandParameter::Items(list.get())));
    const QString remote = iServer.HomeDir() + QStringLiteral("/up.bin");
    EXPECT_LT(StopWhen([&] { return QFileInfo(remote).size() > (1 << 20); }), 1500);
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleNotice, "PUT aborted."));
    EXPECT_LT(QFileInfo(remote).size(), kHuge);
    ExpectTheSessionKept();
}

// Every session's end, a reconnect's too, closes every descriptor it used.
TEST(SftpDescriptorTest, SessionsLeaveNoDescriptorOpen) {
    QFile::remove(SshKnownHosts::FilePath());
    testpeers::SshdServer server;
    MORLU_START_PEER_OR_SKIP(server);
    auto open = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
            .size();
    };
    const qsizetype before = open();
    {
        SftpOwner owner;
        owner.AcceptHostKeys();
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(owner.Connect(server.Port()), FtpNoErr);
            ASSERT_EQ(owner.Login(server.User(), server.Password()), FtpNoErr);
            ASSERT_EQ(owner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr);
        }
        owner.Client().Disconnect(false);
        ASSERT_TRUE(
            testutil::WaitFor([&] { return !owner.Client().WorkerActive(); }, std::chrono::seconds(5)));
        EXPECT_EQ(owner.Sftp().Session(), nullptr);
        EXPECT_EQ(open(), before);
    }
    EXPECT_EQ(open(), before);
}

} // namespace
