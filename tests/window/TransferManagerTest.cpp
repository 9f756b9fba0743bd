// The transfer manager as a user meets it, in the whole application against vsftpd on loopback
// (its log of the protocol shows each RETR and REST, and a rate limit keeps rows running while the
// test acts on them), with a notification service and logind of the tests' own on private buses:
// the ways to the transfer window, a run of 300 small files and a large one steered from the
// window (a row stopped and resumed, a finished row removed, the limit lowered), its counters,
// texts, notice and idle lock; the schedule on the engine's clock; a disconnected pane; quitting
// during a download; and observer mode with and without a way back.
#include "app/NStatusIcon.h"
#include "common/base/NAppHelp.h"
#include "engine/records/CUserAnswers.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "tests/platform/FakeBusServices.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TransferTestData.h"
#include "tests/support/VsftpdServer.h"
#include "tests/transfers/TransferTestKit.h"
#include "tests/window/WindowTestKit.h"
#include "transfers/NMTM.h"
#include "transfers/queue/NQuestionOW.h"
#include "transfers/window/NCopyMoveWindow.h"
#include "transfers/window/NMTMBrowser.h"
#include "transfers/window/NMTMRowsModel.h"
#include "window/chrome/WndController.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>

using testpeers::TestCertificates;
using testpeers::VsftpdServer;
using windowtest::WindowTest;

namespace {

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

// Whether, from `from` on, a RETR of one session starts while another session's RETR has not
// ended (sessions that were open before `from` are followed from the start of the log).
bool OverlapAfter(const QString& log, qsizetype from) {
    static const QRegularExpression line(
        QStringLiteral(R"(\[pid (\d+)\].*FTP (command|response): Client "[^"]*", "(\S+))"));
    QSet<QString> open;
    qsizetype at = 0;
    for (const QString& text : log.split(QLatin1Char('\n'))) {
        const qsizetype start = at;
        at += text.size() + 1;
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) continue;
        const QString pid = m.captured(1);
        const QString word = m.captured(3).toUpper();
        if (m.captured(2) == QLatin1String("command")) {
            if (word != QLatin1String("RETR")) continue;
            QSet<QString> others = open;
            others.remove(pid);
            if (start >= from && !others.isEmpty()) return true;
            open.insert(pid);
        } else if (open.contains(pid) && !word.startsWith(QLatin1Char('1'))) {
            open.remove(pid);
        }
    }
    return false;
}

class TransferManagerTest : public WindowTest {
protected:
    void SetUp() override {
        const QString problem = iDesktop.Start();
        if (!problem.isEmpty()) GTEST_SKIP() << problem.toStdString();
        ASSERT_TRUE(iLocal.isValid());
        TestCertificates::Get().TrustInThisProcess();
        CUserAnswers::Global().ClearAll();
        UserDefaults& defaults = UserDefaults::Standard();
        defaults.SetValue(QStringLiteral("isScheduleActive"), false);
        defaults.SetValue(QStringLiteral("mtmGroupItems"), true);
        defaults.SetValue(QStringLiteral("mtmDontGroupBig"), true);
        defaults.SetValue(QStringLiteral("mtmGroupSize"), 1);
        defaults.SetValue(QStringLiteral("notifTransfer2"), true);
        defaults.SetValue(QStringLiteral("notifyOnce"), true);
        iServer.SetOption(QStringLiteral("log_ftp_protocol"), QStringLiteral("YES"));
    }
    void TearDown() override {
        CUserAnswers::Global().ClearAll();
        WindowTest::TearDown();
    }

    NMTM* Mtm() const { return NMTM::Shared(); }
    NStatusIcon* Item() const { return NMain::Shared()->iSI(); }

