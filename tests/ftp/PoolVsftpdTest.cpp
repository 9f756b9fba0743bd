// The pool and the task runner against vsftpd on loopback, over plain FTP and explicit and
// implicit TLS: queued downloads of one site share the pool's logged-in connections (counted in
// the server's log) and the idle ones go after six minutes of the engine clock; a task's
// questions, progress and transcript reach its delegate; an abort and a lost connection end the
// task as they should and take the client out of the pool.
#include "engine/core/EngineClock.h"
#include "engine/pool/NClientManager.h"
#include "engine/pool/NFtpTask.h"
#include "engine/records/CUserAnswers.h"
#include "tests/engine/pool/PoolTestKit.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VsftpdServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using pooltest::RecordingTaskDelegate;
using pooltest::TestRow;
using testpeers::VsftpdServer;

namespace {

using namespace std::chrono_literals;

enum class Security { Plain, Explicit, Implicit };

struct PeerCase {
    const char* name;
    Security security;
};

void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.name;
}

// The download's own announcements (sizes, the pre-check of each item) are answered "go on",
// as the transfer queue does; other questions are left to the test.
std::optional<int> Announcements(const RecordingTaskDelegate::Question& question) {
    if (question.code == FtpSetSize || question.code == FtpSetSizeOpposite ||
        question.code == FtpOverwriteCheck)
        return kAnswerYes;
    return std::nullopt;
}

class PoolVsftpdTest : public ::testing::TestWithParam<PeerCase> {
protected:
    PoolVsftpdTest()
        : iServer(GetParam().security == Security::Implicit ? VsftpdServer::Tls::Implicit
                                                            : VsftpdServer::Tls::Explicit) {}

    void SetUp() override {
        ASSERT_TRUE(iLocal.isValid());
        CUserAnswers::Global().ClearAll();
        iDelegate.iPool = &iPool;
        iDelegate.iAnswer = Announcements;
    }
    void TearDown() override {
        NClient::SetProtocolMaker(0, {});
        NClient::SetProtocolMaker(2, {});
        CUserAnswers::Global().ClearAll();
    }

