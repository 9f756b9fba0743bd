// The transfer window's own rules, on the offscreen platform with a client of the test's own: the
// tabs and their titles, the context menu and the rows its commands apply to, removal of ended
// rows, the row buttons, the limit and schedule controls, the running-task badge, the logs tab's
// text, and the queue's counters and end-of-run step.
#include "common/util/NAppHelpUi.h"
#include "common/widgets/CustomBadge.h"
#include "platform/Localization.h"
#include "tests/interface/UiTestKit.h"
#include "tests/transfers/QueueTestKit.h"
#include "transfers/window/NMTMBrowser.h"
#include "transfers/window/NMTMRowsModel.h"
#include "transfers/window/NOutlineTMCell.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QStyle>
#include <QTextEdit>
#include <thread>

namespace {

using namespace transfertest;

// Runs the transfer window and its queue against scripted workers and checks the menus, row
// states, counters and signals that follow. Many tests call HoldWorkers, queue files through the
// fixture and wait for a state or for iRuns, so that the rows are known to be running before
// anything is clicked. Setting iRelease then lets the workers finish. Because model and layout can
// lag behind the queue, rows are located through At, which brings both up to date. Expected
// captions are mostly looked up by key through Text.
QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

class TransferManagerWindowTest : public QueueTest {
protected:
    void SetUp() override {
        // The base set-up comes first because iMTM, used on the next lines, belongs to it.
        QueueTest::SetUp();
        iMTM->Show(nullptr);
        // A fixed size leaves empty space below a short list for the right-clicks there, and gives
        // the columns a known width to share.
        iMTM->Window()->resize(1000, 500);
    }

    NMTMBrowser* Tasks() const { return iMTM->Browser(); }
    // Found by object name, so renaming the widget makes this null and the tests that use it fail.
    NMTMBrowser* Logs() const { return iMTM->Window()->findChild<NMTMBrowser*>(QStringLiteral("LogsList")); }
    QLabel* TopStatus() const { return iMTM->Window()->findChild<QLabel*>(QStringLiteral("MTMtool_status")); }

    // Queues a single 10-byte file and returns its row, or null when the queue produced none.
    NMTMRow::Ptr QueueOne(const QByteArray& name, int kind = NMTMRow::kDownload) {
        auto list = RequestList("/remote", QStringLiteral("/tmp"), {{name, 10}});
        const NMTMRow::Array rows = Queue(kind, *list);
        return rows.empty() ? nullptr : rows.front();
    }

    // Finds a row's index ready for clicking. The model is refreshed first so that rows queued a
    // moment ago are in it.
    QModelIndex At(NMTMBrowser* list, NMTMRow* row) const {
        list->Model()->Refresh();
        const QModelIndex at = list->Model()->IndexOf(row);
        // A child under a collapsed parent has no visible rectangle, so the parent is opened
        // before the layout is forced.
        if (at.parent().isValid()) list->expand(at.parent());
        list->doItemsLayout();
        return at;
    }

    static std::vector<int> EnabledTags(QMenu* menu) {
        std::vector<int> tags;
        for (QAction* item : menu->actions())
            if (!item->isSeparator() && item->isEnabled()) tags.push_back(NAppHelpUi::Tag(item));
        // Sorted, so the expected lists state which commands are enabled and not the order of the
        // menu.
        std::sort(tags.begin(), tags.end());
        return tags;
    }

    // A body that holds its worker until released (or stopped).
    void HoldWorkers() {
        // The body polls every 2 ms. A release returns true and the row can finish; a stop returns
        // false. Without the IsAborted check, a stopped row would keep its worker until the
        // release.
        Play([this](ScriptClient& self) {
            while (!iRelease && !self.IsAborted())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return !self.IsAborted();
        });
    }

