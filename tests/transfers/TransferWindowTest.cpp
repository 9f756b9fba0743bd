// The transfer window lists the queue's rows: a request's parent row with its tasks below it and
// a group's files below the group, newest request first, with texts that follow the rows as they
// run and end; rows the user opened stay open when the queue changes, and rows taken out of the
// queue leave the list without the view ever touching them again.
#include "tests/transfers/QueueTestKit.h"
#include "transfers/window/NMTMRowsModel.h"

#include <QTreeView>
#include <thread>

namespace {

using namespace transfertest;

class TransferWindowTest : public QueueTest {
protected:
    QTreeView* View() {
        iMTM->Show(nullptr);
        return iMTM->Window() ? iMTM->Window()->findChild<QTreeView*>(QStringLiteral("TasksList")) : nullptr;
    }

    static QString Text(const QModelIndex& at, int column) {
        return at.sibling(at.row(), column).data(Qt::DisplayRole).toString();
    }

    // The rows below `parent` in the view, as the rows they show.
    static std::vector<NMTMRow*> Listed(QTreeView* view, const QModelIndex& parent = {}) {
        auto* model = static_cast<NMTMRowsModel*>(view->model());
        std::vector<NMTMRow*> rows;
        for (int i = 0; i < model->rowCount(parent); ++i)
            rows.push_back(model->RowAt(model->index(i, 0, parent)));
        return rows;
    }

    static std::vector<NMTMRow*> Raw(const NMTMRow::Array& rows) {
        std::vector<NMTMRow*> raw;
        for (const auto& row : rows)
            raw.push_back(row.get());
        return raw;
    }
};

TEST_F(TransferWindowTest, ListsRequestsTasksAndGroupFiles_AndFollowsThemToTheEnd) {
    std::atomic<bool> go{false};
    Play([&](ScriptClient& self) {
        while (!go && !self.IsAborted())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return !self.IsAborted();
    });
    iMTM->SetMaxNumberOfTasks(1);
    std::vector<Item> items = Files(6, 1000, "small");
    items.push_back({"big.iso", 5u << 20});
    items.push_back({"movie.mov", 7u << 20});
    auto list = RequestList("/remote", QStringLiteral("/tmp"), items);
    const NMTMRow::Array rows = Queue(NMTMRow::kDownload, *list);
    ASSERT_EQ(rows.size(), 3u);
    QTreeView* view = View();
    ASSERT_NE(view, nullptr);
    auto* model = static_cast<NMTMRowsModel*>(view->model());
    model->Refresh();

    // One request: its parent row at the top, its tasks below it.
    ASSERT_EQ(Listed(view).size(), 1u);
    const NMTMRow::Ptr parent = iMTM->iNodes().front();
    EXPECT_EQ(Listed(view).front(), parent.get());
    const QModelIndex top = model->index(0, 0);
    EXPECT_EQ(Listed(view, top), Raw(parent->Children()));
    EXPECT_EQ(Text(top, NMTMRowsModel::kName), parent->pName);
    // The group lists its files.
    const auto group = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row->IsGroup(); });
    ASSERT_NE(group, rows.end());
    const QModelIndex groupAt = model->IndexOf(group->get());
    ASSERT_TRUE(groupAt.isValid());
    EXPECT_EQ(model->parent(groupAt), top);
    const std::vector<NMTMRow*> files = Listed(view, groupAt);
    ASSERT_EQ(files.size(), 6u);
    EXPECT_EQ(Text(model->index(0, 0, groupAt), NMTMRowsModel::kName), files.front()->pName);
    EXPECT_FALSE(files.front()->pName.isEmpty());
    view->expand(top);
    view->expand(groupAt);

    // A second request comes first; what the user opened stays open.
    auto second = RequestList("/remote", QStringLiteral("/tmp"), {{"later.txt", 10}});
    const NMTMRow::Array later = Queue(NMTMRow::kDownload, *second);
    ASSERT_EQ(later.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Listed(view).size() == 2; }, 5000));
    EXPECT_EQ(Listed(view), (std::vector<NMTMRow*>{later[0].get(), parent.get()}));
    EXPECT_TRUE(view->isExpanded(model->IndexOf(parent.get())));
    EXPECT_TRUE(view->isExpanded(model->IndexOf(group->get())));
    EXPECT_EQ(Text(model->IndexOf(later[0].get()), NMTMRowsModel::kStatus), later[0]->pSize);

    // The rows run to their end; the list shows how they ended without being asked.
    go = true;
    for (const auto& row : rows)
        ASSERT_TRUE(WaitState(row, NMTMRow::kFinished)) << row->State();
    ASSERT_TRUE(WaitState(later[0], NMTMRow::kFinished));
    // A finished row shows its full bar a moment, then its ready text alone.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& row : rows) {
                const QModelIndex at = model->IndexOf(row.get());
                if (row->TaskType() != NMTMRow::kIdle || Text(at, NMTMRowsModel::kStatus) != row->pSize ||
                    at.data(NMTMRowsModel::kProgressRole).toInt() != -1)
                    return false;
            }
            return true;
        },
        5000));

    // The first request leaves the queue: the list lets go of its rows, and drawing the view
    // afterwards touches only what is listed.
    const std::weak_ptr<NMTMRow> gone = parent;
    iMTM->RemoveTask(parent.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Listed(view).size() == 1; }, 5000));
    EXPECT_EQ(Listed(view).front(), later[0].get());
    EXPECT_FALSE(model->IndexOf(group->get()).isValid());
    view->viewport()->repaint();
    EXPECT_FALSE(iMTM->Window()->grab().isNull());
}

TEST_F(TransferWindowTest, ARunningRowShowsItsProgress) {
    std::atomic<bool> go{false};
    Play([&](ScriptClient& self) {
        while (!go && !self.IsAborted())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return !self.IsAborted();
    });
    auto list = RequestList("/remote", QStringLiteral("/tmp"), {{"big.iso", 50u << 20}});
    const NMTMRow::Array rows = Queue(NMTMRow::kDownload, *list);
    ASSERT_EQ(rows.size(), 1u);
    QTreeView* view = View();
    ASSERT_NE(view, nullptr);
    auto* model = static_cast<NMTMRowsModel*>(view->model());
    // As the worker's progress message sets it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows[0]->State() == NMTMRow::kConnecting; }, 5000));
    rows[0]->SetProgress(42, 10, 1 << 20, NMTMRow::ConvertTimeLeft(10), QString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->IndexOf(rows[0].get()).data(NMTMRowsModel::kProgressRole).toInt() == 42; },
        5000));
    EXPECT_EQ(Text(model->IndexOf(rows[0].get()), NMTMRowsModel::kStatus), rows[0]->pSize);
    go = true;
    ASSERT_TRUE(WaitState(rows[0], NMTMRow::kFinished));
}

} // namespace
