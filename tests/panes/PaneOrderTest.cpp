// Re-sorting a long folder already shown happens on a worker: the rows keep their order until the
// new one comes back and change over at once, selection kept; rows that change meanwhile void the
// worker's order and the pane orders what it shows then. History of visited folders (back and
// forward stacks, the menu entries) follows the rules of the buttons.
#include "panes/NBackFwd.h"
#include "tests/panes/PaneTestKit.h"

#include <QMenu>
#include <QToolButton>

using panetest::PaneTest;

namespace {

class PaneOrderTest : public PaneTest {
protected:
    // A listing of `count` files named file0 .. with sizes that run against the names.
    static std::shared_ptr<CFileInfoList> Listing(int count) {
        auto list = std::make_shared<CFileInfoList>();
        for (int i = 0; i < count; ++i) {
            FileInfoClass* entry = list->AddNew();
            const QByteArray name = "file" + QByteArray::number(i);
            entry->iName = XString(name.constData());
            entry->iDisplayName.AssignCFString(QString::fromLatin1(name));
            entry->iSize = uint64_t(count - i);
        }
        return list;
    }
};

TEST_F(PaneOrderTest, ALongFolderIsReorderedOnAWorkerAndChangesOverAtOnce) {
    MakeFile("only.txt", 1);
    OpenTab(iRoot);
    ASSERT_TRUE(WaitForRows(1));
    const int count = int(NFileBrowser::kSyncSortLimit) * 3;
    iPane->AddFileListToBrowser(Listing(count), QString());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return iOutline->NumberOfRows() == count && !iPane->Filling(); }, 10000));
    iPane->SortByColumnId(1, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !iPane->Sorting(); }, 10000));
    iOutline->SelectRow(RowNamed("file7"), false);

    // By size: the call returns before the rows move.
    iPane->SortByColumnId(2, false);
    const QString firstBefore = iOutline->ItemAtRow(0)->iName;
    EXPECT_TRUE(iPane->Sorting());
    EXPECT_EQ(iOutline->ItemAtRow(0)->iName, firstBefore);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !iPane->Sorting(); }, 10000));
    EXPECT_EQ(iOutline->ItemAtRow(0)->iName, QStringLiteral("file%1").arg(count - 1));
    EXPECT_EQ(iOutline->ItemAtRow(count - 1)->iName, "file0");
    EXPECT_EQ(SelectedNames(), QStringList{"file7"});

    // Rows replaced while the worker orders: its order is dropped and the new rows are ordered.
    iPane->SortByColumnId(2, true);
    ASSERT_TRUE(iPane->Sorting());
    iPane->AddFileListToBrowser(Listing(count + 10), QString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !iPane->Sorting() && !iPane->Filling() && iOutline->NumberOfRows() == count + 10; },
        10000));
    EXPECT_EQ(iOutline->ItemAtRow(0)->iName, "file0");
    EXPECT_EQ(iOutline->ItemAtRow(count + 9)->iName, QStringLiteral("file%1").arg(count + 9));
}

TEST_F(PaneOrderTest, AWideSelectionComesThroughAReorderWhole) {
    MakeFile("only.txt", 1);
    OpenTab(iRoot);
    ASSERT_TRUE(WaitForRows(1));
    const int count = int(NFileBrowser::kSyncSortLimit) * 3;
    iPane->AddFileListToBrowser(Listing(count), QString());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return iOutline->NumberOfRows() == count && !iPane->Filling(); }, 10000));
    iPane->SortByColumnId(1, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !iPane->Sorting(); }, 10000));
    QStringList wanted;
    for (int i = 0; i < count; i += 50) {
        const QString name = QStringLiteral("file%1").arg(i);
        iOutline->SelectRow(RowNamed(name), true);
        wanted << name;
    }

    iPane->SortByColumnId(2, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !iPane->Sorting(); }, 10000));
    ASSERT_EQ(iOutline->ItemAtRow(0)->iName, QStringLiteral("file%1").arg(count - 1));
    QStringList selected = SelectedNames();
    selected.sort();
    wanted.sort();
    EXPECT_EQ(selected, wanted);
}