    // The right pane logged in at the server's home, the left one showing the local folder.
    void Connect(const QStringList& rows) {
        OpenWindow();
        ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(iServer.Port()), iServer.User(),
                                 iServer.Password(), 0));
        ASSERT_TRUE(WaitRemote(Right(), "/", rows)) << Shown(Right()).join(",").toStdString();
        iDocument->SwitchToVisitedLocalFolder(iLocal.path(), Left());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->iCurrentPathString() == iLocal.path(); }, 5000));
    }

    // The first row clicked, the others added to the selection.
    void SelectRows(NFileBrowser* pane, const QStringList& names) {
        NTypeHeadOutline* outline = pane->Browser();
        const QStringList shown = Shown(pane);
        bool extend = false;
        for (const QString& name : names) {
            const int row = int(shown.indexOf(name));
            ASSERT_GE(row, 0) << name.toStdString();
            if (!extend) {
                const QModelIndex index = outline->model()->index(row, 0);
                outline->scrollTo(index);
                QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  outline->visualRect(index).center());
            } else {
                outline->SelectRow(row, true);
            }
            extend = true;
        }
        Focus(pane);
    }

    // The remote rows copied into the local pane's folder with the copy sheet; the request made.
    NMTMRow::Ptr Download(const QStringList& names) {
        const size_t before = Mtm()->iNodes().size();
        SelectRows(Right(), names);
        if (!Command(QStringLiteral("CopyCommand:"), 21)) return nullptr;
        auto* copy = qobject_cast<NCopyMoveWindow*>(Sheet(QStringLiteral("CopyMove")));
        if (!copy) return nullptr;
        if (QAbstractButton* ok = uitest::ButtonTitled(copy, Text("BtnOK"))) uitest::Click(ok);
        if (!QTest::qWaitFor([&] { return Mtm()->iNodes().size() > before; }, 10000)) return nullptr;
        return Mtm()->iNodes().front();
    }

    // Sets the limit as a user does, with the stepper's arrow keys.
    void SetLimit(int limit) {
        QSpinBox* stepper = Mtm()->Stepper();
        ASSERT_NE(stepper, nullptr);
        stepper->setFocus();
        for (int i = 0; i < 100 && stepper->value() != limit; ++i)
            QTest::keyClick(stepper, stepper->value() > limit ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(Mtm()->MaxNumberOfTasks(), limit);
    }

    // Clicks the row's own button (stop, or start again) in the transfer window's tasks list.
    void ClickRowButton(NMTMRow* row) {
        Mtm()->Show(nullptr);
        NMTMBrowser* list = Mtm()->Browser();
        ASSERT_NE(list, nullptr);
        list->window()->resize(1000, 500);
        list->Model()->Refresh();
        const QModelIndex at = list->Model()->IndexOf(row);
        ASSERT_TRUE(at.isValid());
        if (at.parent().isValid()) list->expand(at.parent());
        list->doItemsLayout();
        const QRect button = list->ButtonRect(at);
        ASSERT_FALSE(button.isEmpty());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    }

    // Opens a list's context menu on a row as a right click does; the menu shown.
    static QMenu* ContextMenuOn(NMTMBrowser* list, NMTMRow* row) {
        list->Model()->Refresh();
        const QModelIndex at = list->Model()->IndexOf(row);
        return at.isValid() ? transfertest::RightClick(list, list->visualRect(at).center()) : nullptr;
    }

    QString Log() const { return QString::fromUtf8(ReadFile(iServer.Dir() + QStringLiteral("/vsftpd.log"))); }

    int Notices(const char* key) const {
        int count = 0;
        for (const auto& notice : iDesktop.Notifications().Notices())
            count += notice.title == Text(key);
        return count;
    }

    testutil::FakeDesktop iDesktop;
    VsftpdServer iServer{VsftpdServer::Tls::Explicit};
    QTemporaryDir iLocal;
};

// ===== The ways to the transfer manager ===================================================================

