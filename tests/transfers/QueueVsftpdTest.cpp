// The queue against vsftpd on loopback, over plain FTP and FTP with explicit TLS: a selection of
// files downloaded byte-identical within the parallel limit (the server's own log counts the
// transfers that overlap), existing targets overwritten after one answer "for all", folder trees
// down and up, a transfer whose connection the server cuts retried once until it is complete,
// and rows stopped while they wait or run, then started again.
#include "engine/core/FtpError.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TransferTestData.h"
#include "tests/support/VsftpdServer.h"
#include "tests/transfers/QueueTestKit.h"
#include "common/alerts/NQuestion.h"
#include "transfers/queue/NQuestionOW.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>
#include <map>

namespace {

using namespace transfertest;
using testpeers::VsftpdServer;
using testutil::RandomBytes;

enum class Security { Plain, Explicit };

pid_t ParentOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    // "pid (name) state ppid ...": the name may hold blanks, the last ')' ends it.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? static_cast<pid_t>(fields[1].toInt()) : 0;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
        if (number && ParentOf(pid) == parent) children.push_back(pid);
    }
    return children;
}

// Every item below `root`, hidden ones too, by relative path: a file's bytes, or "<folder>".
std::map<QString, QByteArray> Everything(const QString& root) {
    std::map<QString, QByteArray> items;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        items[QDir(root).relativeFilePath(path)] =
            QFileInfo(path).isDir() ? QByteArray("<folder>")
                                    : (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unread>"));
    }
    return items;
}

std::string Describe(const std::map<QString, QByteArray>& items) {
    std::string text;
    for (const auto& [path, bytes] : items) text += path.toStdString() + "=" + bytes.toStdString() + " ";
    return text;
}

