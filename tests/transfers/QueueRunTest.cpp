// Running queued tasks on the pool with clients whose commands the test plays: the parallel
// limit and the order of starts, a lost connection retried once, stopping and aborting rows,
// the overwrite question answered once for all, the stop menu, and the daily time window
// driven by the engine clock.
#include "engine/core/EngineClock.h"
#include "engine/core/FtpError.h"
#include "engine/records/CUserAnswers.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Gate.h"
#include "tests/transfers/QueueTestKit.h"
#include "transfers/queue/NQuestionOW.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <condition_variable>
#include <thread>

namespace {

using namespace transfertest;

// Bodies wait here until the test lets some of them go.
class Turnstile {
public:
    // Takes one permit, or returns without one as soon as `stop` reports true. An empty `stop`
    // means the body waits for a permit however long that takes.
    void Pass(const std::function<bool()>& stop) {
        std::unique_lock lock(iMutex);
        while (iPermits == 0) {
            if (stop && stop()) return;
            // The wait is cut into 5 ms slices because nobody signals the condition when `stop`
            // turns true. Without the timeout a stopped body would sleep until the next Release.
            iCond.wait_for(lock, std::chrono::milliseconds(5));
        }
        --iPermits;
    }
    void Release(int count) {
        std::lock_guard lock(iMutex);
        // Permits add up and are not lost when nobody waits: a body that arrives after the Release
        // takes one and passes straight through.
        iPermits += count;
        iCond.notify_all();
    }

private:
    std::mutex iMutex;
    std::condition_variable iCond;
    int iPermits = 0;
};

// Reads the item at index 1, because index 0 is the list's header. Gives an empty name when the
// client has no list or the list holds nothing after its header.
QByteArray FirstItemName(ScriptClient& client) {
    if (!client.iCmdItems) return {};
    FileInfoClass* entry = nullptr;
    int index = 1;
    return client.iCmdItems->GetNext(entry, index) && entry ? QByteArray(entry->iName.CStr()) : QByteArray();
}

class QueueRunTest : public QueueTest {
protected:
    // Queues and starts a request of one 10-byte item and returns its row, or nullptr when the
    // manager made none.
    NMTMRow::Ptr QueueOne(const QByteArray& name, int kind = NMTMRow::kDownload) {
        auto list = RequestList("/remote", QStringLiteral("/tmp"), {{name, 10}});
        const NMTMRow::Array rows = Queue(kind, *list);
        return rows.empty() ? nullptr : rows.front();
    }

    // Guards iStarted, which the bodies fill on worker threads while the test reads it on its own.
    std::mutex iLock;
    std::vector<QByteArray> iStarted;
    std::atomic<int> iRunning{0};
    std::atomic<int> iMaxRunning{0};
};

TEST_F(QueueRunTest, TheOldestRowsStartWithinTheLimit_AndTheNextWhenOneEnds) {
    Turnstile gate;
    Play([&](ScriptClient& self) {
        {
            std::lock_guard lock(iLock);
            iStarted.push_back(FirstItemName(self));
        }
        // The name is recorded before this count rises, so a test that sees iRunning at 2 finds
        // both names in iStarted.
        const int now = ++iRunning;
        // Raises the maximum without a lock. A failed exchange reloads `seen`, so with now = 2 and
        // a stored 1 the loop writes 2, but if another worker wrote 2 first it ends without
        // writing.
        for (int seen = iMaxRunning; now > seen && !iMaxRunning.compare_exchange_weak(seen, now);) {
        }
        gate.Pass({});
        --iRunning;
        return true;
    });
    // Set before the first row is queued, so the limit already holds when r0 starts.
    iMTM->SetMaxNumberOfTasks(2);
    NMTMRow::Array rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back(QueueOne("r" + QByteArray::number(i)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return iRunning == 2; }, 5000));
    {
        std::lock_guard lock(iLock);
        EXPECT_EQ(iStarted, (std::vector<QByteArray>{"r0", "r1"}));
    }
    EXPECT_EQ(rows[2]->State(), NMTMRow::kWaiting);
    // One permit ends r0 or r1, whichever takes it. The other stays at the gate, so just one place
    // comes free and r2 must be the row that gets it.
    gate.Release(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(iLock);
            return iStarted.size() == 3;
        },
        5000));
    EXPECT_EQ(iStarted[2], QByteArray("r2"));
    // Four bodies still need a permit: the one left of r0 and r1, then r2, r3 and r4. Ten is more
    // than enough, so none of them blocks.
    gate.Release(10);
    for (const auto& row : rows)
        EXPECT_TRUE(WaitState(row, NMTMRow::kFinished)) << row->pFileName.toStdString();
    // Equality checks both sides: the limit was never passed, and two bodies really did run
    // together.
    EXPECT_EQ(iMaxRunning, 2);
    EXPECT_EQ(iMTM->MainState(), NMTM::kAllEnded);
}

