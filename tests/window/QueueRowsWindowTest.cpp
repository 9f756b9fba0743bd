// The queue's rows as the window's transfer drawer shows them, for downloads chosen in the window
// from vsftpd on loopback: a failed row says why in its tooltip, a folder row counts its files'
// bytes, a request's row shows its progress once its first file moves, the time left of a resumed
// file follows the bytes still to come, and quitting with only stopped rows left asks nothing.
#include "common/alerts/NQuestion.h"
#include "common/prefs/NPrefs.h"
#include "engine/records/CUserAnswers.h"
#include "panes/NBrowser.h"
#include "platform/UserDefaults.h"
#include "tests/support/TransferTestData.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/WindowTestKit.h"
#include "transfers/NMTM.h"
#include "transfers/queue/NQuestionOW.h"
#include "transfers/window/NMTMRowsModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>

using testpeers::VsftpdServer;
using windowtest::WindowTest;
using windowtest::WriteFile;

namespace {

// The seconds of a status text's time left ("1.2 MB of 3.0 MB, 00:21 left"), or -1.
int SecondsLeft(const QString& status) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(\\d+):(\\d+)(?::(\\d+))?")).match(status);
    if (!match.hasMatch()) return -1;
    int seconds = 0;
    for (int i = 1; i <= 3; ++i)
        if (!match.captured(i).isEmpty()) seconds = seconds * 60 + match.captured(i).toInt();
    return seconds;
}

class QueueRowsWindowTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(iLocal.isValid());
        CUserAnswers::Global().ClearAll();
        UserDefaults& defaults = UserDefaults::Standard();
        defaults.SetValue(QStringLiteral("isScheduleActive"), false);
        defaults.SetValue(QStringLiteral("mtmGroupItems"), false);
        defaults.SetValue(QStringLiteral("askForDownFolder"), false);
        defaults.SetValue(QStringLiteral("dontWarnDefDown"), true);
    }
    void TearDown() override {
        CUserAnswers::Global().ClearAll();
        WindowTest::TearDown();
    }

    // The right pane logged in on the server's home, the left one on the local folder; the
    // queue's questions answered as a user who goes on does (a refused file: OK; a file already
    // here: Resume).
    void Connect() {
        OpenWindow();
        iDocument->SwitchToVisitedLocalFolder(iLocal.path(), Left());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->iCurrentPathString() == iLocal.path(); }, 5000));
        ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(iServer.Port()), iServer.User(),
                                 iServer.Password()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Right()->Type() == 1 && Idle(Right()) && !Shown(Right()).isEmpty(); }, 15000));
        auto* list = iWindow->findChild<QTreeView*>(QStringLiteral("TasksList"));
        ASSERT_NE(list, nullptr);
        iModel = qobject_cast<NMTMRowsModel*>(list->model());
        ASSERT_NE(iModel, nullptr);
        QObject::connect(
            NMTM::Shared(), &NMTM::QuestionShown, NMTM::Shared(), [this](QObject* sheet, NMTMRow*) {
                QTimer::singleShot(50, sheet, [this, sheet] {
                    if (auto* exists = qobject_cast<NQuestionOW*>(sheet)) {
                        exists->iResumeBt->click();
                    } else if (auto* question = qobject_cast<NQuestion*>(sheet)) {
                        for (QLabel* label : question->Window()->findChildren<QLabel*>())
                            iAsked += label->text() + QLatin1Char(' ');
                        if (QAbstractButton* ok =
                                uitest::ButtonTitled(question->Window(), Localization::Text("BtnOK")))
                            ok->click();
                    }
                });
            });
    }

    // Downloads the remote rows into the local pane's folder with Commands > Download.
    void Download(const QStringList& names) {
        bool extend = false;
        for (const QString& name : names) {
            const int row = int(Shown(Right()).indexOf(name));
            ASSERT_GE(row, 0) << name.toStdString();
            Right()->Browser()->SelectRow(row, extend);
            extend = true;
        }
        Focus(Right());
        NPrefs::Shared()->SetDefDownPath(iLocal.path());
        ASSERT_TRUE(Command(QStringLiteral("UploadDownload:")));
    }

    // The first row of the drawer's list that reads so, in the list's order.
    QModelIndex Find(const QString& name, const QModelIndex& parent = QModelIndex()) const {
        if (!parent.isValid()) iModel->Refresh();
        for (int i = 0; i < iModel->rowCount(parent); ++i) {
            const QModelIndex at = iModel->index(i, NMTMRowsModel::kName, parent);
            if (at.data().toString() == name) return at;
            if (const QModelIndex inner = Find(name, at); inner.isValid()) return inner;
        }
        return {};
    }
    static QString Status(const QModelIndex& at) {
        return at.sibling(at.row(), NMTMRowsModel::kStatus).data().toString();
    }
    static QString Tip(const QModelIndex& at) { return at.data(Qt::ToolTipRole).toString(); }
    NMTMRow* RowNamed(const QString& name) const { return iModel->RowAt(Find(name)); }

    QString Dump(const QModelIndex& parent = QModelIndex(), int depth = 0) const {
        QString out;
        for (int i = 0; i < iModel->rowCount(parent); ++i) {
            const QModelIndex at = iModel->index(i, 0, parent);
            out += QString(depth * 2, QLatin1Char(' ')) + at.data().toString() + QStringLiteral(" | ") +
                   Status(at) + QLatin1Char('\n') + Dump(at, depth + 1);
        }
        return out;
    }

    // The request's own row: the top row of the list.
    QModelIndex Request() const {
        iModel->Refresh();
        return iModel->index(0, NMTMRowsModel::kName);
    }

    VsftpdServer iServer{VsftpdServer::Tls::Explicit};
    QTemporaryDir iLocal;
    NMTMRowsModel* iModel = nullptr;
    QString iAsked;
};

