// Transfers chosen in the browser window go through the transfer queue, against vsftpd on
// loopback over plain FTP and explicit TLS: a selection of files with a folder tree comes down
// through the copy sheet and goes up through the upload command, byte-identical, no more at once
// than the parallel limit (counted in the server's log), existing targets replaced after one
// answer "for all"; a second request while one is being built is refused; a remote delete of a
// folder runs as a queued delete. The list filtering of the hand-off is checked on its own.
#include "common/prefs/NPrefs.h"
#include "engine/records/CUserAnswers.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TransferTestData.h"
#include "tests/support/VsftpdServer.h"
#include "tests/transfers/TransferTestKit.h"
#include "tests/window/WindowTestKit.h"
#include "transfers/NMTM.h"
#include "transfers/queue/NQuestionOW.h"
#include "transfers/window/NCopyMoveWindow.h"
#include "transfers/window/NMTMRowsModel.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

using testpeers::TestCertificates;
using testpeers::VsftpdServer;
using windowtest::WindowTest;

namespace {

enum class Security { Plain, Explicit };
using testutil::FileTree;
using testutil::MostTransfersAtOnce;
using testutil::SessionsThatTransferred;
using testutil::RandomBytes;

// A tree of `folders` folders (every second one with an inner folder) below `root`.
FileTree MakeTree(const QString& root, int folders, int files, unsigned seed) {
    return testutil::MakeFileTree(root, folders, files, seed, 200, 3000);
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class TransferHandOffTest : public WindowTest, public ::testing::WithParamInterface<Security> {
protected:
    void SetUp() override {
        ASSERT_TRUE(iLocal.isValid());
        TestCertificates::Get().TrustInThisProcess();
        CUserAnswers::Global().ClearAll();
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
        UserDefaults::Standard().SetValue(QStringLiteral("mtmGroupItems"), true);
        UserDefaults::Standard().SetValue(QStringLiteral("mtmGroupSize"), 1);
        iServer.SetOption(QStringLiteral("log_ftp_protocol"), QStringLiteral("YES"));
    }
    void TearDown() override {
        CUserAnswers::Global().ClearAll();
        WindowTest::TearDown();
    }

    // The right pane logged in and showing the server's home, the left one the local folder.
    void Connect(const QStringList& rows) {
        OpenWindow();
        ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(iServer.Port()), iServer.User(),
                                 iServer.Password(), GetParam() == Security::Plain ? 0 : 2));
        ASSERT_TRUE(WaitRemote(Right(), "/", rows)) << Shown(Right()).join(",").toStdString();
        iDocument->SwitchToVisitedLocalFolder(iLocal.path(), Left());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->iCurrentPathString() == iLocal.path(); }, 5000));
        NMTM* mtm = NMTM::Shared();
        ASSERT_NE(mtm, nullptr);
        // Every overwrite question is answered as a user does: "apply to all", Replace.
        QObject::connect(mtm, &NMTM::QuestionShown, mtm, [this](QObject* sheet, NMTMRow* row) {
            ++iSheets;
            iAsked << QStringLiteral("%1 %2").arg(QString::fromLatin1(sheet->metaObject()->className()),
                                                  row ? row->pName : QString());
            transfertest::ReplaceForAll(sheet);
        });
    }

    QString Log() const { return QString::fromUtf8(ReadFile(iServer.Dir() + QStringLiteral("/vsftpd.log"))); }

    VsftpdServer iServer{VsftpdServer::Tls::Explicit};
    QTemporaryDir iLocal;
    int iSheets = 0;
    QStringList iAsked;
};