// Shown from the View menu, the transfer drawer never grows the window past its screen, however
// tall the window or low it stands.
TEST_F(TransferManagerTest, TheDrawerKeepsTheWindowOnItsScreen) {
    OpenWindow();
    QScreen* screen = iWindow->screen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    const struct {
        const char* what;
        QRect frame;
    } rows[] = {
        {"as tall as the screen", QRect(room.left(), room.top(), 900, room.height())},
        {"low on the screen", QRect(room.left() + 20, room.bottom() - 520, 900, 500)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        iWindow->setGeometry(row.frame);
        ASSERT_TRUE(Command(QStringLiteral("ToggleDrawer:"), 4));
        auto* drawer = iWindow->findChild<NMTMBrowser*>(QStringLiteral("TasksList"));
        ASSERT_NE(drawer, nullptr);
        EXPECT_TRUE(drawer->isVisible());
        EXPECT_TRUE(room.contains(iWindow->geometry()))
            << iWindow->geometry().y() << "+" << iWindow->geometry().height() << " in " << room.height();
        ASSERT_TRUE(Command(QStringLiteral("ToggleDrawer:"), 4));
        EXPECT_FALSE(drawer->isVisible());
    }
}

TEST_F(TransferManagerTest, TheMenuTheDrawerTheStatusItemAndThePanesStopButtonReachTheTransferManager) {
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("500000"));
    const QByteArray big = testutil::RandomBytes(8 << 20, 5);
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("big.bin"), big));
    MORLU_START_PEER_OR_SKIP(iServer);
    ASSERT_NO_FATAL_FAILURE(Connect({"big.bin"}));

    // Window > Transfers.
    ASSERT_FALSE(Mtm()->IsVisible());
    ASSERT_TRUE(Command(QStringLiteral("ShowTM:")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Mtm()->IsVisible(); }, 2000));
    EXPECT_EQ(Mtm()->Window()->windowTitle(), Text("MTMTitleTasks"));
    Mtm()->Window()->hide();
    // The status item's menu.
    QAction* transfers = transfertest::ItemTagged(Item()->iMenu(), NStatusIcon::kTransfers);
    ASSERT_NE(transfers, nullptr);
    transfers->trigger();
    EXPECT_TRUE(Mtm()->IsVisible());
    Mtm()->Window()->hide();

    const NMTMRow::Ptr row = Download({"big.bin"});
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return row->State() == NMTMRow::kTransferring && row->iCurrentSize > 0; }, 20000));
    // While it runs an idle lock is held.
    EXPECT_TRUE(QTest::qWaitFor([&] { return iDesktop.Logind().OpenLocks() == 1; }, 5000));

    // The drawer toggle shows the queue's own list, with the manager's menu.
    ASSERT_TRUE(Command(QStringLiteral("ToggleDrawer:"), 4));
    auto* drawer = iWindow->findChild<NMTMBrowser*>(QStringLiteral("TasksList"));
    ASSERT_NE(drawer, nullptr);
    EXPECT_TRUE(drawer->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return drawer->Model()->IndexOf(row.get()).isValid(); }, 3000));
    QMenu* menu = ContextMenuOn(drawer, row.get());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, Mtm()->MtmMenu(drawer, false));
    EXPECT_FALSE(transfertest::ItemTagged(menu, 3)->isEnabled()) << "a running row cannot be removed";
    menu->close();

    // The pane shows the transfer; its stop button offers the pane's running rows.
    NFileBrowser* pane = Right();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->iProgressState() == 1; }, 5000));
    QToolButton* stop = pane->BrowserTab()->StopButton();
    ASSERT_TRUE(stop->isVisible());
    uitest::Click(stop);
    QMenu* stopMenu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QMenu* shown : stop->findChildren<QMenu*>())
                if (shown->isVisible()) stopMenu = shown;
            return stopMenu != nullptr;
        },
        2000));
    ASSERT_EQ(stopMenu->actions().size(), 1);
    EXPECT_EQ(stopMenu->actions().front()->text(), row->pFileName);
    stopMenu->actions().front()->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return row->State() == NMTMRow::kAborted; }, 10000)) << row->State();
    // The abort lets go of the lock.
    EXPECT_TRUE(QTest::qWaitFor([&] { return iDesktop.Logind().OpenLocks() == 0; }, 5000));
    EXPECT_GE(iDesktop.Logind().Calls().size(), 1u);
    const QFileInfo partial(iLocal.path() + QStringLiteral("/big.bin"));
    EXPECT_GT(partial.size(), 0);
    EXPECT_LT(partial.size(), big.size());
}