    // Atomic because the test writes it while workers read it. Nothing resets it within a test, so
    // runs started after the release finish at once.
    std::atomic<bool> iRelease{false};
};

TEST_F(TransferManagerWindowTest, TheTabSwitchShowsEachListUnderItsTitle) {
    EXPECT_EQ(iMTM->Title(), Text("MTMTitleTasks"));
    EXPECT_EQ(TopStatus()->text(), Text("MTMTitleTasks"));
    EXPECT_EQ(iMTM->Window()->windowTitle(), Text("MTMTitleTasks"));
    auto* logs = iMTM->Window()->findChild<QAbstractButton*>(QStringLiteral("MTMsegment2"));
    auto* tasks = iMTM->Window()->findChild<QAbstractButton*>(QStringLiteral("MTMsegment1"));
    auto* observed = iMTM->Window()->findChild<QAbstractButton*>(QStringLiteral("MTMsegment3"));
    // Stops here if a button is missing, since all three are used below.
    ASSERT_TRUE(logs && tasks && observed);
    // The observed folders come with their own work.
    EXPECT_FALSE(observed->isEnabled());
    uitest::Click(logs);
    EXPECT_EQ(iMTM->CurrentTabIndex(), 1);
    EXPECT_EQ(iMTM->Title(), Text("MTMTitleLogs"));
    EXPECT_EQ(TopStatus()->text(), Text("MTMTitleLogs"));
    EXPECT_TRUE(Logs()->isVisible());
    // Other values change nothing.
    for (int index : {2, 3, -1}) {
        // The logs tab, 1, is current, so a rejected value must leave it at 1 and not fall back to
        // 0.
        iMTM->SelectTab(index);
        EXPECT_EQ(iMTM->CurrentTabIndex(), 1) << index;
    }
    uitest::Click(tasks);
    EXPECT_EQ(iMTM->CurrentTabIndex(), 0);
    EXPECT_TRUE(Tasks()->isVisible());
}

TEST_F(TransferManagerWindowTest, CommandsApplyToTheClickedRowOrTheSelectionAndNeverToEmptySpace) {
    HoldWorkers();
    // With a single slot, the second row cannot start and its state can be set by hand.
    iMTM->SetMaxNumberOfTasks(1);
    const NMTMRow::Ptr running = QueueOne("running.bin");
    // The slot must be taken before the next file is queued, or that file might start instead.
    ASSERT_TRUE(WaitState(running, NMTMRow::kConnecting));
    const NMTMRow::Ptr done = QueueOne("done.bin");
    done->SetState(NMTMRow::kFinished);
    const QModelIndex runningAt = At(Tasks(), running.get());
    const QModelIndex doneAt = At(Tasks(), done.get());
    ASSERT_TRUE(runningAt.isValid() && doneAt.isValid());
    // The running row stays selected throughout, so the first two menus show that a click
    // elsewhere ignores the selection.
    Tasks()->selectionModel()->select(runningAt,
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // Empty space below the rows: only the commands of the whole queue.
    QMenu* menu = RightClick(Tasks(), QPoint(20, Tasks()->viewport()->height() - 5));
    ASSERT_NE(menu, nullptr);
    // 1 and 7 are the two bulk removals; neither needs a clicked row.
    EXPECT_EQ(EnabledTags(menu), (std::vector<int>{1, 7}));
    menu->close();

    // A row outside the selection: that row alone (finished, so it may be removed).
    menu = RightClick(Tasks(), Tasks()->visualRect(doneAt).center());
    ASSERT_NE(menu, nullptr);
    // Tag 3, Remove, is enabled because the clicked row is finished, although the selected one is
    // still running.
    EXPECT_EQ(EnabledTags(menu), (std::vector<int>{1, 2, 3, 4, 7}));
    menu->close();

    // The selected row: the running one, which may not be removed.
    menu = RightClick(Tasks(), Tasks()->visualRect(runningAt).center());
    ASSERT_NE(menu, nullptr);
    // The same set without 3: a running row keeps the other commands but cannot be removed.
    EXPECT_EQ(EnabledTags(menu), (std::vector<int>{1, 2, 4, 7}));
    // Remove is refused for it even when asked.
    ItemTagged(menu, 3)->trigger();
    // Both rows are still listed, so the request took neither the clicked row nor the finished
    // one.
    EXPECT_EQ(iMTM->iNodes().size(), 2u);
    menu->close();
    iRelease = true;
    // Waiting for the end also shows that the refused removal left the running transfer intact.
    ASSERT_TRUE(WaitState(running, NMTMRow::kFinished));
}

TEST_F(TransferManagerWindowTest, RemoveFinishedLeavesStoppedRowsAndRemoveAllNeverTakesWaitingOrRunningOnes) {
    HoldWorkers();
    iMTM->SetMaxNumberOfTasks(1);
    const NMTMRow::Ptr running = QueueOne("running.bin");
    ASSERT_TRUE(WaitState(running, NMTMRow::kConnecting));
    std::map<int, NMTMRow::Ptr> rows;
    for (int state : {NMTMRow::kWaiting, NMTMRow::kFinished, NMTMRow::kError, NMTMRow::kAborted,
                      NMTMRow::kSkipped, NMTMRow::kScheduled}) {
        rows[state] = QueueOne("row" + QByteArray::number(state));
        // The waiting row keeps the state it got from the queue, since the running one holds the
        // only slot. The other states are forced.
        if (state != NMTMRow::kWaiting) rows[state]->SetState(state);
    }
    // Looks for the row itself among the top-level nodes, so a removed row counts as gone even
    // though the map still holds it.
    const auto listed = [&](int state) {
        return std::find(iMTM->iNodes().begin(), iMTM->iNodes().end(), rows[state]) != iMTM->iNodes().end();
    };
    QMenu* menu = RightClick(Tasks(), QPoint(20, Tasks()->viewport()->height() - 5));
    ASSERT_NE(menu, nullptr);
    // Tag 1 takes finished and failed rows; stopped and skipped ones stay for the second command.
    ItemTagged(menu, 1)->trigger();
    menu->close();
    for (const auto& [state, expected] : std::vector<std::pair<int, bool>>{{NMTMRow::kWaiting, true},
                                                                           {NMTMRow::kFinished, false},
                                                                           {NMTMRow::kError, false},
                                                                           {NMTMRow::kAborted, true},
                                                                           {NMTMRow::kSkipped, true},
                                                                           {NMTMRow::kScheduled, true}})
        EXPECT_EQ(listed(state), expected) << state;

    menu = RightClick(Tasks(), QPoint(20, Tasks()->viewport()->height() - 5));
    // Tag 7 also takes the stopped and skipped rows, yet still leaves those that are waiting,
    // scheduled or running.
    ItemTagged(menu, 7)->trigger();
    menu->close();
    // Finished and failed rows are left out of this table because the first command already
    // removed them.
    for (const auto& [state, expected] : std::vector<std::pair<int, bool>>{{NMTMRow::kWaiting, true},
                                                                           {NMTMRow::kAborted, false},
                                                                           {NMTMRow::kSkipped, false},
                                                                           {NMTMRow::kScheduled, true}})
        EXPECT_EQ(listed(state), expected) << state;
    EXPECT_NE(std::find(iMTM->iNodes().begin(), iMTM->iNodes().end(), running), iMTM->iNodes().end());
    iRelease = true;
}

TEST_F(TransferManagerWindowTest, TheLogsListAloneOffersCompactRowsAndAGroupListsFiftyOfItsFiles) {
    HoldWorkers();
    iMTM->SetMaxNumberOfTasks(1);
    // 2,400 small files make groups of 80.
    auto list = RequestList("/remote", QStringLiteral("/tmp"), Files(2400, 1000, "g"));
    const NMTMRow::Array rows = Queue(NMTMRow::kDownload, *list);
    // 2,400 files in groups of 80 make 30 rows.
    ASSERT_EQ(rows.size(), 30u);
    const NMTMRow::Ptr group = rows.front();
    ASSERT_TRUE(group->IsGroup());
    ASSERT_EQ(group->ChildrenCount(), 80);

    // Brings the logs list to the front, so its rows can be laid out and clicked; Action(1) below
    // returns to the tasks.
    iMTM->Action(2);
    QModelIndex at = At(Logs(), group.get());
    ASSERT_TRUE(at.isValid());
    QMenu* menu = RightClick(Logs(), Logs()->visualRect(at).center());
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(ItemTagged(menu, 6), nullptr);
    // The compact command comes first in the logs menu, while the tasks menu for the same group
    // lacks it.
    EXPECT_EQ(menu->actions().indexOf(ItemTagged(menu, 6)), 0);
    menu->close();
    iMTM->Action(1);
    // Each list has its own model, so the index found in the logs list cannot be used here.
    at = At(Tasks(), group.get());
    menu = RightClick(Tasks(), Tasks()->visualRect(at).center());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ItemTagged(menu, 6), nullptr);
    // The group's files, 50 of the 80, tagged 11 to 60, each the local file it goes to.
    EXPECT_EQ(ItemTagged(menu, 4), nullptr);
    // For a group, the single command tagged 4 gives way to a submenu tagged 8.
    QAction* files = ItemTagged(menu, 8);
    ASSERT_TRUE(files && files->menu());
    const QList<QAction*> items = files->menu()->actions();
    ASSERT_EQ(items.size(), 50);
    EXPECT_EQ(NAppHelpUi::Tag(items.front()), 11);
    // 50 entries numbered from 11 end at 11 + 49 = 60.
    EXPECT_EQ(NAppHelpUi::Tag(items.back()), 60);
    EXPECT_EQ(items.front()->text(), QStringLiteral("g0.txt"));
    // The entry shows only the file name; the full local path travels in its data.
    EXPECT_EQ(items.front()->data().toString(), QStringLiteral("/tmp/g0.txt"));
    menu->close();

    // The compact view lowers the logs list's rows and is remembered.
    const bool before = UserDefaults::Standard().Bool(QStringLiteral("MTMcompact"));
    // The setting is stored, so the test toggles it and compares with the value read before
    // instead of assuming it starts off.
    iMTM->iCompactViewMenuItem()->trigger();
    EXPECT_EQ(UserDefaults::Standard().Bool(QStringLiteral("MTMcompact")), !before);
    // Rows are under 30 pixels high exactly when the view is compact. If it was off before, it is
    // on now and the hint must be below 30.
    EXPECT_EQ(Logs()->sizeHintForRow(0) < 30, !before);
    iRelease = true;
}

TEST_F(TransferManagerWindowTest, ShowLogSelectsTheGroupOfAFileInTheLogsListAndShowsItsTranscript) {
    HoldWorkers();
    auto list = RequestList("/remote", QStringLiteral("/tmp"), Files(12, 1000, "f"));
    const NMTMRow::Ptr group = Queue(NMTMRow::kDownload, *list).front();
    // The leading byte marks the line and is not part of the text shown; the view must also turn
    // the CR LF pair into one line break.
    group->AppendTrace(QByteArray("\x01") + "RETR f0.txt\r\n");
    ASSERT_TRUE(group->IsGroup());
    const NMTMRow::Ptr file = group->Children().front();
    // The click lands on a file inside the group, which At opens first.
    const QModelIndex at = At(Tasks(), file.get());
    ASSERT_TRUE(at.isValid());
    QMenu* menu = RightClick(Tasks(), Tasks()->visualRect(at).center());
    ASSERT_NE(menu, nullptr);
    ItemTagged(menu, 2)->trigger();
    menu->close();
    EXPECT_EQ(iMTM->CurrentTabIndex(), 1);
    const QModelIndexList selected = Logs()->selectionModel()->selectedRows(0);
    ASSERT_EQ(selected.size(), 1);
    // The transcript belongs to the group, so the group is selected and not the file that was
    // clicked.
    EXPECT_EQ(Logs()->Model()->RowAt(selected.front()), group.get());
    auto* text = iMTM->Window()->findChild<QTextEdit*>(QStringLiteral("LogText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("RETR f0.txt\n"));
    iRelease = true;
}

TEST_F(TransferManagerWindowTest, ARowsButtonStopsItAndThenStartsItAgain) {
    HoldWorkers();
    const NMTMRow::Ptr row = QueueOne("movie.mov");
    // iRuns counts the bodies started, so 1 means the worker is inside the holding loop or about
    // to enter it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return iRuns == 1; }, 5000));
    // The button's action is 7 while the row runs and 6 once it is stopped.
    ASSERT_EQ(row->pButtonAction, 7);
    // The rectangle is looked up for each click, as a change of state may repaint or move the row.
    // A failed ASSERT leaves only this lambda, so the callers wrap it to end the test as well.
    const auto click = [&] {
        const QRect button = Tasks()->ButtonRect(At(Tasks(), row.get()));
        ASSERT_FALSE(button.isEmpty());
        QTest::mouseClick(Tasks()->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    };
    ASSERT_NO_FATAL_FAILURE(click());
    ASSERT_TRUE(WaitState(row, NMTMRow::kAborted));
    EXPECT_EQ(row->pButtonAction, 6);
    // Set only after the stop has been seen, so the first run ends by the abort and the second can
    // finish at once.
    iRelease = true;
    ASSERT_NO_FATAL_FAILURE(click());
    ASSERT_TRUE(WaitState(row, NMTMRow::kFinished));
    // Two runs show that the second click started the body anew.
    EXPECT_EQ(iRuns, 2);
}

// The longest status of a transfer, running or stopped, reads whole in the Status column beside
// the row's button, and whole in the cell's tooltip however narrow the column is made.
TEST_F(TransferManagerWindowTest, ALongStatusReadsWholeBesideTheRowsButton) {
    HoldWorkers();
    // Twelve-digit sizes make the amounts in the status text long.
    auto request = RequestList("/remote", QStringLiteral("/tmp"),
                               {{"disk.img", 888'000'000'000ull}, {"backup.tar", 887'650'000'000ull}});
    const NMTMRow::Array rows = Queue(NMTMRow::kDownload, *request);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return iRuns == 2; }, 5000));
    // The two files hang below one request row, which is the node at the top of the list.
    const NMTMRow::Ptr parent = iMTM->iNodes().front();
    // 95 * 3600 - 1 is 341,999 seconds, or 94:59:59, so hours, minutes and seconds all have two
    // digits.
    const int hours = 95 * 3600 - 1;
    rows[0]->SetProgress(38, hours, 1 << 20, NMTMRow::ConvertTimeLeft(hours), QString());
    rows[1]->SetProgress(99, hours, 1 << 20, NMTMRow::ConvertTimeLeft(hours), QString());
    const auto check = [&](const char* what) {
        // Names the phase in any failure message, since the same checks run twice.
        SCOPED_TRACE(what);
        NMTMBrowser* list = Tasks();
        // The two file rows need a layout of their own before their cells have a width.
        list->expandAll();
        list->doItemsLayout();
        const QFontMetrics metrics(list->font());
        // The style's focus margin plus one pixel, on both sides: a margin of 2 would give 2 * (2
        // + 1) = 6 pixels. Without it, a text that seems to fit could still be cut short.
        const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        for (const NMTMRow::Ptr& row : {parent, rows[0], rows[1]}) {
            const QModelIndex status = At(list, row.get()).siblingAtColumn(NMTMRowsModel::kStatus);
            const QString text = status.data().toString();
            ASSERT_FALSE(text.isEmpty());
            // The text's room: the cell less the button beside it.
            const int room = list->visualRect(status).width() - NOutlineTMCell::kButtonSize - 8;
            // The measured text with its margins must fit in what the button and an 8-pixel gap
            // leave of the cell.
            EXPECT_LE(metrics.horizontalAdvance(text) + margins, room) << text.toStdString();
            // The tooltip may say more than the cell, but must hold the whole status.
            EXPECT_TRUE(status.data(Qt::ToolTipRole).toString().contains(text)) << text.toStdString();
        }
    };
    check("running");
    // Stopped with the request's button: the request tells what came of how much.
    const QRect button = Tasks()->ButtonRect(At(Tasks(), parent.get()));
    ASSERT_FALSE(button.isEmpty());
    // Clicking the request's own button stops the files below it, so all three rows are measured
    // again with their stopped texts.
    QTest::mouseClick(Tasks()->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    ASSERT_TRUE(WaitState(parent, NMTMRow::kAborted));
    check("stopped");
    iRelease = true;
}

TEST_F(TransferManagerWindowTest, TheToolbarsLimitAndScheduleControlsWork) {
    QSpinBox* stepper = iMTM->Stepper();
    ASSERT_NE(stepper, nullptr);
    // Starts at 3 so that one Down key gives 2, a change made the way a user makes it.
    stepper->setValue(3);
    stepper->setFocus();
    QTest::keyClick(stepper, Qt::Key_Down);
    EXPECT_EQ(iMTM->MaxNumberOfTasks(), 2);
    // The limit is stored as well as applied.
    EXPECT_EQ(UserDefaults::Standard().Integer(QStringLiteral("mtmMaxTasks")), 2);

    QAbstractButton* schedule = iMTM->SchedButton();
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->toolTip(), Text("schedOff"));
    EXPECT_FALSE(schedule->isChecked());
    uitest::Click(schedule);
    ASSERT_NE(iMTM->iSchedWnd(), nullptr);
    EXPECT_FALSE(schedule->isChecked()) << "the click opens the sheet, only the sheet switches";
    UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), true);
    // Closing the sheet makes the button reread the stored setting; writing the setting alone does
    // not stand for the user's choice in the sheet.
    iMTM->CloseSchedWnd();
    EXPECT_TRUE(schedule->isChecked());
    EXPECT_EQ(schedule->toolTip(), iMTM->SchedTime());
    UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
    // The same refresh works without a sheet and brings the tooltip back to the off text.
    iMTM->UpdateSched();
    EXPECT_EQ(schedule->toolTip(), Text("schedOff"));
}