class QueueVsftpdTest : public UiTest, public ::testing::WithParamInterface<Security> {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(iLocal.isValid());
        testpeers::TestCertificates::Get().TrustInThisProcess();
        CUserAnswers::Global().ClearAll();
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
        UserDefaults::Standard().SetValue(QStringLiteral("mtmGroupItems"), true);
        UserDefaults::Standard().SetValue(QStringLiteral("mtmDontGroupBig"), true);
        UserDefaults::Standard().SetValue(QStringLiteral("mtmGroupSize"), 1);
        iServer.SetOption(QStringLiteral("log_ftp_protocol"), QStringLiteral("YES"));
        iMTM = std::make_unique<NMTM>();
        iMTM->Init();
    }
    void TearDown() override {
        iMTM.reset();
        CUserAnswers::Global().ClearAll();
        UiTest::TearDown();
    }

    CServerInfo PeerSite() const {
        CServerInfo site;
        site.iAddr = XString(("localhost:" + QByteArray::number(iServer.Port())).constData());
        site.iUser = XString(iServer.User().toUtf8().constData());
        site.iPass = XString(iServer.Password().toUtf8().constData());
        site.iProtocol = GetParam() == Security::Plain ? 0 : 2;
        return site;
    }

    NMTMRow::Array Download(const char* remote, const std::vector<Item>& items) {
        auto list = RequestList(remote, iLocal.path(), items);
        const CServerInfo site = PeerSite();
        const auto rows = iMTM->AddTasks(NMTMRow::kDownload, list.get(), &site, QString::fromUtf8(remote),
                                         iLocal.path(), nullptr);
        if (!rows) return {};
        iMTM->StartAddedTasks(*rows);
        return *rows;
    }

    QByteArray Local(const QString& name) const {
        QFile file(iLocal.path() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QString Log() const {
        QFile log(iServer.Dir() + QStringLiteral("/vsftpd.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    int MostTransfersAtOnce() const { return testutil::MostTransfersAtOnce(Log()); }
    int SessionsThatTransferred() const { return testutil::SessionsThatTransferred(Log()); }

    // Counts the queue's sheets in `sheets`, answering each question about an existing item as a
    // user does: "apply to all", Replace.
    void CountSheetsReplacingAll(int& sheets) {
        QObject::connect(iMTM.get(), &NMTM::QuestionShown, iMTM.get(), [&sheets](QObject* sheet, NMTMRow*) {
            ++sheets;
            ReplaceForAll(sheet);
        });
    }

    int Count(const QString& what) const { return static_cast<int>(Log().count(what)); }

    VsftpdServer iServer{VsftpdServer::Tls::Explicit};
    QTemporaryDir iLocal;
    std::unique_ptr<NMTM> iMTM;
};

TEST_P(QueueVsftpdTest, ASelectionComesDownWholeWithinTheLimit_AndExistingFilesAreReplacedAfterOneAnswer) {
    // Each transfer takes a moment, so that those allowed to run together do.
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("4000000"));
    std::vector<Item> items;
    std::map<QString, QByteArray> contents;
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("small%1.txt").arg(i);
        contents[name] = RandomBytes(2000 + i * 517, i + 1);
    }
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("large%1.bin").arg(i);
        contents[name] = RandomBytes(1100000 + i * 7919, 100 + i);
    }
    for (const auto& [name, bytes] : contents) {
        ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/") + name, bytes));
        items.push_back({name.toUtf8(), static_cast<uint64_t>(bytes.size())});
    }
    MORLU_START_PEER_OR_SKIP(iServer);
    // Three targets exist already, with other contents.
    for (const char* name : {"small3.txt", "small17.txt", "large2.bin"}) {
        QFile file(iLocal.path() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old contents");
    }
    int sheets = 0;
    CountSheetsReplacingAll(sheets);
    iMTM->SetMaxNumberOfTasks(3);
    const NMTMRow::Array rows = Download("/pub", items);
    ASSERT_EQ(rows.size(), 6u + 4u);
    const NMTMRow::Ptr parent = iMTM->iNodes().front();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return parent->State() >= NMTMRow::kFinished && parent->State() != NMTMRow::kCancelling; },
        60000))
        << parent->State();
    EXPECT_EQ(parent->State(), NMTMRow::kFinished);
    for (const auto& [name, bytes] : contents)
        EXPECT_TRUE(Local(name) == bytes) << name.toStdString();
    EXPECT_EQ(sheets, 1);
    const int most = MostTransfersAtOnce();
    EXPECT_LE(most, 3);
    EXPECT_GE(SessionsThatTransferred(), 2);
}

TEST_P(QueueVsftpdTest, ATransferWhoseConnectionIsCutIsRetriedOnceAndEndsComplete) {
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("150000"));
    const QByteArray bytes = RandomBytes(450000, 7);
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/cut.bin"), bytes));
    MORLU_START_PEER_OR_SKIP(iServer);
    const NMTMRow::Array rows = Download("/pub", {{"cut.bin", static_cast<uint64_t>(bytes.size())}});
    ASSERT_EQ(rows.size(), 1u);
    const NMTMRow::Ptr row = rows.front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->iCurrentSize > 0; }, 20000));
    // The server's process of this session goes away in the middle of the transfer.
    static const QRegularExpression retr(QStringLiteral(R"(\[pid (\d+)\].*"RETR )"));
    QString pid;
    for (auto it = retr.globalMatch(Log()); it.hasNext();)
        pid = it.next().captured(1);
    ASSERT_FALSE(pid.isEmpty());
    // Every process of the session: the one that logs, its privileged parent and, over TLS, the
    // parent's other child that holds the encrypted control connection.
    const pid_t session = ParentOf(pid.toInt());
    ASSERT_GT(session, 1);
    ASSERT_NE(session, iServer.Pid());
    // All of them are held first: a process that outlived another would tell the client
    // ("500 OOPS: child died") instead of just going away.
    std::vector<pid_t> processes = ChildrenOf(session);
    processes.push_back(session);
    for (const pid_t process : processes)
        ASSERT_EQ(::kill(process, SIGSTOP), 0);
    for (const pid_t process : processes)
        ::kill(process, SIGKILL);
    // The retry finds the part that came down: the user resumes it.
    int questions = 0;
    QObject::connect(iMTM.get(), &NMTM::QuestionShown, iMTM.get(), [&](QObject* sheet, NMTMRow*) {
        ++questions;
        if (auto* question = qobject_cast<NQuestionOW*>(sheet))
            QMetaObject::invokeMethod(
                question, [question] { question->iResumeBt->click(); }, Qt::QueuedConnection);
    });
    const bool ended = QTest::qWaitFor(
        [&] { return row->State() == NMTMRow::kFinished || row->State() == NMTMRow::kError; }, 30000);
    ASSERT_TRUE(ended) << row->State() << row->TraceText().toStdString();
    EXPECT_EQ(row->State(), NMTMRow::kFinished) << row->TraceText().toStdString();
    EXPECT_TRUE(Local(QStringLiteral("cut.bin")) == bytes);
    EXPECT_EQ(Count(QStringLiteral("\"RETR cut.bin\"")), 2);
    EXPECT_EQ(questions, 1);
}