TEST_F(QueueRunTest, ALostConnectionIsRetriedOnce_ASecondLossIsAnError) {
    std::atomic<int> losses{1};
    Play([&](ScriptClient& self) {
        // fetch_sub returns the value before the subtraction. With losses = 1 the first run sees 1
        // and fails, and the second sees 0 and succeeds; with losses = 2 both runs fail.
        if (losses.fetch_sub(1) > 0) {
            self.iLastError = FtpClosedErr;
            return false;
        }
        return true;
    });
    const NMTMRow::Ptr retried = QueueOne("cut-once");
    EXPECT_TRUE(WaitState(retried, NMTMRow::kFinished));
    // iRuns counts calls of the body, so 2 means the first try and one retry.
    EXPECT_EQ(iRuns, 2);
    EXPECT_FALSE(retried->iHaveErrors);

    // The first row took losses down to -1, so both counters are set anew before the second row is
    // queued.
    losses = 2;
    iRuns = 0;
    const NMTMRow::Ptr failed = QueueOne("cut-twice");
    EXPECT_TRUE(WaitState(failed, NMTMRow::kError));
    // The error state is already reached. The pause gives an unwanted third try time to start,
    // which would show in iRuns or in the row's state.
    QTest::qWait(100);
    EXPECT_EQ(iRuns, 2);
    EXPECT_EQ(failed->State(), NMTMRow::kError);
}

TEST_F(QueueRunTest, OnlyASuccessFinishesARow) {
    const struct {
        int error;
        int state;
    } cases[] = {{FtpNoErr, NMTMRow::kFinished},
                 {FtpFileWriteErr, NMTMRow::kError},
                 {FtpFileExistErr, NMTMRow::kSkipped},
                 {FtpUserErr, NMTMRow::kAborted}};
    for (const auto& c : cases) {
        // The body is replaced before the case's row is queued, and the row is waited for before
        // the next case, so a run meets the error code of its own case.
        Play([&](ScriptClient& self) {
            self.iLastError = c.error;
            return c.error == FtpNoErr;
        });
        const NMTMRow::Ptr row = QueueOne("e" + QByteArray::number(c.error));
        EXPECT_TRUE(WaitState(row, c.state)) << c.error << " ended as " << row->State();
    }
}

// A worker that ends "well" without having moved an item has not finished the row.
TEST_F(QueueRunTest, ATaskThatLeftAnItemBehindIsNoFinish) {
    Play([](ScriptClient& self) {
        // Without this the kit's wrapper would mark the whole list as moved after a successful
        // body, and the missing second item would go unnoticed.
        self.iKeepMarks = true;
        FileInfoClass* entry = nullptr;
        int index = 1;
        // The first file came, the second did not.
        if (self.iCmdItems->GetNext(entry, index)) entry->iAttributes |= kFileVolumeOrTop;
        return true;
    });
    // Both items are small and grouping is on in the fixture, so they share one row and its
    // outcome depends on the two together.
    auto list = RequestList("/remote", QStringLiteral("/tmp"), {{"came", 10}, {"stayed", 10}});
    const NMTMRow::Array rows = Queue(NMTMRow::kDownload, *list);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(WaitState(rows[0], NMTMRow::kError));
    EXPECT_TRUE(rows[0]->iHaveErrors);
}