// ===== A run steered from the window ======================================================================

TEST_F(TransferManagerTest, ARunOfThreeHundredFilesAndALargeOneIsSteeredCountedAndAnnouncedOnce) {
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("3000000"));
    uint64_t total = 0;
    QStringList small;
    std::map<QString, QByteArray> files;
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("s%1.bin").arg(i, 3, 10, QLatin1Char('0'));
        // Small enough to be grouped, large enough that the run lasts while the test acts.
        files[name] = testutil::RandomBytes(60000 + (i * 3709) % 40000, 100 + i);
        small << name;
    }
    const QByteArray big = testutil::RandomBytes(20 << 20, 7);
    files[QStringLiteral("big.bin")] = big;
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(iServer.PutFile(QStringLiteral("pub/") + name, bytes));
        total += static_cast<uint64_t>(bytes.size());
    }
    MORLU_START_PEER_OR_SKIP(iServer);
    ASSERT_NO_FATAL_FAILURE(Connect({"pub"}));
    DoubleClickRow(Right(), "pub");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(Right()) && Right()->RemotePath() == "/pub"; }, 10000));
    Mtm()->Show(nullptr);
    ASSERT_NO_FATAL_FAILURE(SetLimit(3));

    // The large file first (it is the oldest row and starts at once), then the small ones.
    const NMTMRow::Ptr large = Download({"big.bin"});
    ASSERT_NE(large, nullptr);
    const NMTMRow::Ptr request = Download(small);
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(request->IsParent()) << request->pName.toStdString();
    // The pane that asked shows how many items went into the queue.
    QWidget* notice = iWindow->NotifyView();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->parentWidget(), Right()->BrowserTab());
    EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("NoticeText"))->text(), QStringLiteral("+300"));
    EXPECT_EQ(notice->width(), WndController::NoticeWidth(300));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return large->State() == NMTMRow::kTransferring && large->iCurrentSize > 0; }, 20000));

    // The toolbar and the status item's tooltip count 301 items and the bytes of all files.
    const QString bytes = NAppHelp::BytesToString(double(total));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Mtm()->TopStatus().contains(QStringLiteral(" of 301 done")) &&
                   Mtm()->TopStatus().contains(QStringLiteral(" of ") + bytes) &&
                   Item()->ToolTip().contains(QStringLiteral("/301: ")) && Item()->ToolTip().contains(bytes);
        },
        5000))
        << Mtm()->TopStatus().toStdString() << " / " << Item()->ToolTip().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return iDesktop.Logind().OpenLocks() == 1; }, 3000));
    // Without a tray here, the browser window's title carries the run's percentage.
    EXPECT_TRUE(QTest::qWaitFor([&] { return iWindow->windowTitle().endsWith(QLatin1Char('%')); }, 3000))
        << iWindow->windowTitle().toStdString();

    // The large file's row is stopped with its button and started again, resuming.
    ASSERT_NO_FATAL_FAILURE(ClickRowButton(large.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return large->State() == NMTMRow::kAborted; }, 10000))
        << large->State();
    const qint64 kept = QFileInfo(iLocal.path() + QStringLiteral("/big.bin")).size();
    ASSERT_GT(kept, 0);
    int questions = 0;
    QObject::connect(Mtm(), &NMTM::QuestionShown, Mtm(), [&](QObject* sheet, NMTMRow* asked) {
        ++questions;
        auto* question = qobject_cast<NQuestionOW*>(sheet);
        if (!question || asked != large.get()) return;
        QMetaObject::invokeMethod(
            question,
            [question] {
                ASSERT_TRUE(question->iResumeBt && question->iResumeBt->isVisible());
                uitest::Click(question->iResumeBt);
            },
            Qt::QueuedConnection);
    });
    const qsizetype beforeRestart = Log().size();
    ASSERT_NO_FATAL_FAILURE(ClickRowButton(large.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return large->State() == NMTMRow::kTransferring; }, 20000));
    EXPECT_EQ(questions, 1);

    // The limit goes down to one: once the rows that started before have ended, one at a time.
    std::vector<NMTMRow::Ptr> before;
    for (const NMTMRow::Ptr& row : request->RawChildren())
        if (row->State() >= NMTMRow::kConnecting && row->State() <= NMTMRow::kCounting) before.push_back(row);
    before.push_back(large);
    ASSERT_NO_FATAL_FAILURE(SetLimit(1));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const NMTMRow::Ptr& row : before)
                if (row->State() < NMTMRow::kFinished || row->State() == NMTMRow::kCancelling) return false;
            return true;
        },
        60000));
    const qsizetype afterChange = Log().size();

    ASSERT_TRUE(QTest::qWaitFor([&] { return request->State() >= NMTMRow::kFinished; }, 120000));
    EXPECT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();
    EXPECT_EQ(large->State(), NMTMRow::kFinished) << large->TraceText().toStdString();
    for (const auto& [name, content] : files)
        EXPECT_TRUE(ReadFile(iLocal.path() + QLatin1Char('/') + name) == content) << name.toStdString();

    // The resumed download asked the server to start behind what had come.
    const QString resumed = Log().mid(beforeRestart);
    const QRegularExpressionMatch rest =
        QRegularExpression(QStringLiteral(R"re(FTP command: Client "[^"]*", "REST (\d+)")re")).match(resumed);
    ASSERT_TRUE(rest.hasMatch()) << resumed.left(2000).toStdString();
    EXPECT_GT(rest.captured(1).toLongLong(), 0);
    EXPECT_LT(rest.capturedStart(), resumed.indexOf(QStringLiteral("\"RETR big.bin\"")));
    // Files still came after the change, one session at a time.
    EXPECT_GT(Log().mid(afterChange).count(QStringLiteral("\"RETR ")), 10);
    EXPECT_FALSE(OverlapAfter(Log(), afterChange));
    // Before the change they did overlap.
    EXPECT_TRUE(OverlapAfter(Log(), 0));

    // The queued-items notice faded out by itself long ago.
    EXPECT_FALSE(notice->isVisible());

    // At the end: nothing pending, every byte done, one notice for the run and none per file.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Mtm()->iIleCzego()[NMTM::kPendingItems] == 0; }, 5000));
    EXPECT_EQ(Mtm()->iIleCzego()[NMTM::kAllItems], 301u);
    EXPECT_EQ(Mtm()->iIleCzego()[NMTM::kProgressBytes], total);
    EXPECT_EQ(Mtm()->iIleCzego()[NMTM::kDoneBytes], total);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Notices("GrowlTransfer") == 1; }, 5000));
    EXPECT_EQ(Notices("GrowlDownload"), 0);
    EXPECT_EQ(iDesktop.Notifications().Notices().front().body, Text("TQReady"));
    // The tooltip: the finished text, and 2 s later the idle text.
    EXPECT_TRUE(Item()->ToolTip().contains(Text("Finished"))) << Item()->ToolTip().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Item()->ToolTip() == QStringLiteral("Morlu FTP"); }, 5000))
        << Item()->ToolTip().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return iDesktop.Logind().OpenLocks() == 0; }, 5000));

    // A finished row leaves with the context menu's Remove.
    QMenu* menu = ContextMenuOn(Mtm()->Browser(), large.get());
    ASSERT_NE(menu, nullptr);
    QAction* remove = transfertest::ItemTagged(menu, 3);
    ASSERT_TRUE(remove && remove->isEnabled());
    remove->trigger();
    menu->close();
    EXPECT_TRUE(std::none_of(Mtm()->iNodes().begin(), Mtm()->iNodes().end(),
                             [&](const NMTMRow::Ptr& node) { return node == large; }));
    EXPECT_EQ(Mtm()->iNodes().front(), request);
}