    CServerInfo Site() const {
        CServerInfo site;
        // The name the certificate carries.
        site.iAddr = XString(("localhost:" + QByteArray::number(iServer.Port())).constData());
        site.iUser = XString(iServer.User().toUtf8().constData());
        site.iPass = XString(iServer.Password().toUtf8().constData());
        site.iProtocol = GetParam().security == Security::Plain ? 0 : 2;
        site.iOSType = GetParam().security == Security::Implicit ? 10 : 1;
        return site;
    }
    // A queue download's list: the remote folder with the local one, then the files.
    std::unique_ptr<CFileInfoList> DownloadList(const char* remoteFolder,
                                                const std::vector<std::pair<QByteArray, uint64_t>>& files,
                                                uint32_t headerBits = 0) const {
        auto list = std::make_unique<CFileInfoList>();
        FileInfoClass* header = list->AddNew();
        header->iName = XString(remoteFolder);
        header->SetPathCFString(iLocal.path());
        header->iSize = 2; // binary
        header->iAttributes = headerBits;
        for (const auto& [name, size] : files) {
            FileInfoClass* entry = list->AddNew();
            entry->iName = XString(name.constData());
            entry->iSize = size;
            entry->iDisplayName.AssignCFString(QString::fromUtf8(name));
        }
        return list;
    }
    std::unique_ptr<NFtpTask> MakeTask(NTaskInfo* row) {
        auto task = std::make_unique<NFtpTask>();
        task->SetDelegate(&iDelegate);
        const CServerInfo site = Site();
        task->SetServerInfo(&site);
        task->SetInfo(row, false);
        return task;
    }
    int RunTask(NFtpTask& task, std::unique_ptr<CFileInfoList> list,
                std::chrono::milliseconds timeout = 60s) {
        const size_t before = iDelegate.iFinished.size();
        if (!task.BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(list.get()))) return -1;
        if (!testutil::WaitFor([&] { return iDelegate.iFinished.size() > before; }, timeout)) return -1;
        return iDelegate.iFinished.back();
    }
    QByteArray Local(const QString& name) const {
        QFile file(iLocal.path() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Log-ins the server accepted so far.
    int LogIns() const {
        QFile log(iServer.Dir() + QStringLiteral("/vsftpd.log"));
        return log.open(QIODevice::ReadOnly) ? static_cast<int>(log.readAll().count("OK LOGIN")) : -1;
    }

    VsftpdServer iServer;
    QTemporaryDir iLocal;
    NClientManager iPool;
    RecordingTaskDelegate iDelegate;
};

TEST_P(PoolVsftpdTest, QueuedDownloadsShareLoggedInClientsThatGoWhenIdle) {
    constexpr int kFiles = 8;
    constexpr int kParallel = 3;
    std::vector<QByteArray> contents;
    for (int i = 0; i < kFiles; ++i) {
        contents.push_back(ftptest::RandomBytes(48 * 1024 + i * 1000, 40 + i));
        ASSERT_TRUE(iServer.PutFile(QStringLiteral("queue/f%1.bin").arg(i), contents.back()));
    }
    MORLU_START_PEER_OR_SKIP(iServer);

    // What the transfer queue does: rows start while fewer clients than the limit are busy,
    // and each ending row lets the next one start.
    std::vector<std::unique_ptr<TestRow>> rows;
    std::vector<std::unique_ptr<NFtpTask>> tasks;
    for (int i = 0; i < kFiles; ++i) {
        rows.push_back(std::make_unique<TestRow>());
        tasks.push_back(MakeTask(rows.back().get()));
    }
    size_t next = 0;
    int refused = 0;
    std::vector<std::unique_ptr<CFileInfoList>> lists;
    auto startAdded = [&] {
        while (next < tasks.size() && iPool.NumberOfActiveClients() < kParallel) {
            const QByteArray name = "f" + QByteArray::number(static_cast<int>(next)) + ".bin";
            lists.push_back(DownloadList("/queue", {{name, static_cast<uint64_t>(contents[next].size())}}));
            if (!tasks[next]->BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(lists.back().get())))
                ++refused;
            ++next;
        }
    };
    iDelegate.iOnFinished = [&](int, NFtpTask*) { QTimer::singleShot(0, [&] { startAdded(); }); };
    startAdded();
    ASSERT_TRUE(testutil::WaitFor([&] { return iDelegate.iFinished.size() == kFiles; }, 120s))
        << iDelegate.iFinished.size() << " ended";
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(iDelegate.iFinished, std::vector<int>(kFiles, FtpNoErr));
    for (int i = 0; i < kFiles; ++i)
        EXPECT_TRUE(Local(QStringLiteral("f%1.bin").arg(i)) == contents[i]) << i;

    // Three connections did the eight downloads, each logged in once.
    EXPECT_EQ(iPool.Count(), kParallel);
    EXPECT_EQ(iPool.NumberOfActiveClients(), 0);
    EXPECT_EQ(LogIns(), kParallel);
    for (const auto& client : iPool.Clients())
        EXPECT_EQ(client->iFtp()->iTlsOn, GetParam().security != Security::Plain);

    // Six idle minutes later, on the engine clock, the connections go, and with them their
    // clients. The clock goes on from its reading now.
    {
        testutil::FakeClock clock(EngineClock::Monotonic());
        double newest = 0;
        std::vector<std::weak_ptr<CThread>> objects;
        for (const auto& client : iPool.Clients()) {
            newest = std::max(newest, client->iReleaseTime().value_or(0));
            objects.push_back(client->iFtp()->weak_from_this());
        }
        clock.Advance(newest + 359 - clock.Now());
        iPool.CheckForUnusedClients();
        EXPECT_EQ(iPool.Count(), kParallel);
        clock.Advance(2);
        iPool.CheckForUnusedClients();
        EXPECT_EQ(iPool.Count(), 0);
        EXPECT_TRUE(testutil::WaitFor([&] {
            for (const auto& object : objects)
                if (!object.expired()) return false;
            return true;
        }));
    }

    // A new task logs in anew.
    ASSERT_TRUE(QFile::remove(iLocal.path() + QStringLiteral("/f0.bin")));
    auto again = MakeTask(rows[0].get());
    EXPECT_EQ(
        RunTask(*again, DownloadList("/queue", {{"f0.bin", static_cast<uint64_t>(contents[0].size())}})),
        FtpNoErr);
    EXPECT_EQ(LogIns(), kParallel + 1);
}