TEST_F(QueueRunTest, StoppingAWaitingRowAbortsIt_AndARunningRowIsCancelledThenAborted) {
    std::atomic<bool> entered{false};
    Play([&](ScriptClient& self) {
        entered = true;
        // The body never ends by itself. The row can leave its running state only if the stop
        // reaches the client's abort flag.
        while (!self.IsAborted())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        self.iLastError = FtpUserErr;
        return false;
    });
    // With one place, taken by "busy", the second row is certain to be still waiting when it is
    // stopped.
    iMTM->SetMaxNumberOfTasks(1);
    const NMTMRow::Ptr running = QueueOne("busy");
    const NMTMRow::Ptr waiting = QueueOne("later");
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered.load(); }, 5000));
    EXPECT_EQ(waiting->State(), NMTMRow::kWaiting);
    waiting->MTMRowStop();
    // Checked without running the event loop: no worker holds this row, so the stop has to take
    // effect inside the call.
    EXPECT_EQ(waiting->State(), NMTMRow::kAborted);

    running->MTMRowStop();
    // A running row can't end at once, because its worker must first notice the abort and return.
    // Until then the row shows the cancelling state.
    EXPECT_EQ(running->State(), NMTMRow::kCancelling);
    EXPECT_TRUE(WaitState(running, NMTMRow::kAborted));
    // The stopped rows stay stopped: nothing else ran.
    QTest::qWait(50);
    EXPECT_EQ(iRuns, 1);
    // Starting a stopped row again runs it from the start.
    Play([](ScriptClient&) { return true; });
    // A new body was set before this restart; the earlier one would spin until aborted and the row
    // would never finish.
    waiting->MTMRowRefresh();
    EXPECT_TRUE(WaitState(waiting, NMTMRow::kFinished));
}

TEST_F(QueueRunTest, TheOverwriteQuestionAnsweredOnceForAllAnswersEveryRow) {
    std::mutex answersLock;
    std::vector<int> answers;
    Play([&](ScriptClient& self) {
        const QStringList question = MakeOverwriteQuestion(QString::fromUtf8(FirstItemName(self)), 10, 20,
                                                           UTCDateTime(), UTCDateTime(), 1);
        // The call holds the worker until there is an answer, so several bodies can be waiting
        // here at the same time.
        const int answer = self.AskQuestion(FtpFileExistErr, 0xDF, &question);
        std::lock_guard lock(answersLock);
        answers.push_back(answer);
        // Any answer but Stop counts as success, after which the kit marks the items and the row
        // can finish.
        return answer != kAnswerStop;
    });
    int sheets = 0;
    // A QPointer turns null when the sheet is deleted. It also stays null if the sheet shown is of
    // another type, and then the wait below fails.
    QPointer<NQuestionOW> shown;
    QObject::connect(iMTM.get(), &NMTM::QuestionShown, iMTM.get(), [&](QObject* sheet, NMTMRow*) {
        ++sheets;
        shown = qobject_cast<NQuestionOW*>(sheet);
    });
    NMTMRow::Array rows;
    for (int i = 0; i < 3; ++i)
        rows.push_back(QueueOne("same" + QByteArray::number(i)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isNull(); }, 5000));
    // The others wait behind the one sheet.
    QTest::qWait(300);
    EXPECT_EQ(sheets, 1);
    // The box must be ticked before the click, since the click gives the answer. The other order
    // would answer for one row only.
    shown->iCheck->setChecked(true);
    shown->iReplaceBt->click();
    for (const auto& row : rows)
        EXPECT_TRUE(WaitState(row, NMTMRow::kFinished));
    // Counted again after the rows ended: the remaining two got their answer without a sheet of
    // their own.
    EXPECT_EQ(sheets, 1);
    std::lock_guard lock(answersLock);
    EXPECT_EQ(answers, (std::vector<int>{kAnswerYesAll, kAnswerYesAll, kAnswerYesAll}));
}