// ===== The schedule
// ==========================================================================================

TEST_F(TransferManagerTest, ADownloadQueuedBeforeTheWindowOpensStartsWhenTheClockPassesItsStart) {
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("night.bin"), testutil::RandomBytes(70000, 3)));
    MORLU_START_PEER_OR_SKIP(iServer);
    const QDateTime nine(QDate::currentDate(), QTime(9, 0));
    testutil::FakeClock clock(static_cast<double>(nine.toSecsSinceEpoch()));
    ASSERT_NO_FATAL_FAILURE(Connect({"night.bin"}));

    // The sheet from the toolbar's schedule button: 10:00 to 11:00, on.
    Mtm()->Show(nullptr);
    QAbstractButton* schedule = Mtm()->SchedButton();
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->toolTip(), Text("schedOff"));
    uitest::Click(schedule);
    QWidget* sheet = Mtm()->iSchedWnd();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 2000));
    QTimeEdit* from = nullptr;
    QTimeEdit* to = nullptr;
    QCheckBox* active = nullptr;
    for (QWidget* child : sheet->findChildren<QWidget*>()) {
        const int tag = child->property("tag").toInt();
        if (tag == 50) from = qobject_cast<QTimeEdit*>(child);
        if (tag == 51) to = qobject_cast<QTimeEdit*>(child);
        if (tag == 53) active = qobject_cast<QCheckBox*>(child);
    }
    ASSERT_TRUE(from && to && active);
    from->setTime(QTime(10, 0));
    to->setTime(QTime(11, 0));
    uitest::Click(active);
    ASSERT_TRUE(active->isChecked());
    uitest::Click(uitest::ButtonTitled(sheet, Text("BtnOK")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Mtm()->iSchedWnd() == nullptr; }, 2000));
    EXPECT_EQ(schedule->toolTip(), Mtm()->SchedTime());
    EXPECT_NE(schedule->toolTip(), Text("schedOff"));

    const NMTMRow::Ptr row = Download({"night.bin"});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->State(), NMTMRow::kScheduled);
    QTest::qWait(1500);
    EXPECT_EQ(row->State(), NMTMRow::kScheduled);
    EXPECT_FALSE(Log().contains(QStringLiteral("RETR"))) << "nothing comes before the window opens";

    // 10:00:01 on the engine's clock; nothing else is asked of the program.
    clock.Advance(nine.addSecs(3601).toSecsSinceEpoch() - clock.WallTime());
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->State() == NMTMRow::kFinished; }, 20000))
        << row->State() << row->TraceText().toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("\"RETR night.bin\"")));
    EXPECT_EQ(ReadFile(iLocal.path() + QStringLiteral("/night.bin")).size(), 70000);
}