TEST_P(QueueVsftpdTest, StoppedRowsEndAborted_AndARunningOneStartedAgainResumesToTheWholeFile) {
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("200000"));
    const QByteArray slow = RandomBytes(500000, 11);
    const QByteArray other = RandomBytes(5000, 12);
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/slow.bin"), slow));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/other.bin"), other));
    MORLU_START_PEER_OR_SKIP(iServer);
    iMTM->SetMaxNumberOfTasks(1);
    const NMTMRow::Array first = Download("/pub", {{"slow.bin", static_cast<uint64_t>(slow.size())}});
    const NMTMRow::Array second = Download("/pub", {{"other.bin", static_cast<uint64_t>(other.size())}});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    const NMTMRow::Ptr running = first.front();
    const NMTMRow::Ptr waiting = second.front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running->iCurrentSize > 0; }, 20000));
    ASSERT_EQ(waiting->State(), NMTMRow::kWaiting);

    // A waiting row stops at once and never reaches the server.
    waiting->MTMRowStop();
    EXPECT_EQ(waiting->State(), NMTMRow::kAborted);
    // A running row is cancelled, then ends aborted with what came kept and no finish shown.
    running->MTMRowStop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running->State() == NMTMRow::kAborted; }, 5000))
        << running->State();
    QTest::qWait(100);
    EXPECT_EQ(running->State(), NMTMRow::kAborted);
    EXPECT_EQ(waiting->State(), NMTMRow::kAborted);
    EXPECT_EQ(Count(QStringLiteral("\"RETR other.bin\"")), 0);
    const QByteArray part = Local(QStringLiteral("slow.bin"));
    EXPECT_LT(part.size(), slow.size());
    EXPECT_TRUE(slow.startsWith(part));

    // Started again, the stopped row finds its part and resumes it to the whole file.
    int questions = 0;
    QObject::connect(iMTM.get(), &NMTM::QuestionShown, iMTM.get(), [&](QObject* sheet, NMTMRow*) {
        ++questions;
        if (auto* question = qobject_cast<NQuestionOW*>(sheet))
            QMetaObject::invokeMethod(
                question, [question] { question->iResumeBt->click(); }, Qt::QueuedConnection);
    });
    running->MTMRowRefresh();
    waiting->MTMRowRefresh();
    for (const NMTMRow::Ptr& row : {running, waiting})
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return row->State() == NMTMRow::kFinished || row->State() == NMTMRow::kError; }, 30000));
    EXPECT_EQ(running->State(), NMTMRow::kFinished) << running->TraceText().toStdString();
    EXPECT_EQ(waiting->State(), NMTMRow::kFinished) << waiting->TraceText().toStdString();
    EXPECT_TRUE(Local(QStringLiteral("slow.bin")) == slow);
    EXPECT_TRUE(Local(QStringLiteral("other.bin")) == other);
    EXPECT_EQ(questions, 1);
    EXPECT_GE(Count(QStringLiteral("\"REST ")), 1);
}