TEST_F(TransferManagerWindowTest, TheBadgeOfRunningTasksIsSetUpOnceAndShownForListedRowsOnly) {
    CustomBadge badge;
    NMTM::SetupBadge(&badge);
    ASSERT_TRUE(badge.badgeStyle);
    // Built from the same fractions because QColor keeps 16-bit channels; a colour rounded to 8
    // bits would not compare equal.
    EXPECT_EQ(badge.badgeStyle->badgeInsetColor, QColor::fromRgbF(0.1f, 0.4f, 1.0f));
    EXPECT_EQ(badge.badgeStyle->badgeTextColor, QColor(Qt::white));
    EXPECT_TRUE(badge.badgeStyle->badgeFrame);
    EXPECT_DOUBLE_EQ(badge.badgeScaleFactor, 0.6);
    EXPECT_TRUE(badge.iSetup);

    HoldWorkers();
    // 5 << 20 is 5,242,880 bytes. Files of this size each get a row of their own under a parent,
    // unlike the small ones that are grouped.
    auto list = RequestList("/remote", QStringLiteral("/tmp"), {{"a.bin", 5u << 20}, {"b.bin", 5u << 20}});
    const NMTMRow::Array rows = Queue(NMTMRow::kDownload, *list);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return iRuns == 2; }, 5000));
    const NMTMRow::Ptr parent = iMTM->iNodes().front();
    ASSERT_TRUE(parent->IsParent());
    // The parent's number is the count of running files below it, here both.
    EXPECT_EQ(parent->iNumOfTasks(), 2);
    // Called for its effect alone: the row has to be in the refreshed and laid-out list before its
    // badge is updated.
    At(Tasks(), parent.get());
    EXPECT_TRUE(iMTM->UpdateRowBadge(parent.get()));
    // A row below the top has no badge of its own in the list.
    EXPECT_FALSE(iMTM->UpdateRowBadge(rows.front().get()));
    iRelease = true;
}