// ===== A pane that disconnects ============================================================================

TEST_F(TransferManagerTest, ARemotePaneThatDisconnectsWhileItsDownloadRunsSaysItGoesOnUntilToldNotTo) {
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("1000000"));
    const QByteArray big = testutil::RandomBytes(6 << 20, 9);
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("big.bin"), big));
    MORLU_START_PEER_OR_SKIP(iServer);
    ASSERT_NO_FATAL_FAILURE(Connect({"big.bin"}));

    for (bool suppress : {true, false}) {
        SCOPED_TRACE(suppress);
        const NMTMRow::Ptr row = Download({"big.bin"});
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return row->State() == NMTMRow::kTransferring; }, 20000));
        EXPECT_EQ(row->iBrowser(), Right());
        Focus(Right());
        ASSERT_TRUE(Command(QStringLiteral("DisconnectFtp:")));
        if (suppress) {
            QDialog* notice = Sheet(QStringLiteral("TransferInProgressNotify"));
            ASSERT_NE(notice, nullptr);
            EXPECT_TRUE(notice->findChildren<QLabel*>().size() > 0);
            QCheckBox* again = notice->findChild<QCheckBox*>();
            ASSERT_NE(again, nullptr);
            uitest::Click(again);
            // The second button shows the transfers.
            ASSERT_FALSE(Mtm()->IsVisible());
            uitest::Click(uitest::ButtonTitled(notice, Text("BtnTQ")));
            EXPECT_TRUE(Mtm()->IsVisible());
            EXPECT_TRUE(UserDefaults::Standard().Bool(QStringLiteral("noNeedTinPMessage")));
        } else {
            // Told not to say it again.
            EXPECT_EQ(Sheet(QStringLiteral("TransferInProgressNotify"), 1000), nullptr);
        }
        // The transfer goes on without the pane.
        EXPECT_EQ(row->iBrowser(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return row->State() == NMTMRow::kFinished; }, 30000))
            << row->State() << row->TraceText().toStdString();
        EXPECT_TRUE(ReadFile(iLocal.path() + QStringLiteral("/big.bin")) == big);
        QFile::remove(iLocal.path() + QStringLiteral("/big.bin"));
        ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(iServer.Port()), iServer.User(),
                                 iServer.Password(), 0));
        ASSERT_TRUE(WaitRemote(Right(), "/", {"big.bin"}));
    }
}