TEST_P(PoolVsftpdTest, QuestionsProgressAndTranscriptReachTheDelegate) {
    // Sent slowly enough for progress at its half-second pace.
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("1000000"));
    const QByteArray big = ftptest::RandomBytes(1024 * 1024, 7);
    const QByteArray unsized = ftptest::RandomBytes(1536 * 1024, 8);
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("files/big.bin"), big));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("files/unsized.bin"), unsized));
    MORLU_START_PEER_OR_SKIP(iServer);
    {
        QFile old(iLocal.path() + QStringLiteral("/big.bin"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older copy");
    }

    TestRow row;
    std::vector<RecordingTaskDelegate::Question> asked;
    iDelegate.iAnswer = [&](const RecordingTaskDelegate::Question& question) -> std::optional<int> {
        if (auto go = Announcements(question)) return go;
        asked.push_back(question);
        return question.code == FtpFileExistErr ? std::optional<int>(kAnswerYes) : std::nullopt;
    };
    auto task = MakeTask(&row);
    EXPECT_EQ(RunTask(*task, DownloadList("/files", {{"big.bin", static_cast<uint64_t>(big.size())}})),
              FtpNoErr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].code, FtpFileExistErr);
    EXPECT_NE(asked[0].buttons, 0);
    EXPECT_TRUE(Local(QStringLiteral("big.bin")) == big);
    const std::vector<unsigned> ids = iDelegate.ProgressIds();
    EXPECT_TRUE(std::find(ids.begin(), ids.end(), kMsgListProgress) != ids.end() ||
                std::find(ids.begin(), ids.end(), kMsgListProgressRate) != ids.end());
    EXPECT_FALSE(iDelegate.iStatus.empty());
    EXPECT_TRUE(iDelegate.TraceHas("RETR big.bin"));
    EXPECT_FALSE(iDelegate.TraceHas(iServer.Password().toUtf8()));

    // A quiet transfer (no size asked of the server) of a file whose size the queue does not
    // know reports its rate alone.
    iDelegate.iProgress.clear();
    EXPECT_EQ(RunTask(*task, DownloadList("/files", {{"unsized.bin", 0}}, 0x80000)), FtpNoErr);
    EXPECT_TRUE(Local(QStringLiteral("unsized.bin")) == unsized);
    const std::vector<unsigned> unsizedIds = iDelegate.ProgressIds();
    EXPECT_NE(std::find(unsizedIds.begin(), unsizedIds.end(), kMsgRateNoSize), unsizedIds.end());

    // A client in folder mode reports the bytes it moved instead.
    NClient::SetProtocolMaker(Site().iProtocol, [](const CServerInfo&) {
        auto client = CThread::Create<CFtpClient>();
        client->iInFolderMode = true;
        return client;
    });
    NClientManager folderPool;
    iDelegate.iPool = &folderPool;
    iDelegate.iProgress.clear();
    auto folderTask = MakeTask(&row);
    ASSERT_TRUE(QFile::remove(iLocal.path() + QStringLiteral("/big.bin")));
    EXPECT_EQ(RunTask(*folderTask, DownloadList("/files", {{"big.bin", static_cast<uint64_t>(big.size())}})),
              FtpNoErr);
    EXPECT_EQ(iDelegate.ProgressIds().back(), kMsgFolderBytes);
    qulonglong moved = 0;
    for (const auto& [id, payload] : iDelegate.iProgress) {
        if (id != kMsgFolderBytes || payload.size() != 8) continue;
        qulonglong bytes = 0;
        std::memcpy(&bytes, payload.constData(), sizeof bytes);
        moved += bytes;
    }
    EXPECT_EQ(moved, static_cast<qulonglong>(big.size()));
    folderTask.reset();
    iDelegate.iPool = &iPool;
}