TEST_F(QueueRunTest, StoppingEverythingFromAQuestionCancelsTheWaitingRows) {
    Play([&](ScriptClient& self) {
        const QStringList question =
            MakeOverwriteQuestion(QStringLiteral("x"), 10, 20, UTCDateTime(), UTCDateTime(), 1);
        const int answer = self.AskQuestion(FtpFileExistErr, 0x1F, &question);
        // Stop is turned into FtpUserErr, the code that ends a row as aborted and not as an error.
        self.iLastError = answer == kAnswerStop ? FtpUserErr : FtpNoErr;
        return answer != kAnswerStop;
    });
    QPointer<NQuestionOW> shown;
    QObject::connect(iMTM.get(), &NMTM::QuestionShown, iMTM.get(),
                     [&](QObject* sheet, NMTMRow*) { shown = qobject_cast<NQuestionOW*>(sheet); });
    iMTM->SetMaxNumberOfTasks(1);
    // One request of three large files: one parent, three rows.
    auto list = RequestList("/remote", QStringLiteral("/tmp"),
                            {{"a", 200000000}, {"b", 200000000}, {"c", 200000000}});
    // Big files are kept out of groups by the fixture's settings, so each 200 MB file becomes a
    // row of its own.
    const NMTMRow::Array rows = Queue(NMTMRow::kDownload, *list);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isNull(); }, 5000));
    // The request's last file starts first.
    EXPECT_EQ(rows[2]->State(), NMTMRow::kHeld);
    shown->iCheck->setChecked(true);
    shown->iStopBt->click();
    EXPECT_TRUE(WaitState(rows[2], NMTMRow::kAborted));
    // These two rows never had a worker. The stop given for all reaches them through the queue,
    // and the single run counted below confirms it.
    EXPECT_EQ(rows[0]->State(), NMTMRow::kAborted);
    EXPECT_EQ(rows[1]->State(), NMTMRow::kAborted);
    EXPECT_EQ(iRuns, 1);
}

TEST_F(QueueRunTest, TheStopMenuListsUpToTwentyOneRowsAndStopAll) {
    const QDateTime now = QDateTime::currentDateTime();
    // The window opens two hours from now and closes after three, so the rows queued here stay
    // unstarted and can be listed in the menu.
    UserDefaults::Standard().SetValue(QStringLiteral("schedFrom"), now.addSecs(7200));
    UserDefaults::Standard().SetValue(QStringLiteral("schedTo"), now.addSecs(10800));
    UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), true);
    QWidget button;
    const NMTMRow::Ptr only = QueueOne("only");
    QMenu* menu = iMTM->StopTasks(&button, nullptr, false);
    // A single row gets neither "Stop All" nor a separator, just its own entry.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("only"));
    menu->actions()[0]->trigger();
    EXPECT_EQ(only->State(), NMTMRow::kAborted);
    delete menu;

    for (int i = 0; i < 25; ++i)
        QueueOne("w" + QByteArray::number(i));
    menu = iMTM->StopTasks(&button, nullptr, false);
    const QList<QAction*> actions = menu->actions();
    // "Stop All", a separator, 21 rows and "..." make 24 entries. Of the 25 new rows four are left
    // out, and the row stopped earlier is not listed.
    ASSERT_EQ(actions.size(), 1 + 1 + 21 + 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Stop All"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions.last()->text(), QStringLiteral("..."));
    actions[0]->trigger();
    // Goes through the manager's rows and not the menu's, so it also covers the four rows that had
    // no entry.
    for (const auto& row : iMTM->iNodes()) {
        if (row != only) {
            EXPECT_EQ(row->State(), NMTMRow::kAborted);
        }
    }
    delete menu;
}

// A window from 23:00 to 01:00 holds rows until it opens, lets a delete run at once, and after
// it closed is armed again for the next evening.
TEST_F(QueueRunTest, AWindowPastMidnightHoldsRowsUntilItOpens_AndComesBackTheNextDay) {
    const QDate today = QDate::currentDate();
    const QDateTime evening(today, QTime(22, 59, 0));
    // From here on engine time moves only through Advance, while the qWait calls below let real
    // time pass for timers and workers.
    testutil::FakeClock clock(static_cast<double>(evening.toSecsSinceEpoch()));
    // The date is long past on purpose: the window has to be taken from the time of day alone.
    UserDefaults::Standard().SetValue(QStringLiteral("schedFrom"),
                                      QDateTime(QDate(2001, 1, 1), QTime(23, 0)));
    UserDefaults::Standard().SetValue(QStringLiteral("schedTo"), QDateTime(QDate(2001, 1, 1), QTime(1, 0)));
    UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), true);
    // The manager was initialised with the schedule off, so it is told to take up the new settings
    // before a row is queued.
    iMTM->UpdateSched();

    const NMTMRow::Ptr held = QueueOne("tonight");
    EXPECT_EQ(held->State(), NMTMRow::kScheduled);
    EXPECT_TRUE(iMTM->WaitForSchedTransfer());
    const NMTMRow::Ptr deleted = QueueOne("old", NMTMRow::kDelete);
    EXPECT_TRUE(WaitState(deleted, NMTMRow::kFinished));
    // Real time passes but the engine clock stands at 22:59:00, so a row that started now would
    // not be following that clock.
    QTest::qWait(300);
    EXPECT_EQ(held->State(), NMTMRow::kScheduled);

    clock.Advance(61); // 23:00:01
    EXPECT_TRUE(WaitState(held, NMTMRow::kFinished, 5000));

    clock.Advance(2 * 3600 + 30 * 60); // 01:30:01, the window closed at 01:00
    // Gives the manager real time to notice that the window closed before the next row is queued.
    QTest::qWait(1200);
    const NMTMRow::Ptr tomorrow = QueueOne("tomorrow");
    EXPECT_EQ(tomorrow->State(), NMTMRow::kScheduled);
    QTest::qWait(300);
    EXPECT_EQ(tomorrow->State(), NMTMRow::kScheduled);
    clock.Advance(21.5 * 3600); // 23:00:01 the next day
    EXPECT_TRUE(WaitState(tomorrow, NMTMRow::kFinished, 5000));
}

