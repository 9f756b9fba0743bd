// Queue rows and adding: the state machine, a parent's state from its children, grouping of
// small files into rows, the queue's caps, and requests that come while another is being added.
#include "engine/core/EngineTypes.h"
#include "tests/transfers/QueueTestKit.h"

#include <QDateTime>
#include <thread>

namespace {

using namespace transfertest;

// A row of a request kind made by the queue itself, not started.
NMTMRow::Ptr TaskRow(NMTM* mtm, int kind, int itemKind = NMTMRow::kFileTask, const char* name = "a.txt") {
    // With a size of 100, a percentage and a number of bytes are the same figure, which is why the
    // progress test below can expect 50 for both.
    return NMTMRow::InitWithKind(kind, QString::fromLatin1(name), 100, itemKind, mtm);
}

// The tests of this suite set states by hand and do not start the rows, so each change can be
// checked without a transfer interfering.
class RowStateTest : public QueueTest {};

TEST_F(RowStateTest, SettingTheSameStateChangesNothing_AndCancellingTakesOnlyItsEnds) {
    NMTMRow::Ptr row = TaskRow(iMTM.get(), NMTMRow::kDownload);
    EXPECT_EQ(row->State(), NMTMRow::kWaiting);
    // The return value tells whether the state changed, so repeating the current one gives false.
    EXPECT_FALSE(row->SetState(NMTMRow::kWaiting));
    row->SetState(NMTMRow::kCancelling);
    // The row is not reset between these values: each one must leave it cancelling for the next to
    // be tried from the same state.
    for (int ignored : {0, 1, 2, 4, 5, 10, 12}) {
        row->SetState(ignored);
        EXPECT_EQ(row->State(), NMTMRow::kCancelling) << ignored;
    }
    // An accepted value takes the row out of cancelling, so it is put back before the next one.
    for (int taken : {6, 8, 9}) {
        row->SetState(NMTMRow::kCancelling);
        row->SetState(taken);
        EXPECT_EQ(row->State(), taken);
    }
}

// The same call, SetState(kFinished), is made from two states: first from held, where it turns
// into skipped, then from skipped, where it must not turn the row into a finished one.
TEST_F(RowStateTest, AFinishWhileAQuestionIsShownIsASkip_AndStaysOneWhenItEnds) {
    NMTMRow::Ptr row = TaskRow(iMTM.get(), NMTMRow::kDownload);
    row->SetState(NMTMRow::kHeld);
    row->SetState(NMTMRow::kFinished);
    EXPECT_EQ(row->State(), NMTMRow::kSkipped);
    // A skipped row that finishes is still shown as skipped.
    row->SetState(NMTMRow::kFinished);
    EXPECT_EQ(row->State(), NMTMRow::kSkipped);
    // The size column carries the word for the outcome, so the text is checked along with the
    // state.
    EXPECT_EQ(row->pSize, QStringLiteral("Skipped"));
}

// A delete row that is told to wait for the time window falls back to plain waiting, while a
// download row accepts it even in the middle of a transfer.
TEST_F(RowStateTest, DeletesNeverWaitForTheWindow_AndScheduledRowsOverwrite) {
    NMTMRow::Ptr del = TaskRow(iMTM.get(), NMTMRow::kDelete);
    del->SetCommand(YNMR_CMD_QDELETE);
    del->SetState(NMTMRow::kScheduled);
    EXPECT_EQ(del->State(), NMTMRow::kWaiting);
    NMTMRow::Ptr down = TaskRow(iMTM.get(), NMTMRow::kDownload);
    down->SetState(NMTMRow::kTransferring);
    down->SetState(NMTMRow::kScheduled);
    EXPECT_EQ(down->State(), NMTMRow::kScheduled);
    // Becoming scheduled also answers the overwrite question with yes in advance.
    EXPECT_EQ(down->iAllowOverwrite, kAnswerYes);
}

// Finishing is not the end for such a row. It is turned into a file task with the plain delete
// command and goes back to waiting, so that the same row runs a second time for the emptied
// folder.
TEST_F(RowStateTest, ADeleteFolderTaskWhoseContentsAreGoneDeletesTheFolderItself) {
    auto list = RequestList("/remote", QString(), {{"old", 0, true}});
    NMTMRow::Ptr folder = TaskRow(iMTM.get(), NMTMRow::kDelete, NMTMRow::kFolderTask, "old");
    // The request's list goes in with the command; its only entry is the folder itself.
    folder->SetCommand(YNMR_CMD_QDELDIR, list.get());
    folder->SetState(NMTMRow::kTransferring);
    folder->SetState(NMTMRow::kFinished);
    EXPECT_EQ(folder->iItemKind, NMTMRow::kFileTask);
    EXPECT_EQ(folder->State(), NMTMRow::kWaiting);
    EXPECT_EQ(folder->Command(), YNMR_CMD_QDELETE);
    EXPECT_EQ(folder->pFileName, QStringLiteral("old"));
}

// The inner row takes the new state, but its shown text stays as it was and the folder task above
// it does not react.
TEST_F(RowStateTest, RowsInsideAFolderTaskOnlyKeepTheirState) {
    NMTMRow::Ptr top = TaskRow(iMTM.get(), NMTMRow::kDownload, NMTMRow::kFolderTask, "top");
    NMTMRow::Ptr inner = NMTMRow::InitWithKind(NMTMRow::kDownload, QStringLiteral("x"), 5, NMTMRow::kFileTask,
                                               iMTM.get(), top);
    inner->setIParent(top);
    // Taken before the change, so the comparison does not depend on what the text is.
    const QString shown = inner->pSize;
    inner->SetState(NMTMRow::kError);
    EXPECT_EQ(inner->State(), NMTMRow::kError);
    EXPECT_EQ(inner->pSize, shown);
    EXPECT_EQ(top->State(), NMTMRow::kWaiting);
}

// The states of the children alone do not decide: a child in state 1 leaves a transferring parent
// as it is in the first case, but turns a waiting one into connecting in the last. Order of
// precedence matters too: {6, 10} gives finished, adding a 9 gives error, yet {4, 9} still gives
// transferring.
TEST_F(RowStateTest, AParentTakesItsStateFromItsChildren) {
    const struct {
        std::vector<int> children;
        int before;
        int expected;
    } cases[] = {
        {{1, 6}, NMTMRow::kTransferring, NMTMRow::kTransferring}, // keeps its state
        {{0, 12}, NMTMRow::kTransferring, NMTMRow::kWaiting},
        {{8, 10}, NMTMRow::kTransferring, NMTMRow::kAborted},
        {{4, 9}, NMTMRow::kWaiting, NMTMRow::kTransferring},
        {{6, 9, 10}, NMTMRow::kTransferring, NMTMRow::kError},
        {{6, 10}, NMTMRow::kTransferring, NMTMRow::kFinished},
        {{10, 10}, NMTMRow::kTransferring, NMTMRow::kSkipped},
        {{1, 0}, NMTMRow::kWaiting, NMTMRow::kConnecting},
    };
    // Each case builds a new parent and new children, so no state is carried over from the case
    // before.
    for (const auto& c : cases) {
        NMTMRow::Ptr parent = TaskRow(iMTM.get(), NMTMRow::kDownload, NMTMRow::kParentRow, "req");
        NMTMRow::Array children;
        for (size_t i = 0; i < c.children.size(); ++i) {
            NMTMRow::Ptr child = TaskRow(iMTM.get(), NMTMRow::kDownload);
            children.push_back(child);
        }
        parent->SetChildren(children);
        // The parent's own state is set before the children get theirs, because the result may
        // depend on it.
        parent->SetState(c.before);
        for (size_t i = 0; i < children.size(); ++i)
            children[i]->SetState(c.children[i]); // rows without a parent link change alone
        // Only the first child is named, although all were changed. The parent has to look at the
        // whole list: {6, 10} and {6, 9, 10} start with the same child and expect different
        // states.
        parent->ChildStateHasChanged(children.front().get());
        EXPECT_EQ(parent->State(), c.expected) << ::testing::PrintToString(c.children);
    }
    // A parent without children counts as skipped, and a null child is accepted as the one that
    // changed.
    NMTMRow::Ptr lonely = TaskRow(iMTM.get(), NMTMRow::kDownload, NMTMRow::kParentRow, "none");
    lonely->ChildStateHasChanged(nullptr);
    EXPECT_EQ(lonely->State(), NMTMRow::kSkipped);
}

// A progress report alone is enough to move a waiting row to transferring; no SetState() call
// comes before it.
TEST_F(RowStateTest, RefreshingAWaitingRowAbortsIt_AndProgressBelowZeroClearsTheDoneSize) {
    NMTMRow::Ptr row = TaskRow(iMTM.get(), NMTMRow::kDownload);
    row->SetProgress(50, 3, 10, QStringLiteral("00:03"), QString());
    EXPECT_EQ(row->State(), NMTMRow::kTransferring);
    EXPECT_EQ(row->iCurrentSize, 50u);
    // Minus one clears the done size, but the percentage keeps its last value of 50.
    row->SetProgress(-1, -1, -1, QString(), QString());
    EXPECT_EQ(row->iCurrentSize, 0u);
    EXPECT_EQ(row->pProgress, 50);
    NMTMRow::Ptr waiting = TaskRow(iMTM.get(), NMTMRow::kDownload);
    waiting->MTMRowRefresh();
    EXPECT_EQ(waiting->State(), NMTMRow::kAborted);
}

// ===== Adding ==========================================================================================

class AddingTest : public QueueTest {
protected:
    // The rows wait for a time window that is closed now, so that none of them runs.
    void SetUp() override {
        QueueTest::SetUp();
        // Both ends are reckoned from one moment: the window opens in 7200 seconds, two hours, and
        // closes an hour later, far beyond the time a test takes.
        const QDateTime now = QDateTime::currentDateTime();
        UserDefaults::Standard().SetValue(QStringLiteral("schedFrom"), now.addSecs(7200));
        UserDefaults::Standard().SetValue(QStringLiteral("schedTo"), now.addSecs(10800));
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), true);
    }

    // The rows a download request of these items makes (not started).
    NMTMRow::Array Add(const std::vector<Item>& items, int kind = NMTMRow::kDownload,
                       uint32_t headerBits = 0) {
        // A successful call leaves the queue in its adding run. Hand the rows to StartAddedTasks()
        // before calling this again, or the next request is put off and returns no rows, as the
        // last test of this suite shows.
        auto list = RequestList("/remote", QStringLiteral("/tmp"), items, headerBits);
        const CServerInfo site = Site();
        const auto rows = iMTM->AddTasks(kind, list.get(), &site, QStringLiteral("/remote"),
                                         QStringLiteral("/tmp"), nullptr);
        EXPECT_TRUE(rows.has_value());
        // Read after AddTasks(), to see what the call left in the caller's own list.
        iLastHeaderBits = EntryBits(*list);
        return rows ? *rows : NMTMRow::Array{};
    }
    // Index 0 of a list is its header entry, which holds the bits of the whole request; the items
    // start at index 1.
    static uint32_t EntryBits(CFileInfoList& list) {
        FileInfoClass* header = nullptr;
        int index = 0;
        return list.GetNext(header, index) ? header->iAttributes : 0;
    }
    // For a row that is not a group this is whatever ChildrenCount() gives, so use it on requests
    // that are expected to make groups only.
    static std::vector<int> GroupSizes(const NMTMRow::Array& rows) {
        std::vector<int> sizes;
        for (const auto& row : rows)
            sizes.push_back(row->ChildrenCount());
        return sizes;
    }
    uint32_t iLastHeaderBits = 0;
};