TEST_P(TransferHandOffTest, FilesAndATreeGoDownAndUpThroughTheQueueWithinTheLimit) {
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("3000000"));
    FileTree down = MakeTree(QStringLiteral("tree"), 5, 40, 1);
    for (int i = 0; i < 12; ++i)
        down[QStringLiteral("file%1.bin").arg(i)] = RandomBytes(5000 + i * 40000, 500 + i);
    for (const auto& [path, bytes] : down)
        ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/") + path, bytes));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/skipped.txt"), "not chosen"));
    ASSERT_TRUE(iServer.MakeFolder(QStringLiteral("up")));
    // Older copies on the server, one beside the uploaded files and one inside the tree.
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("up/loose3.bin"), "stale"));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("up/src/d1/inner/f4.dat"), "stale"));
    MORLU_START_PEER_OR_SKIP(iServer);
    // Older copies here too.
    ASSERT_TRUE(WriteFile(iLocal.path() + QStringLiteral("/file2.bin"), "stale"));
    ASSERT_TRUE(WriteFile(iLocal.path() + QStringLiteral("/tree/d3/inner/f9.dat"), "stale"));
    ASSERT_NO_FATAL_FAILURE(Connect({"pub", "up"}));
    NMTM::Shared()->SetMaxNumberOfTasks(3);
    NFileBrowser* remote = Right();

    // Down: the files and the tree chosen in the remote pane, copied with the copy sheet into the
    // local pane's folder.
    DoubleClickRow(remote, "pub");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(remote) && remote->RemotePath() == "/pub"; }, 10000));
    QStringList chosen = {"tree"};
    for (int i = 0; i < 12; ++i)
        chosen << QStringLiteral("file%1.bin").arg(i);
    ASSERT_NO_FATAL_FAILURE(SelectRows(remote, chosen));
    ASSERT_TRUE(Command("CopyCommand:", 21));
    auto* copy = qobject_cast<NCopyMoveWindow*>(Sheet(QStringLiteral("CopyMove")));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->PathField()->text(), iLocal.path());
    EXPECT_FALSE(copy->iMove());
    QPushButton* ok = nullptr;
    for (QPushButton* button : copy->findChildren<QPushButton*>())
        if (button->text() == Localization::Text("BtnOK")) ok = button;
    ASSERT_NE(ok, nullptr);
    uitest::Click(ok);
    NMTMRow::Ptr request;
    ASSERT_TRUE(WaitQueue(&request));
    EXPECT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();
    EXPECT_EQ(request->iKind, NMTMRow::kDownload);
    for (const auto& [path, bytes] : down)
        EXPECT_TRUE(ReadFile(iLocal.path() + QLatin1Char('/') + path) == bytes) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(iLocal.path() + QStringLiteral("/skipped.txt")));
    EXPECT_EQ(iSheets, 1) << iAsked.join("; ").toStdString();
    int most = MostTransfersAtOnce(Log());
    EXPECT_LE(most, 3);
    EXPECT_GE(SessionsThatTransferred(Log()), 2);

    // Up: a local tree and loose files chosen in the local pane, sent by the upload command into
    // the folder the remote pane shows.
    FileTree up = MakeTree(QStringLiteral("src"), 4, 40, 7);
    for (int i = 0; i < 6; ++i)
        up[QStringLiteral("loose%1.bin").arg(i)] = RandomBytes(3000 + i * 50000, 900 + i);
    QTemporaryDir source;
    for (const auto& [path, bytes] : up)
        ASSERT_TRUE(WriteFile(source.path() + QLatin1Char('/') + path, bytes));
    Focus(remote);
    ASSERT_TRUE(Command("GoToFolder:", 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(remote) && Shown(remote).contains("up"); }, 10000));
    DoubleClickRow(remote, "up");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(remote) && remote->RemotePath() == "/up"; }, 10000));
    iDocument->SwitchToVisitedLocalFolder(source.path(), Left());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Left()->iCurrentPathString() == source.path() && Shown(Left()).contains("src"); },
        5000));
    QStringList local = {"src"};
    for (int i = 0; i < 6; ++i)
        local << QStringLiteral("loose%1.bin").arg(i);
    ASSERT_NO_FATAL_FAILURE(SelectRows(Left(), local));
    iSheets = 0;
    iAsked.clear();
    const qsizetype uploadLog = Log().size();
    ASSERT_TRUE(Command("UploadDownload:"));
    // While its list is being built, the window takes no second request.
    EXPECT_FALSE(iDocument->CopyLocalFilesToRemoteFromArray({source.path() + QStringLiteral("/loose0.bin")},
                                                            nullptr, remote, false));
    // And says so; the user puts the notice away.
    QAbstractButton* understood = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QDialog* sheet : uitest::SheetsOn(iWindow))
                for (QLabel* label : sheet->findChildren<QLabel*>())
                    if (label->text().endsWith(Localization::Text("HandOffBusy")))
                        understood = sheet->findChild<QPushButton*>();
            return understood != nullptr;
        },
        5000));
    uitest::Click(understood);
    ASSERT_TRUE(WaitQueue(&request));
    EXPECT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();
    EXPECT_EQ(request->iKind, NMTMRow::kUpload);
    for (const auto& [path, bytes] : up)
        EXPECT_TRUE(ReadFile(iServer.HomeDir() + QStringLiteral("/up/") + path) == bytes)
            << path.toStdString();
    EXPECT_EQ(iSheets, 1) << iAsked.join("; ").toStdString();
    most = MostTransfersAtOnce(Log().mid(uploadLog));
    EXPECT_LE(most, 3);
    EXPECT_GE(SessionsThatTransferred(Log().mid(uploadLog)), 2);
    // The remote pane lists what came.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Shown(remote).contains("src") && Shown(remote).contains("loose5.bin"); }, 10000))
        << Shown(remote).join(",").toStdString();
}