// ===== Existing files without a question
// =====================================================================

TEST_F(TransferManagerTest, WithoutWarnExistingAQueuedDownloadReplacesTheLocalFileUnasked) {
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("report.txt"), "the server's"));
    MORLU_START_PEER_OR_SKIP(iServer);
    UserDefaults::Standard().SetValue(QStringLiteral("warnExisting"), false);
    QFile stale(iLocal.path() + QStringLiteral("/report.txt"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly) && stale.write("an old local copy, longer") > 0);
    stale.close();
    ASSERT_NO_FATAL_FAILURE(Connect({"report.txt"}));
    int questions = 0;
    QObject::connect(Mtm(), &NMTM::QuestionShown, Mtm(), [&](QObject*, NMTMRow*) { ++questions; });
    const NMTMRow::Ptr row = Download({"report.txt"});
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->State() >= NMTMRow::kFinished; }, 20000));
    EXPECT_EQ(row->State(), NMTMRow::kFinished);
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(ReadFile(iLocal.path() + QStringLiteral("/report.txt")), QByteArray("the server's"));
    // The first window of the run said so.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return iWindow->PopupMsgView() && iWindow->PopupMsgView()->isVisible(); }, 3000));
}

// ===== Quit ===============================================================================================

TEST_F(TransferManagerTest, QuitDuringADownloadAsksAndOnYesEndsWithinTwoSecondsWithTheRowAborted) {
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("500000"));
    const QByteArray big = testutil::RandomBytes(8 << 20, 11);
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("big.bin"), big));
    MORLU_START_PEER_OR_SKIP(iServer);
    ASSERT_NO_FATAL_FAILURE(Connect({"big.bin"}));
    const NMTMRow::Ptr row = Download({"big.bin"});
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return row->State() == NMTMRow::kTransferring && row->iCurrentSize > 0; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return iDesktop.Logind().OpenLocks() == 1; }, 5000));

    const auto answerQuit = [&](const char* button) {
        ASSERT_TRUE(Command(QStringLiteral("Terminate:")));
        QWidget* window = Mtm()->Window();
        ASSERT_TRUE(window && window->isVisible()) << "the question is asked on the transfer window";
        QDialog* sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = uitest::TopSheet(window)) != nullptr; }, 3000));
        const QList<QLabel*> labels = sheet->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [](QLabel* label) { return label->text() == Text("TMTrans2"); }));
        QAbstractButton* answer = uitest::ButtonTitled(sheet, Text(button));
        ASSERT_NE(answer, nullptr);
        uitest::Click(answer);
    };
    // No: everything goes on.
    ASSERT_NO_FATAL_FAILURE(answerQuit("BtnNo"));
    QTest::qWait(700);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(row->State(), NMTMRow::kTransferring);

    // Yes: the program ends at once, the download recorded as stopped, its part kept.
    QElapsedTimer clock;
    ASSERT_NO_FATAL_FAILURE(answerQuit("BtnYes"));
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 10000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(row->State(), NMTMRow::kAborted);
    const qint64 kept = QFileInfo(iLocal.path() + QStringLiteral("/big.bin")).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, big.size());
    EXPECT_TRUE(QTest::qWaitFor([&] { return iDesktop.Logind().OpenLocks() == 0; }, 2000));
}