TEST_F(AddingTest, SmallFilesAreGroupedByTheRequestsSize) {
    // A remainder goes into the last group instead of making a small one: 103 files give nine
    // groups of 10 and one of 13. The groups also grow with the request, so 600 files give 30
    // groups of 20, not 60 of 10.
    const struct {
        int files;
        std::vector<int> groups;
    } cases[] = {
        {100, std::vector<int>(10, 10)},
        {103,
         [] {
             std::vector<int> g(9, 10);
             g.push_back(13);
             return g;
         }()},
        {600, std::vector<int>(30, 20)},
    };
    for (const auto& c : cases) {
        const NMTMRow::Array rows = Add(Files(c.files));
        EXPECT_EQ(GroupSizes(rows), c.groups) << c.files;
        // The newest request is at the front of iNodes(), so front() is the parent of the rows
        // just made.
        ASSERT_FALSE(iMTM->iNodes().empty());
        const NMTMRow::Ptr parent = iMTM->iNodes().front();
        EXPECT_EQ(parent->iItemKind, NMTMRow::kParentRow);
        EXPECT_TRUE(parent->pFileName.startsWith(QString::number(c.files) + QStringLiteral(" files - ")))
            << parent->pFileName.toStdString();
        EXPECT_EQ(parent->RawChildren().size(), rows.size());
        // Ends the adding run, so that the next case can add its rows; the links to the parent are
        // checked after it.
        iMTM->StartAddedTasks(rows);
        for (const auto& row : rows)
            EXPECT_EQ(row->iParent(), parent.get());
    }
}