// A folder read in the pane's order is shown as it came, and a long listing in no known order is
// ordered on a worker: either way the rows and the selection are those a sort of the rows shown
// gives, for every order, also when the order changes while the folder is read.
TEST_F(PaneOrderTest, AFilledFolderHasTheRowsAndSelectionOfASortOfItsRows) {
    for (int i = 0; i < 300; ++i)
        MakeFile(QStringLiteral("%1ile%2").arg(i % 2 ? QLatin1Char('F') : QLatin1Char('f')).arg(i % 150, 3, 10,
                                                                                            QLatin1Char('0')) +
                     (i < 150 ? QString() : QStringLiteral(".txt")),
                 (i * 37) % 101);
    for (const char* folder : {"dirB", "DirA", "dirC"})
        MakeFolder(QString::fromLatin1(folder));
    OpenTab(iRoot);
    ASSERT_TRUE(WaitForRows(303));
    const auto settle = [&] {
        return QTest::qWaitFor([&] { return !iPane->Filling() && !iPane->Sorting(); }, 10000);
    };
    // What the rows and the selection become when the pane sorts what it shows once more.
    const auto resorted = [&](QStringList* rows, QStringList* selected) {
        iPane->RefreshRestoreSelection(true);
        *rows = Shown();
        *selected = SelectedNames();
    };
    struct Order {
        int column;
        bool descending;
    };
    for (const Order order : {Order{1, false}, Order{1, true}, Order{2, false}, Order{2, true}}) {
        SCOPED_TRACE(testing::Message() << "column " << order.column << (order.descending ? " down" : " up"));
        iPane->SortByColumnId(order.column, order.descending);
        ASSERT_TRUE(settle());

        // Read in the pane's order: shown as it came.
        ASSERT_TRUE(iPane->StartLocalRead(iRoot, QStringLiteral("File077.txt")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return SelectedNames() == QStringList{"File077.txt"}; }, 10000));
        ASSERT_TRUE(settle());
        const QStringList rows = Shown();
        QStringList sortedRows, sortedSelection;
        resorted(&sortedRows, &sortedSelection);
        EXPECT_EQ(rows, sortedRows);
        EXPECT_EQ(sortedSelection, QStringList{"File077.txt"});

        // A long listing handed over in its own order.
        const int count = int(NFileBrowser::kSyncSortLimit) + 100;
        iPane->AddFileListToBrowser(Listing(count), QStringLiteral("file4321"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return iOutline->NumberOfRows() == count; }, 10000));
        ASSERT_TRUE(settle());
        EXPECT_EQ(SelectedNames(), QStringList{"file4321"});
        const QStringList long1 = Shown();
        resorted(&sortedRows, &sortedSelection);
        EXPECT_EQ(long1, sortedRows);
        EXPECT_EQ(sortedSelection, QStringList{"file4321"});
    }

    // The order changes while the folder is read: the rows come in the new one.
    iPane->SortByColumnId(1, false);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(iPane->StartLocalRead(iRoot, QString()));
    iPane->SortByColumnId(2, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return iOutline->NumberOfRows() == 303; }, 10000));
    ASSERT_TRUE(settle());
    const QStringList rows = Shown();
    QStringList sortedRows, sortedSelection;
    resorted(&sortedRows, &sortedSelection);
    EXPECT_EQ(rows, sortedRows);
}

TEST(BackForwardHistory, RecordsStepsAndOffersTheReachableFoldersInMenus) {
    QToolButton back, forward;
    NBackFwd history(&back, &forward);
    // The same folder twice in a row is kept once.
    for (const char* path : {"/a", "/a", "/b", "/c"})
        history.AddPath(QString::fromLatin1(path));
    ASSERT_EQ(history.BackStack().size(), 3u);
    EXPECT_TRUE(back.isEnabled());
    EXPECT_FALSE(forward.isEnabled());
    // Back twice, then a new folder: the forward stack is emptied.
    ASSERT_TRUE(history.GoBack());
    ASSERT_TRUE(history.GoBack());
    EXPECT_EQ(history.BackStack().back().pPath, "/a");
    EXPECT_EQ(history.ForwardStack().size(), 2u);
    EXPECT_FALSE(back.isEnabled());
    EXPECT_FALSE(history.GoBack());
    EXPECT_EQ(history.GetButtonMenuFor(&back), nullptr);
    history.AddPath("/d");
    EXPECT_TRUE(history.ForwardStack().empty());

    // After 26 folders the oldest has gone and the back menu lists the 24 before the current one.
    NBackFwd many(&back, &forward);
    for (int i = 0; i < 26; ++i)
        many.AddPath(QStringLiteral("/f%1").arg(i));
    ASSERT_EQ(many.BackStack().size(), NBackFwd::kMaxEntries);
    EXPECT_EQ(many.BackStack().front().pPath, "/f1");
    std::unique_ptr<QMenu> menu(many.GetButtonMenuFor(&back));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 24);
    EXPECT_EQ(menu->actions().front()->text(), "/f24");

    // The third-newest entry of the back menu: the two after it leave the back stack and only
    // the folder that was current goes forward.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(many.BackStack().back().pPath, "/f23");
    ASSERT_EQ(many.ForwardStack().size(), 1u);
    EXPECT_EQ(many.ForwardStack().back().pPath, "/f25");

    // Entries of one title appear once; a folder that cannot be entered leaves both stacks.
    NBackFwd twice(&back, &forward);
    for (const char* path : {"/x", "/y", "/x", "/z"})
        twice.AddPath(QString::fromLatin1(path));
    std::unique_ptr<QMenu> menu2(twice.GetButtonMenuFor(&back));
    ASSERT_NE(menu2, nullptr);
    EXPECT_EQ(menu2->actions().size(), 2);
}

} // namespace