// ===== Observer mode =======================================================================================

class ObserverModeTest : public TransferManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ObserverModeTest, QuitWithAScheduledDownloadKeepsRunningWithoutWindowsOnlyWithAWayBack) {
    const bool wayBack = GetParam();
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("later.bin"), testutil::RandomBytes(5000, 4)));
    MORLU_START_PEER_OR_SKIP(iServer);
    std::unique_ptr<SingleInstance> instance;
    if (wayBack) {
        instance = std::make_unique<SingleInstance>(
            SingleInstance::ServiceNameFor(QFileInfo(UserDefaults::StandardFilePath()).absolutePath()));
        ASSERT_EQ(instance->Register(), SingleInstance::Claim::kOwner);
    }
    ASSERT_NO_FATAL_FAILURE(Connect({"later.bin"}));
    if (instance) NMain::Shared()->ServeSecondStarts(*instance);
    // A window two hours from now holds the download.
    const QDateTime now = QDateTime::currentDateTime();
    UserDefaults::Standard().SetValue(QStringLiteral("schedFrom"), now.addSecs(7200));
    UserDefaults::Standard().SetValue(QStringLiteral("schedTo"), now.addSecs(10800));
    UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), true);
    const NMTMRow::Ptr row = Download({"later.bin"});
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->State(), NMTMRow::kScheduled);
    ASSERT_TRUE(Mtm()->WaitForSchedTransfer());

    // The observer question is answered "keep running".
    bool asked = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                if (QAbstractButton* ok = uitest::ButtonTitled(dialog, Text("BtnOK"))) {
                    asked = true;
                    uitest::Click(ok);
                }
    });
    answer.start(50);
    NMain* main = NMain::Shared();
    ASSERT_TRUE(Command(QStringLiteral("Terminate:")));
    testutil::ProcessEventsFor(std::chrono::milliseconds(300));
    answer.stop();
    iWindow = nullptr;
    iDocument = nullptr;
    if (!wayBack) {
        // Nothing would bring a window back: no question, the program ends.
        EXPECT_FALSE(asked);
        EXPECT_EQ(quits, 1);
        return;
    }
    EXPECT_TRUE(asked);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(main->iObserverMode());
    EXPECT_EQ(main->NumberOfMainWindows(), 0);
    EXPECT_EQ(row->State(), NMTMRow::kScheduled);
    // Told how to get a window back, as it has no tray here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Notices("ObserverTitle") == 1; }, 3000));
    // The status item's first item now opens the program.
    QAction* first = Item()->iMenu()->actions().front();
    EXPECT_EQ(first->text(), Text("openMRLU"));
    first->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->NumberOfMainWindows() == 1; }, 5000));
    EXPECT_FALSE(main->iObserverMode());
    EXPECT_EQ(Item()->iMenu()->actions().front()->text(), Text("newWindow"));
}

INSTANTIATE_TEST_SUITE_P(WayBack, ObserverModeTest, ::testing::Values(true, false));

} // namespace