// ===== Counters and the end of a run
// ==========================================================================

TEST_F(TransferManagerWindowTest, AGroupCountsItsFilesAndTheStateFollowsTheRunsEndedRows) {
    EXPECT_EQ(iMTM->MainState(), NMTM::kAllEnded);
    std::vector<int> shown;
    // Records each state as it is signalled. The exact list at the end therefore also shows that a
    // state is not repeated for every row that starts.
    QObject::connect(iMTM.get(), &NMTM::StatusItemState, iMTM.get(),
                     [&](int state) { shown.push_back(state); });
    HoldWorkers();
    // With two slots, 28 of the 30 groups stay waiting while the counters are read.
    iMTM->SetMaxNumberOfTasks(2);
    // 1,200 small files make groups of 40.
    auto files = RequestList("/remote", QStringLiteral("/tmp"), Files(1200, 1000, "g"));
    const NMTMRow::Array groups = Queue(NMTMRow::kDownload, *files);
    ASSERT_EQ(groups.size(), 30u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return iRuns == 2; }, 5000));
    NMTMRow::Ptr group;
    // Picks a group whose worker is being held. The waiting groups have a state below kConnecting.
    for (const NMTMRow::Ptr& row : groups)
        if (row->State() >= NMTMRow::kConnecting) group = row;
    ASSERT_TRUE(group && group->IsGroup());
    ASSERT_EQ(group->ChildrenCount(), 40);
    // Half of its files came: the group still counts its 40 as pending.
    for (int i = 0; i < 20; ++i)
        group->Children()[static_cast<size_t>(i)]->SetState(NMTMRow::kFinished);
    // 30 groups of 40 files are 1,200. Were the 20 finished files taken off one by one, the
    // pending count would be 1,180.
    NMTM::Counters c = iMTM->WyznaczIleCzego(nullptr);
    EXPECT_EQ(c[NMTM::kPendingItems], 1200u);
    EXPECT_EQ(c[NMTM::kAllItems], 1200u);
    EXPECT_EQ(iMTM->MainState(), NMTM::kRunning);

    // Both slots are held, so this row stays idle and its failure can be set by hand.
    const NMTMRow::Ptr failed = QueueOne("failed.bin");
    // The error flag is set before the state, so it is already in place when the change of state
    // is handled.
    failed->iHaveErrors = true;
    failed->SetState(NMTMRow::kError);
    // One failed row changes the state of the whole run while the others are still working.
    EXPECT_EQ(iMTM->MainState(), NMTM::kRunningWithErrors);
    iRelease = true;
    // Up to 20 seconds, because all 30 groups pass through two slots.
    ASSERT_TRUE(QTest::qWaitFor([&] { return iMTM->iNodes().back()->State() == NMTMRow::kFinished; }, 20000));
    // The status item was told each state as it came; the run ended with errors.
    EXPECT_EQ(shown, (std::vector<int>{NMTM::kRunning, NMTM::kRunningWithErrors, NMTM::kAllEndedWithErrors}));
}