// A duplicate on a server: the file comes down to a private copy under its new name, goes up
// again under that name, and the copy is gone afterwards.
TEST_F(QueueRunTest, ADuplicateComesDownGoesUpUnderItsNewNameAndLeavesNoCopy) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString copy = temp.path() + QStringLiteral("/report copy.txt");
    std::mutex seenLock;
    std::vector<std::pair<int, QByteArray>> seen; // command, first item's name
    QByteArray headerBits;
    // One body serves both halves and tells them apart by the command: the download creates the
    // copy, the upload records the header's link bit.
    Play([&](ScriptClient& self) {
        std::lock_guard lock(seenLock);
        const int command = self.iCommand.Get();
        seen.emplace_back(command, FirstItemName(self));
        if (command == YNMR_CMD_QGET) {
            // The file is really written, so that its absence at the end shows a removal and not
            // that it never existed.
            QFile file(copy);
            file.open(QIODevice::WriteOnly);
            file.write("copy");
        } else {
            FileInfoClass* header = nullptr;
            int index = 0;
            self.iCmdItems->GetNext(header, index);
            headerBits = QByteArray::number(header->iAttributes & kFileLink);
        }
        return true;
    });
    auto list = RequestList("/docs", temp.path(), {{"report.txt", 10}});
    FileInfoClass* entry = nullptr;
    int index = 1;
    list->GetNext(entry, index);
    // The item keeps its remote name "report.txt" for the download. Its local path and display
    // name carry the new name, which the upload then uses.
    entry->SetPathCFString(copy);
    entry->iDisplayName.AssignCFString(QStringLiteral("report copy.txt"));
    const NMTMRow::Array rows =
        Queue(NMTMRow::kDuplicate, *list, Site(), QStringLiteral("/docs"), temp.path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]->iDuplicate);
    EXPECT_TRUE(WaitState(rows[0], NMTMRow::kFinished));
    std::lock_guard lock(seenLock);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<int, QByteArray>{YNMR_CMD_QGET, "report.txt"}));
    EXPECT_EQ(seen[1], (std::pair<int, QByteArray>{YNMR_CMD_QPUT, "report copy.txt"}));
    EXPECT_EQ(headerBits, QByteArray::number(kFileLink));
    // The same row served both halves: it was queued as a duplicate and has become an upload by
    // the time it finishes.
    EXPECT_EQ(rows[0]->iKind, NMTMRow::kUpload);
    EXPECT_FALSE(QFile::exists(copy));
}