// A tree of folders on one side, as path -> contents.
using Tree = testutil::FileTree;

Tree MakeTree(int folders, int filesPerFolder, unsigned seed) {
    Tree tree = testutil::MakeFileTree(QStringLiteral("tree"), folders, filesPerFolder, seed, 300, 4000);
    tree[QStringLiteral("tree/top.txt")] = RandomBytes(70000, seed + 99);
    return tree;
}

TEST_P(QueueVsftpdTest, AFolderTreeComesDownWhole_AndExistingFilesAreReplacedAfterOneAnswer) {
    // Even a small file takes a moment, so that the tasks allowed to run together overlap.
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("100000"));
    const Tree tree = MakeTree(6, 50, 1);
    for (const auto& [path, bytes] : tree)
        ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/") + path, bytes));
    ASSERT_TRUE(iServer.MakeFolder(QStringLiteral("pub/tree/empty")));
    MORLU_START_PEER_OR_SKIP(iServer);
    for (const char* stale : {"tree/d0/f3.dat", "tree/d1/inner/f7.dat"}) {
        QDir().mkpath(QFileInfo(iLocal.path() + QLatin1Char('/') + QLatin1String(stale)).absolutePath());
        QFile file(iLocal.path() + QLatin1Char('/') + QLatin1String(stale));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("stale");
    }
    int sheets = 0;
    CountSheetsReplacingAll(sheets);
    iMTM->SetMaxNumberOfTasks(3);
    const NMTMRow::Array rows = Download("/pub", {{"tree", 0, true}});
    ASSERT_EQ(rows.size(), 1u);
    const NMTMRow::Ptr folder = rows.front();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return folder->State() == NMTMRow::kFinished || folder->State() == NMTMRow::kError; }, 90000))
        << folder->State();
    EXPECT_EQ(folder->State(), NMTMRow::kFinished) << folder->TraceText().toStdString();
    for (const auto& [path, bytes] : tree)
        EXPECT_TRUE(Local(path) == bytes) << path.toStdString();
    EXPECT_TRUE(QFileInfo(iLocal.path() + QStringLiteral("/tree/empty")).isDir());
    EXPECT_LE(sheets, 1);
    const int most = MostTransfersAtOnce();
    EXPECT_LE(most, 3);
    EXPECT_GE(SessionsThatTransferred(), 2);
}