TEST_F(QueueRowsWindowTest, AFailedRowSaysWhyAndAFolderRowCountsItsFiles) {
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("locked.bin"), "cannot be read"));
    uint64_t treeBytes = 0;
    for (const auto& [path, bytes] : testutil::MakeFileTree(QStringLiteral("tree"), 2, 6, 4, 3000, 5000)) {
        ASSERT_TRUE(iServer.PutFile(path, bytes));
        treeBytes += uint64_t(bytes.size());
    }
    MORLU_START_PEER_OR_SKIP(iServer);
    // The server's account may not read it.
    ASSERT_TRUE(
        QFile::setPermissions(iServer.HomeDir() + QStringLiteral("/locked.bin"), QFileDevice::Permissions()));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Download({"locked.bin", "tree"}));

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            NMTMRow* locked = RowNamed(QStringLiteral("locked.bin"));
            NMTMRow* folder = RowNamed(QStringLiteral("tree"));
            return locked && folder && locked->State() >= NMTMRow::kFinished &&
                   folder->State() >= NMTMRow::kFinished &&
                   Status(Find(QStringLiteral("tree"))).startsWith(Localization::Text("TMSReady"));
        },
        30000))
        << Dump().toStdString();
    // The question named the server's refusal, and so does the failed row, and its request's.
    EXPECT_TRUE(iAsked.contains(QStringLiteral("Failed to open file"))) << iAsked.toStdString();
    const QModelIndex failed = Find(QStringLiteral("locked.bin"));
    EXPECT_EQ(RowNamed(QStringLiteral("locked.bin"))->State(), NMTMRow::kError);
    EXPECT_TRUE(Tip(failed).contains(QStringLiteral("Failed to open file"))) << Tip(failed).toStdString();
    EXPECT_TRUE(Tip(Request()).contains(QStringLiteral("locked.bin: "))) << Tip(Request()).toStdString();
    // The folder counts the bytes of its files; its tooltip has no failure to tell.
    const QModelIndex folder = Find(QStringLiteral("tree"));
    EXPECT_EQ(Status(folder),
              Localization::Text("TMSReady") + QStringLiteral(" - ") + NBrowser::ConvertSize(treeBytes));
    EXPECT_FALSE(Tip(folder).contains(QLatin1Char('\n'))) << Tip(folder).toStdString();
}

TEST_F(QueueRowsWindowTest, ARunningRequestShowsItsProgressAndAResumeCountsTheBytesStillToCome) {
    // 4 MB of which 2 MB are here already, and another MB, at no more than 50 kB/s.
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("50000"));
    const QByteArray big = testutil::RandomBytes(4000000, 77);
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("big.bin"), big));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("other.bin"), testutil::RandomBytes(1000000, 78)));
    MORLU_START_PEER_OR_SKIP(iServer);
    ASSERT_TRUE(WriteFile(iLocal.filePath("big.bin"), big.left(2000000)));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Download({"big.bin", "other.bin"}));

    // Once bytes move, the request's row shows them (no longer "Preparing…"), and the resumed
    // file's time left is that of the 2 MB still to come at the rate of the bytes that moved:
    // with 400 kB moved in t seconds, about 4t. A rate taken over the 2 MB that never moved
    // too would give less than t.
    QElapsedTimer moving;
    QString request, resumed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            NMTMRow* row = RowNamed(QStringLiteral("big.bin"));
            if (row && row->iCurrentSize > 2000000 && !moving.isValid()) moving.start();
            request = Status(Request());
            resumed = Status(Find(QStringLiteral("big.bin")));
            return row && row->iCurrentSize > 2400000 && SecondsLeft(resumed) >= 0;
        },
        60000))
        << request.toStdString() << " / " << resumed.toStdString();
    const int seconds = int(moving.elapsed() / 1000);
    EXPECT_FALSE(request.startsWith(Localization::Text("TMSPrep"))) << request.toStdString();
    EXPECT_GE(SecondsLeft(request), 0) << request.toStdString();
    EXPECT_GE(SecondsLeft(resumed), 2 * std::max(seconds, 1))
        << resumed.toStdString() << " after " << seconds << " s";

    // Stopped, the rows keep nothing running: quitting asks nothing.
    QMenu* menu = NMTM::Shared()->StopTasks(nullptr, nullptr, false);
    QAction* stopAll = nullptr;
    for (QAction* action : menu->actions())
        if (action->property("tag").toInt() == 7 && !stopAll) stopAll = action;
    ASSERT_NE(stopAll, nullptr);
    stopAll->trigger();
    delete menu;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Status(Request()).startsWith(Localization::Text("TMSAborted")); }, 15000))
        << Status(Request()).toStdString();
    iDocument->iCommandFinished = nullptr;
    iDocument = nullptr;
    NMain::Shared()->Terminate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 5000));
}

} // namespace