// A single file gets no parent row around it: the task itself is the top node, and it is not
// wrapped in a group of one.
TEST_F(AddingTest, OneSmallFileIsARowOfItsOwnAtTheTop) {
    const NMTMRow::Array rows = Add(Files(1));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->iItemKind, NMTMRow::kFileTask);
    EXPECT_TRUE(rows[0]->iRootLevel);
    EXPECT_EQ(iMTM->iNodes().front(), rows[0]);
    iMTM->StartAddedTasks(rows);
}

TEST_F(AddingTest, FilesAndFoldersNameTheirParent) {
    // The folder comes last in the request but first in the rows, because the group of the two
    // files is made after it.
    NMTMRow::Array rows = Add({{"a.txt", 10}, {"b.txt", 10}, {"dir", 0, true}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->iItemKind, NMTMRow::kFolderTask);
    EXPECT_EQ(rows[1]->iItemKind, NMTMRow::kGroupTask);
    EXPECT_EQ(rows[1]->ChildrenCount(), 2);
    EXPECT_EQ(rows[1]->Children2Count(), 0);
    // The name counts the items of the request, not its rows: there are three items in two rows. A
    // request of folders alone says "folders" instead.
    EXPECT_EQ(iMTM->iNodes().front()->pFileName, QStringLiteral("3 items"));
    iMTM->StartAddedTasks(rows);
    rows = Add({{"d1", 0, true}, {"d2", 0, true}});
    EXPECT_EQ(iMTM->iNodes().front()->pFileName, QStringLiteral("2 folders"));
    iMTM->StartAddedTasks(rows);
}

TEST_F(AddingTest, TheGroupLimitAndTheGroupingSettings) {
    // One MiB is the limit: a file that large gets a row of its own, one byte less is grouped.
    NMTMRow::Array rows = Add({{"big", 1048576}, {"small", 1048575}, {"tiny", 5}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->pFileName, QStringLiteral("big"));
    EXPECT_EQ(rows[1]->ChildrenCount(), 2);
    iMTM->StartAddedTasks(rows);

    // With this setting off the group size becomes 0, which means no limit, so even a file of
    // 900000000 bytes shares a row with a small one. PrefsHasChanged() is what makes the queue
    // take over a changed setting.
    UserDefaults::Standard().SetValue(QStringLiteral("mtmDontGroupBig"), false);
    iMTM->PrefsHasChanged();
    EXPECT_EQ(iMTM->iGroupSize(), 0u);
    rows = Add({{"huge", 900000000}, {"small", 10}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->ChildrenCount(), 2);
    iMTM->StartAddedTasks(rows);

    // Without grouping each of the three files is a row of its own, whatever its size.
    UserDefaults::Standard().SetValue(QStringLiteral("mtmGroupItems"), false);
    iMTM->PrefsHasChanged();
    rows = Add(Files(3));
    EXPECT_EQ(rows.size(), 3u);
    iMTM->StartAddedTasks(rows);

    // The setting is in MiB and is capped at 10000, so 20000 ends up as 10485760000 bytes. That is
    // more than 32 bits hold, hence the ull in the expected value.
    UserDefaults::Standard().SetValue(QStringLiteral("mtmGroupItems"), true);
    UserDefaults::Standard().SetValue(QStringLiteral("mtmDontGroupBig"), true);
    UserDefaults::Standard().SetValue(QStringLiteral("mtmGroupSize"), 20000);
    iMTM->PrefsHasChanged();
    EXPECT_EQ(iMTM->iGroupSize(), 10000ull * 1024 * 1024);
}

TEST_F(AddingTest, DeletesGroupFilesByCount_AndFoldersGetRowsOfTheirOwn) {
    // Each file is far above the 1 MiB limit that keeps large downloads out of groups, so groups
    // of ten here show that size plays no part in deletes.
    std::vector<Item> items = Files(50, 5'000'000'000ull);
    items.push_back({"gone", 0, true});
    const NMTMRow::Array rows = Add(items, NMTMRow::kDelete);
    // Fifty files in tens make five groups, and the folder adds the sixth row. The fifth group is
    // made after the folder although its files come before it in the request.
    ASSERT_EQ(rows.size(), 5u + 1u);
    // Rows in the order they were made: four full groups, the folder, the last group.
    EXPECT_EQ(rows[0]->iItemKind, NMTMRow::kGroupTask);
    EXPECT_EQ(rows[0]->ChildrenCount(), 10);
    const NMTMRow::Ptr folder = rows[4];
    EXPECT_EQ(folder->iItemKind, NMTMRow::kFolderTask);
    EXPECT_EQ(folder->Command(), YNMR_CMD_QDELETE);
    // Each item knows the folder that holds it.
    FileInfoClass* entry = nullptr;
    // Starts behind the header entry, at the first real item.
    int index = 1;
    ASSERT_TRUE(folder->Param()->GetNext(entry, index));
    EXPECT_STREQ(entry->iPath.CStr(), "/remote");
    iMTM->StartAddedTasks(rows);
}

// The bit is set once, in the header of the request, and has to reach each row and the parent
// above them.
TEST_F(AddingTest, AnOverwriteRequestOverwritesEverywhere_AndTheCallerLosesTheBit) {
    const NMTMRow::Array rows = Add(Files(30), NMTMRow::kDownload, kFileOverwrite);
    // The bit is gone from the caller's list afterwards, so using that list again would not
    // overwrite silently.
    EXPECT_EQ(iLastHeaderBits & kFileOverwrite, 0u);
    for (const auto& row : rows)
        EXPECT_EQ(row->iAllowOverwrite, kAnswerYes);
    EXPECT_EQ(iMTM->iNodes().front()->iAllowOverwrite, kAnswerYes);
    iMTM->StartAddedTasks(rows);
}

TEST_F(AddingTest, MoreThanThreeThousandTopRowsDropTheOldestHundred) {
    UserDefaults::Standard().SetValue(QStringLiteral("mtmGroupItems"), false);
    iMTM->PrefsHasChanged();
    // Exactly 3000 top rows are still allowed, so nothing is dropped in this loop. Each request is
    // started before the next, or the later ones would be put off.
    for (int i = 0; i < 3000; ++i) {
        const NMTMRow::Array rows = Add({{QByteArray("n") + QByteArray::number(i), 1}});
        iMTM->StartAddedTasks(rows);
    }
    ASSERT_EQ(iMTM->iNodes().size(), 3000u);
    // The newest row is first, so the oldest hundred are at indexes 2900 to 2999 and index 2899,
    // the row "n100", is the last to stay. The new row makes 3001, less 100 is 2901.
    const NMTMRow::Ptr oldestKept = iMTM->iNodes()[2899];
    const NMTMRow::Array rows = Add({{"last", 1}});
    iMTM->StartAddedTasks(rows);
    EXPECT_EQ(iMTM->iNodes().size(), 2901u);
    EXPECT_EQ(iMTM->iNodes().back(), oldestKept);
    EXPECT_EQ(iMTM->iNodes().front()->pFileName, QStringLiteral("last"));
}

// Two requests: the second comes before the first has started its rows. It waits for its turn
// and is never lost.
TEST_F(AddingTest, ARequestDuringAnotherAddingRunWaitsForItsTurn) {
    auto first = RequestList("/remote", QStringLiteral("/tmp"), Files(2));
    auto second = RequestList("/remote", QStringLiteral("/tmp"), Files(3, 10, "s"));
    const CServerInfo site = Site();
    const auto rows1 =
        iMTM->AddTasks(0, first.get(), &site, QStringLiteral("/remote"), QStringLiteral("/tmp"), nullptr);
    ASSERT_TRUE(rows1);
    // The run lasts from AddTasks() to StartAddedTasks(), not just for the length of the first
    // call.
    EXPECT_TRUE(iMTM->iAddingInProgress());
    const auto rows2 =
        iMTM->AddTasks(0, second.get(), &site, QStringLiteral("/remote"), QStringLiteral("/tmp"), nullptr);
    // A request that is put off returns an empty array, not a missing value, so a caller can tell
    // it from a failure.
    ASSERT_TRUE(rows2);
    EXPECT_TRUE(rows2->empty());
    // A worker's request comes the same way.
    NMTM::Request request;
    // The request owns its list and its server data, so nothing in it depends on the thread that
    // made it.
    request.kind = 0;
    request.items = RequestList("/remote", QStringLiteral("/tmp"), Files(1, 10, "w"));
    request.server = std::make_unique<CServerInfo>(site);
    request.remotePath = QStringLiteral("/remote");
    int told = -1;
    // Writes to a local variable of the test, so the callback must have run before the test
    // returns; the wait below sees to that.
    request.added = [&](const NMTMRow::Array& made) { told = static_cast<int>(made.size()); };
    // Joined at once, so the request has been handed over before the next check, which still finds
    // only the parent of the first request.
    std::thread([&] { iMTM->AddTasksFromAnyThread(std::move(request)); }).join();
    EXPECT_EQ(iMTM->iNodes().size(), 1u);
    iMTM->StartAddedTasks(*rows1);
    // The waiting requests are added while the event loop runs, so the test has to wait for them.
    // Three nodes are one for each request.
    EXPECT_TRUE(QTest::qWaitFor([&] { return iMTM->iNodes().size() == 3; }, 5000));
    EXPECT_EQ(told, 1);
    // With the newest first, index 1 is the second request: the requests were taken in the order
    // they came, and the worker's is in front of it.
    EXPECT_EQ(iMTM->iNodes()[1]->pFileName.left(7), QStringLiteral("3 files"));
    // The test started only the first rows itself, so the queue must have started the others and
    // closed their runs.
    EXPECT_FALSE(iMTM->iAddingInProgress());
}

} // namespace

// A parent row shows the whole time left of its tasks, not the last 16 bits of it.
TEST_F(RowStateTest, AParentShowsTheWholeTimeLeftOfItsTasks) {
    // The time left and the estimate add up to 70000 seconds, which is 19 hours, 26 minutes and 40
    // seconds. Cut to 16 bits it would be 4464 seconds and show as a little over an hour.
    NMTMRow::Ptr parent = TaskRow(iMTM.get(), NMTMRow::kDownload, NMTMRow::kParentRow);
    NStatusForObject record;
    record.iValues[NStatusForObject::kPending] = 2;
    record.iValues[NStatusForObject::kProgressBytes] = 100;
    record.iValues[NStatusForObject::kTotalBytes] = 1000;
    record.iValues[NStatusForObject::kDoneBytes] = 100;
    record.iValues[NStatusForObject::kTimeLeft] = 69000;
    record.iValues[NStatusForObject::kEstimate] = 1000;
    parent->SetParentProgress(&record);
    EXPECT_EQ(parent->iTimeS, NMTMRow::ConvertTimeLeft(70000));
    EXPECT_EQ(parent->iTimeS, QStringLiteral("19:26:40"));
    // 100 of 1000 bytes are done, which makes 10 percent.
    EXPECT_DOUBLE_EQ(parent->pProgress, 10.0);
}