// A local folder in the way of a downloaded one waits under a hidden name while the folder's
// items come as rows of their own: it goes once they all came, and comes back, with the new
// folder gone, when one of them failed or the user stopped the folder.
TEST_P(QueueVsftpdTest, AFolderInTheWayGoesOnceTheNewOneCameWhole_AndComesBackWhenAnItemFailedOrItStopped) {
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("200000"));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/slow/big.bin"), RandomBytes(2000000, 5)));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/tree/a.txt"), "a"));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/tree/sub/b.txt"), "b"));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/bad/a.txt"), "a"));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/bad/locked.txt"), "locked"));
    ASSERT_EQ(::chmod(QFile::encodeName(iServer.HomeDir() + QStringLiteral("/pub/bad/locked.txt")).constData(), 0),
              0);
    MORLU_START_PEER_OR_SKIP(iServer);
    for (const char* mine : {"tree/mine.txt", "bad/mine.txt", "slow/mine.txt"}) {
        QDir().mkpath(QFileInfo(iLocal.path() + QLatin1Char('/') + QLatin1String(mine)).absolutePath());
        QFile file(iLocal.path() + QLatin1Char('/') + QLatin1String(mine));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own");
    }
    int sheets = 0;
    CountSheetsReplacingAll(sheets);
    // The refused file's question is answered as a user goes on: Yes.
    int refusals = 0;
    QObject::connect(iMTM.get(), &NMTM::QuestionShown, iMTM.get(), [&refusals](QObject* sheet, NMTMRow*) {
        auto* question = qobject_cast<NQuestion*>(sheet);
        if (!question || !question->ButtonForAnswer(NQuestion::kYes)) return;
        ++refusals;
        QMetaObject::invokeMethod(
            question, [question] { question->ButtonForAnswer(NQuestion::kYes)->click(); }, Qt::QueuedConnection);
    });
    iMTM->SetMaxNumberOfTasks(2);
    const auto ended = [](const NMTMRow::Ptr& row) {
        return row->State() == NMTMRow::kFinished || row->State() == NMTMRow::kError ||
               row->State() == NMTMRow::kAborted || row->State() == NMTMRow::kSkipped;
    };
    // The hidden items go on a thread of their own, a moment after the row ended.
    const auto treeBecomes = [&](const std::map<QString, QByteArray>& expected) {
        return QTest::qWaitFor([&] { return Everything(iLocal.path()) == expected; }, 10000);
    };

    const NMTMRow::Array tree = Download("/pub", {{"tree", 0, true}});
    ASSERT_EQ(tree.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended(tree.front()); }, 60000)) << tree.front()->State();
    EXPECT_EQ(tree.front()->State(), NMTMRow::kFinished) << tree.front()->TraceText().toStdString();
    // Each folder the user had: "tree" replaced, the others still to come.
    const std::map<QString, QByteArray> expected = {
        {QStringLiteral("bad"), "<folder>"},      {QStringLiteral("bad/mine.txt"), "the user's own"},
        {QStringLiteral("slow"), "<folder>"},     {QStringLiteral("slow/mine.txt"), "the user's own"},
        {QStringLiteral("tree"), "<folder>"},     {QStringLiteral("tree/a.txt"), "a"},
        {QStringLiteral("tree/sub"), "<folder>"}, {QStringLiteral("tree/sub/b.txt"), "b"}};
    EXPECT_TRUE(treeBecomes(expected)) << Describe(Everything(iLocal.path()));

    const NMTMRow::Array bad = Download("/pub", {{"bad", 0, true}});
    ASSERT_EQ(bad.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended(bad.front()); }, 60000)) << bad.front()->State();
    EXPECT_EQ(bad.front()->State(), NMTMRow::kError) << bad.front()->TraceText().toStdString();
    // "bad" is the user's own again, and no new or hidden item is left.
    EXPECT_TRUE(treeBecomes(expected)) << Describe(Everything(iLocal.path()));

    // Stopped while its file comes: the folder row ends aborted and "slow" is the user's again.
    const NMTMRow::Array slow = Download("/pub", {{"slow", 0, true}});
    ASSERT_EQ(slow.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo(iLocal.path() + QStringLiteral("/slow/big.bin")).size() > 0; }, 30000));
    slow.front()->MTMRowStop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended(slow.front()); }, 30000)) << slow.front()->State();
    EXPECT_EQ(slow.front()->State(), NMTMRow::kAborted);
    EXPECT_TRUE(treeBecomes(expected)) << Describe(Everything(iLocal.path()));
    // A question for each folder in the way, and one for the refused file.
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(sheets, 4);
}