TEST_P(PoolVsftpdTest, AnUnansweredQuestionStopsInsteadOfOverwriting) {
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("files/a.txt"), "the server's copy"));
    MORLU_START_PEER_OR_SKIP(iServer);
    {
        QFile old(iLocal.path() + QStringLiteral("/a.txt"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("mine");
    }
    TestRow row;
    auto task = MakeTask(&row);
    // Stopped before anything was fetched: the task ends as aborted.
    EXPECT_EQ(RunTask(*task, DownloadList("/files", {{"a.txt", 17}})), FtpAbortErr);
    EXPECT_EQ(Local(QStringLiteral("a.txt")), "mine");
    bool askedExists = false;
    for (const auto& question : iDelegate.iQuestions)
        askedExists = askedExists || question.code == FtpFileExistErr;
    EXPECT_TRUE(askedExists);
}

// The server sends slowly, so that the transfer is still under way when it is cut.
class SlowPoolVsftpdTest : public PoolVsftpdTest {
protected:
    void SetUp() override {
        PoolVsftpdTest::SetUp();
        iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("200000"));
        ASSERT_TRUE(
            iServer.PutFile(QStringLiteral("files/slow.bin"), ftptest::RandomBytes(4 * 1024 * 1024, 3)));
    }
    // Starts the slow download and waits for its first progress.
    void StartSlow(NFtpTask& task) {
        iList = DownloadList("/files", {{"slow.bin", 4 * 1024 * 1024}});
        ASSERT_TRUE(task.BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(iList.get())));
        ASSERT_TRUE(testutil::WaitFor([&] { return !iDelegate.iProgress.empty(); }, 30s));
    }
    std::unique_ptr<CFileInfoList> iList;
};

TEST_P(SlowPoolVsftpdTest, AnAbortEndsTheTaskWithFiftyFiveAndDropsItsConnection) {
    MORLU_START_PEER_OR_SKIP(iServer);
    TestRow row;
    auto task = MakeTask(&row);
    StartSlow(*task);
    EXPECT_EQ(iPool.NumberOfActiveClients(), 1);
    EXPECT_FALSE(task->AbortCurrentCommand());
    // Within moments, though the data keeps coming.
    ASSERT_TRUE(testutil::WaitFor([&] { return !iDelegate.iFinished.empty(); }, 5s));
    EXPECT_EQ(iDelegate.iFinished, std::vector<int>{FtpAbortErr});
    EXPECT_EQ(iPool.Count(), 0);
    EXPECT_TRUE(iDelegate.iTracedErrors.empty());
}

TEST_P(SlowPoolVsftpdTest, ALostConnectionEndsTheTaskAndTheRowWaitsNoMore) {
    MORLU_START_PEER_OR_SKIP(iServer);
    TestRow row;
    auto task = MakeTask(&row);
    StartSlow(*task);
    iServer.Stop();
    ASSERT_TRUE(testutil::WaitFor([&] { return !iDelegate.iFinished.empty(); }, 60s));
    const int code = iDelegate.iFinished.front();
    auto connectionLevel = [](int error) {
        return error == FtpSendErr || error == FtpRecvErr || error == FtpRecvDataErr || error == FtpClosedErr;
    };
    if (code == FtpAbortErr) {
        // The download asked whether to go on without the connection, and nobody said yes.
        bool asked = false;
        for (const auto& question : iDelegate.iQuestions)
            asked = asked || connectionLevel(question.code);
        EXPECT_TRUE(asked);
        EXPECT_TRUE(iDelegate.iTracedErrors.empty());
    } else {
        EXPECT_TRUE(connectionLevel(code)) << code;
        EXPECT_EQ(iDelegate.iTracedErrors, std::vector<int>{code});
    }
    // Either way the connection is not handed out again.
    EXPECT_EQ(iPool.Count(), 0);

    // The row queued again after its lost connection finds no connection to wait for: it is
    // told 8 and waits no more.
    row.setIConnClosed(true);
    EXPECT_FALSE(task->BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(iList.get())));
    EXPECT_EQ(iDelegate.iFinished.back(), FtpLogin5Err);
    EXPECT_FALSE(row.iConnClosed());
    EXPECT_EQ(iPool.Count(), 0);
}

const PeerCase kPeers[] = {
    {"Plain", Security::Plain}, {"Explicit", Security::Explicit}, {"Implicit", Security::Implicit}};

INSTANTIATE_TEST_SUITE_P(Vsftpd, PoolVsftpdTest, ::testing::ValuesIn(kPeers),
                         [](const auto& test) { return std::string(test.param.name); });
INSTANTIATE_TEST_SUITE_P(Vsftpd, SlowPoolVsftpdTest, ::testing::ValuesIn(kPeers),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