TEST_F(QueueRunTest, AnUploadFolderIsSizedInTheBackground) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QDir().mkpath(temp.path() + QStringLiteral("/up/sub"));
    // One file lies directly in the folder and one in a subfolder, so the expected 1000 + 2345 =
    // 3345 bytes need a count that goes down the tree.
    for (const auto& [name, size] : {std::pair{"up/a", 1000}, std::pair{"up/sub/b", 2345}}) {
        QFile file(temp.path() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }
    // The folder waits behind a running row, so the count has time to come.
    testutil::Gate gate;
    Play([&](ScriptClient&) {
        gate.Wait();
        return true;
    });
    iMTM->SetMaxNumberOfTasks(1);
    const NMTMRow::Ptr busy = QueueOne("busy");
    // Built by hand because upload items are named by local path, which RequestList doesn't set on
    // its entries.
    auto list = std::make_unique<CFileInfoList>();
    FileInfoClass* header = list->AddNew();
    header->iName = XString("/remote");
    header->iSize = 2;
    header->iAttributes = kFileOwnFolderPath;
    FileInfoClass* folder = list->AddNew();
    folder->SetPathCFString(temp.path() + QStringLiteral("/up"));
    folder->iDisplayName.AssignCFString(QStringLiteral("up"));
    // No size is given for the folder, so the total checked below can come only from counting the
    // files on disk.
    folder->iAttributes = kFileFolder;
    const NMTMRow::Array rows = Queue(NMTMRow::kUpload, *list);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows[0]->iSizeVal == 3345u; }, 5000)) << rows[0]->iSizeVal;
    // Opened before the test returns, since the running body still waits on this local gate.
    gate.Open();
}

TEST_F(QueueRunTest, TheScheduleSheetSetsTheWindowAndItsSwitch) {
    iMTM->OpenSchedWindow();
    QWidget* sheet = iMTM->iSchedWnd();
    ASSERT_NE(sheet, nullptr);
    QTimeEdit* from = nullptr;
    QCheckBox* active = nullptr;
    // The controls are found by their "tag" number. A widget without that property reads as 0 and
    // is passed over.
    for (QWidget* child : sheet->findChildren<QWidget*>()) {
        if (child->property("tag").toInt() == 50) from = qobject_cast<QTimeEdit*>(child);
        if (child->property("tag").toInt() == 53) active = qobject_cast<QCheckBox*>(child);
    }
    ASSERT_TRUE(from && active);
    from->setTime(QTime(21, 15));
    EXPECT_EQ(UserDefaults::Standard().Date(QStringLiteral("schedFrom")).toLocalTime().time(), QTime(21, 15));
    active->setChecked(true);
    EXPECT_TRUE(UserDefaults::Standard().Bool(QStringLiteral("isScheduleActive")));
    EXPECT_TRUE(iMTM->SchedTime().contains(QStringLiteral("21:15")));
    iMTM->CloseSchedWnd();
    // The sheet may go a little after the close call, so the test waits on the event loop for the
    // pointer to become null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return iMTM->iSchedWnd() == nullptr; }, 2000));
    // The check box belonged to the closed sheet, so the pointer is dropped and the switch is
    // turned off through the settings.
    active = nullptr;
    UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
    EXPECT_EQ(iMTM->SchedTime(), QStringLiteral("Schedule is off"));
}

// `seconds` is the time to the window's end when inside and to its next start when outside. For
// 22:00 to 05:00, 23:30 gives 5.5 hours and 12:00 gives 10. Equal ends make a window of a single
// moment: one second later the next start is 86399 seconds away.
TEST(ScheduleRuleTest, InsideAndOutsideTheWindow) {
    const auto at = [](int h, int m, int s = 0) { return h * 3600.0 + m * 60.0 + s; };
    const struct {
        double from, to, now;
        bool inside;
        double seconds;
    } cases[] = {
        {at(22, 0), at(5, 0), at(23, 30), true, at(5, 30)},
        {at(22, 0), at(5, 0), at(2, 0), true, at(3, 0)},
        {at(22, 0), at(5, 0), at(12, 0), false, at(10, 0)},
        {at(9, 0), at(10, 0), at(11, 0), false, at(22, 0)},
        {at(9, 0), at(9, 0), at(9, 0), true, 0},
        {at(9, 0), at(9, 0), at(9, 0, 1), false, 86400 - 1},
    };
    for (const auto& c : cases) {
        // -1 is no valid result, so an output left unwritten fails the comparison.
        double seconds = -1;
        double length = -1;
        EXPECT_EQ(NMTM::InsideRange(c.from, c.to, c.now, &seconds, &length), c.inside)
            << c.from << " " << c.now;
        EXPECT_EQ(seconds, c.seconds) << c.from << " " << c.now;
    }
    double length = 0;
    // The seconds pointer may be null. The length is given even though 12:00 is outside, and it
    // counts across midnight: 22:00 to 05:00 is 7 hours.
    NMTM::InsideRange(at(22, 0), at(5, 0), at(12, 0), nullptr, &length);
    EXPECT_EQ(length, 7 * 3600);
}

} // namespace