TEST_P(QueueVsftpdTest, AFolderTreeAndFilesGoUpWhole_AndExistingFilesAreReplacedAfterOneAnswer) {
    // Even a small file takes a moment, so that the tasks allowed to run together overlap.
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("100000"));
    ASSERT_TRUE(iServer.MakeFolder(QStringLiteral("up")));
    // Older copies wait on the server, one inside the tree and one beside it.
    for (const char* stale : {"up/tree/d1/inner/f5.dat", "up/loose.bin"})
        ASSERT_TRUE(iServer.PutFile(QString::fromLatin1(stale), "stale"));
    MORLU_START_PEER_OR_SKIP(iServer);
    int sheets = 0;
    CountSheetsReplacingAll(sheets);
    const Tree tree = MakeTree(4, 40, 2);
    for (const auto& [path, bytes] : tree) {
        QDir().mkpath(QFileInfo(iLocal.path() + QLatin1Char('/') + path).absolutePath());
        QFile file(iLocal.path() + QLatin1Char('/') + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const QByteArray loose = RandomBytes(123456, 42);
    {
        QFile file(iLocal.path() + QStringLiteral("/loose.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(loose);
    }
    auto list = std::make_unique<CFileInfoList>();
    FileInfoClass* header = list->AddNew();
    header->iName = XString("/up");
    header->iSize = 2;
    // As the window's upload hands it over: the name is the destination folder.
    header->iAttributes = kFileFolder | kFileOwnFolderPath;
    const auto add = [&](const QString& name, bool folder, qint64 size) {
        FileInfoClass* entry = list->AddNew();
        entry->SetPathCFString(iLocal.path() + QLatin1Char('/') + name);
        entry->iDisplayName.AssignCFString(name);
        entry->iSize = static_cast<uint64_t>(size);
        entry->iAttributes = folder ? uint32_t(kFileFolder) : 0u;
    };
    add(QStringLiteral("tree"), true, 0);
    add(QStringLiteral("loose.bin"), false, loose.size());
    iMTM->SetMaxNumberOfTasks(3);
    const CServerInfo site = PeerSite();
    const auto rows =
        iMTM->AddTasks(NMTMRow::kUpload, list.get(), &site, QStringLiteral("/up"), iLocal.path(), nullptr);
    ASSERT_TRUE(rows && rows->size() == 2);
    iMTM->StartAddedTasks(*rows);
    const NMTMRow::Ptr parent = iMTM->iNodes().front();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return parent->State() >= NMTMRow::kFinished && parent->State() != NMTMRow::kCancelling; },
        90000));
    EXPECT_EQ(parent->State(), NMTMRow::kFinished);
    const auto remote = [&](const QString& path) {
        QFile file(iServer.HomeDir() + QStringLiteral("/up/") + path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    for (const auto& [path, bytes] : tree)
        EXPECT_TRUE(remote(path) == bytes) << path.toStdString();
    EXPECT_TRUE(remote(QStringLiteral("loose.bin")) == loose);
    EXPECT_EQ(sheets, 1);
    const int most = MostTransfersAtOnce();
    EXPECT_LE(most, 3);
    EXPECT_GE(SessionsThatTransferred(), 2);
}

TEST_P(QueueVsftpdTest, DeletingAFolderTakesItsContentsAndThenTheFolder) {
    const Tree tree = MakeTree(3, 5, 3);
    for (const auto& [path, bytes] : tree)
        ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/") + path, bytes));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/keep.txt"), "stays"));
    MORLU_START_PEER_OR_SKIP(iServer);
    auto list = RequestList("/pub", QString(), {{"tree", 0, true}});
    const CServerInfo site = PeerSite();
    const auto rows =
        iMTM->AddTasks(NMTMRow::kDelete, list.get(), &site, QStringLiteral("/pub"), QString(), nullptr);
    ASSERT_TRUE(rows && rows->size() == 1);
    iMTM->StartAddedTasks(*rows);
    const NMTMRow::Ptr folder = rows->front();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return folder->State() == NMTMRow::kFinished || folder->State() == NMTMRow::kError; }, 60000))
        << folder->State();
    EXPECT_EQ(folder->State(), NMTMRow::kFinished) << folder->TraceText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(iServer.HomeDir() + QStringLiteral("/pub/tree")));
    EXPECT_TRUE(QFileInfo::exists(iServer.HomeDir() + QStringLiteral("/pub/keep.txt")));
}

INSTANTIATE_TEST_SUITE_P(Vsftpd, QueueVsftpdTest, ::testing::Values(Security::Plain, Security::Explicit),
                         [](const auto& test) {
                             return test.param == Security::Plain ? "Plain" : "Explicit";
                         });

} // namespace