TEST_F(TransferManagerWindowTest, RowsWaitingForTheScheduleCountAsFinished) {
    const QDateTime now = QDateTime::currentDateTime();
    // The schedule opens in 7,200 seconds and closes in 10,800, so the present moment lies two
    // hours before it.
    UserDefaults::Standard().SetValue(QStringLiteral("schedFrom"), now.addSecs(7200));
    UserDefaults::Standard().SetValue(QStringLiteral("schedTo"), now.addSecs(10800));
    UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), true);
    const NMTMRow::Ptr held = QueueOne("tonight.bin");
    ASSERT_EQ(held->State(), NMTMRow::kScheduled);
    // Brings the status up to date at once, so the checks below do not depend on a timer.
    iMTM->UpdateStatusNow();
    EXPECT_TRUE(iMTM->TransfersFinished());
    // A held row is listed in the queue but is not among the transfers.
    EXPECT_TRUE(iMTM->iTransfers().empty());
    EXPECT_EQ(iMTM->MainState(), NMTM::kAllEnded);
    EXPECT_EQ(iMTM->RunningRows(), 0);
    // The title carries no number, as no row is running.
    EXPECT_EQ(iMTM->Window()->windowTitle(), Text("MTMTitleTasks"));
}

TEST_F(TransferManagerWindowTest, TheEndOfARunIsAnnouncedOnceAndItsDisplayHidesTwoSecondsLater) {
    // Notices are kept in a list that the test can read back.
    NAppHelpUi::SetRecordNotifications(true);
    UserDefaults::Standard().SetValue(QStringLiteral("notifTransfer2"), true);
    UserDefaults::Standard().SetValue(QStringLiteral("notifyOnce"), true);
    std::vector<int> states;
    QObject::connect(iMTM.get(), &NMTM::StatusItemState, iMTM.get(),
                     [&](int state) { states.push_back(state); });
    HoldWorkers();
    auto list = RequestList("/remote", QStringLiteral("/tmp"), {{"a.bin", 5u << 20}, {"b.bin", 5u << 20}});
    const NMTMRow::Array rows = Queue(NMTMRow::kDownload, *list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return iRuns == 2; }, 5000));
    // Both files are counted in the total while neither is done.
    EXPECT_TRUE(TopStatus()->text().contains(QStringLiteral(" of 2 done")));
    // The toolbar lays its items out on the next turn of the loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return iMTM->StopButton()->isVisible(); }, 1000));
    // The window's title adds the number of running tasks in brackets.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return iMTM->Window()->windowTitle() == QStringLiteral("%1 (2)").arg(Text("MTMTitleTasks")); },
        2000));
    iRelease = true;
    for (const NMTMRow::Ptr& row : rows)
        ASSERT_TRUE(WaitState(row, NMTMRow::kFinished));
    EXPECT_TRUE(TopStatus()->text().endsWith(Text("Finished"))) << TopStatus()->text().toStdString();
    // Stop is disabled as soon as the run ends but hidden only with the rest of the display, as
    // the last wait checks.
    EXPECT_FALSE(iMTM->StopButton()->isEnabled());
    // A second end call with the same state posts nothing more.
    iMTM->UpdateDock(true, QStringLiteral("TQReady"));
    const auto notices = NAppHelpUi::RecordedNotifications();
    // Counted by title, so other notices do not matter. Two files ended and the end was signalled
    // again, yet one notice is expected.
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                            [](const auto& notice) { return notice.first == Text("GrowlTransfer"); }),
              1);
    // One start and one end for two files: the signal follows the run, not its rows.
    EXPECT_EQ(states, (std::vector<int>{NMTM::kRunning, NMTM::kAllEnded}));
    // 3.5 seconds leave a margin over the two the display stays up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return TopStatus()->text() == Text("MTMTitleTasks"); }, 3500));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !iMTM->StopButton()->isVisible(); }, 1000));
    // The switch is static and would otherwise stay on for the tests that follow.
    NAppHelpUi::SetRecordNotifications(false);
}

} // namespace