TEST_P(TransferHandOffTest, ARemoteFolderDeletedFromTheWindowGoesThroughTheQueue) {
    for (const auto& [path, bytes] : MakeTree(QStringLiteral("gone"), 3, 6, 3))
        ASSERT_TRUE(iServer.PutFile(path, bytes));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("also.txt"), "also"));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("keep.txt"), "stays"));
    MORLU_START_PEER_OR_SKIP(iServer);
    ASSERT_NO_FATAL_FAILURE(Connect({"gone", "also.txt", "keep.txt"}));
    NFileBrowser* pane = Right();
    ASSERT_NO_FATAL_FAILURE(SelectRows(pane, {"gone", "also.txt"}));
    const size_t from = iFinished.size();
    ASSERT_TRUE(Command("DeleteItem:"));
    QDialog* sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text().remove('&') == Localization::Text("MBtnDele")) confirm = b;
    ASSERT_NE(confirm, nullptr);
    uitest::Click(confirm);
    NMTMRow::Ptr request;
    ASSERT_TRUE(WaitQueue(&request, 30000));
    EXPECT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();
    EXPECT_EQ(request->iKind, NMTMRow::kDelete);
    EXPECT_FALSE(QFileInfo::exists(iServer.HomeDir() + QStringLiteral("/gone")));
    EXPECT_FALSE(QFileInfo::exists(iServer.HomeDir() + QStringLiteral("/also.txt")));
    EXPECT_TRUE(QFileInfo::exists(iServer.HomeDir() + QStringLiteral("/keep.txt")));
    // The window's transfer drawer lists the queue itself.
    auto* drawerList = iWindow->findChild<QTreeView*>(QStringLiteral("TasksList"));
    ASSERT_NE(drawerList, nullptr);
    auto* drawerModel = qobject_cast<NMTMRowsModel*>(drawerList->model());
    ASSERT_NE(drawerModel, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return drawerModel->IndexOf(request.get()).isValid(); }, 5000));
    // The pane's own connection deleted nothing, and it shows the folder as it is now.
    for (int command : FinishedSince(from, pane))
        EXPECT_NE(command, YNMR_CMD_DELETE);
    EXPECT_TRUE(WaitRemote(pane, "/", {"keep.txt"}));
}

TEST_P(TransferHandOffTest, TheDownloadCommandConfirmsTheDefaultFolderUntilTheUserSaysNotAgain) {
    // A binary name: the default transfer mode sends text files as text.
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("a.bin"), RandomBytes(70000, 11)));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("b.txt"), "b"));
    MORLU_START_PEER_OR_SKIP(iServer);
    ASSERT_NO_FATAL_FAILURE(Connect({"a.bin", "b.txt"}));
    QTemporaryDir downloads;
    ASSERT_NE(NPrefs::Shared(), nullptr);
    NPrefs::Shared()->SetDefDownPath(downloads.path());
    UserDefaults::Standard().SetValue(QStringLiteral("askForDownFolder"), false);
    UserDefaults::Standard().SetValue(QStringLiteral("dontWarnDefDown"), false);
    ASSERT_NO_FATAL_FAILURE(SelectRows(Right(), {"a.bin"}));
    ASSERT_TRUE(Command("UploadDownload:"));
    auto* box = qobject_cast<QMessageBox*>(Sheet(QStringLiteral("DownDefDown")));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(downloads.path())) << box->informativeText().toStdString();
    // Cancelled with the box ticked: nothing comes, and the box is remembered all the same.
    box->checkBox()->setChecked(true);
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::RejectRole) cancel = button;
    ASSERT_NE(cancel, nullptr);
    uitest::Click(cancel);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return UserDefaults::Standard().Bool(QStringLiteral("dontWarnDefDown")); }, 3000));
    QTest::qWait(200);
    EXPECT_TRUE(QDir(downloads.path()).isEmpty());
    // Now the command downloads at once.
    ASSERT_NO_FATAL_FAILURE(SelectRows(Right(), {"a.bin"}));
    ASSERT_TRUE(Command("UploadDownload:"));
    NMTMRow::Ptr request;
    ASSERT_TRUE(WaitQueue(&request, 30000));
    EXPECT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();
    EXPECT_TRUE(ReadFile(downloads.path() + QStringLiteral("/a.bin")) == RandomBytes(70000, 11));
    EXPECT_FALSE(QFileInfo::exists(downloads.path() + QStringLiteral("/b.txt")));
    EXPECT_TRUE(Sheet(QStringLiteral("DownDefDown"), 200) == nullptr);
}

INSTANTIATE_TEST_SUITE_P(Vsftpd, TransferHandOffTest, ::testing::Values(Security::Plain, Security::Explicit),
                         [](const auto& test) {
                             return test.param == Security::Plain ? "Plain" : "Explicit";
                         });

// Items inside an item named earlier go with it; an item named before its folder stays.
TEST(TransferHandOffFilter, LaterItemsInsideAnEarlierOneAreDropped) {
    struct Case {
        QStringList given;
        QStringList kept;
    };
    const Case cases[] = {
        {{}, {}},
        {{"/a/f.txt", "/a"}, {"/a/f.txt", "/a"}},
        {{"/a", "/a/f.txt"}, {"/a"}},
        {{"/a", "/ab", "/a/b/c", "/ab/x"}, {"/a", "/ab"}},
        {{"/x/y", "/x/y/", "/x/yz"}, {"/x/y", "/x/yz"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NDocument::FilterFilesToCopy(c.given), c.kept) << c.given.join(",").toStdString();
}

} // namespace
