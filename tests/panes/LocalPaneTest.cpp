// A local pane as a user drives it: a folder shown and expanded, sorted by every column with
// folders first, renamed in place on disk, selected by pattern, followed as files come and go,
// folder sizes counted, and the back and forward history.
#include "panes/NBackFwd.h"
#include "panes/NFileBrowserModel.h"
#include "platform/FileWatcher.h"
#include "tests/panes/PaneTestKit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using panetest::PaneTest;

namespace {

// Fixture for tests that drive one tab on a fresh temporary folder. Files are made under iRoot
// first, OpenTab then builds the pane, and from there the tests act through iPane, iOutline and
// iDocument. The pane does much of its work on the event loop, so results are polled with the Wait
// helpers or qWaitFor instead of being read straight after an action.
class LocalPaneTest : public PaneTest {
protected:
    // Folders b_dir and A_dir (with two files), files of known sizes, ages and kinds.
    void MakeSample() {
        // Only b_dir needs MakeFolder, being empty; MakeFile creates the parent folder A_dir by
        // itself.
        MakeFolder(QStringLiteral("b_dir"));
        MakeFile(QStringLiteral("A_dir/inner1.txt"), 10);
        MakeFile(QStringLiteral("A_dir/inner2.txt"), 20);
        // The last argument is the age in seconds. Names, sizes and ages each give a different
        // order, so a sort by the wrong column shows up, and Zeta.png and alpha.md share 200 bytes
        // to force a tie by size.
        MakeFile(QStringLiteral("file10.txt"), 300, 30);
        MakeFile(QStringLiteral("file2.txt"), 100, 10);
        MakeFile(QStringLiteral("Zeta.png"), 200, 20);
        MakeFile(QStringLiteral("alpha.md"), 200, 40);
    }

    void ShowSample() {
        MakeSample();
        OpenTab(iRoot);
        // Six counts the top level only: two folders and four files. The two files in A_dir become
        // rows once it is expanded. ASSERT_TRUE needs a function returning void, hence the return
        // type.
        ASSERT_TRUE(WaitForRows(6));
    }

    void Sort(int column, bool descending) { iPane->SortByColumnId(column, descending); }
};

TEST_F(LocalPaneTest, ShowsTheFolderWithFoldersFirstAndNumbersInOrder) {
    ShowSample();
    // Digits compare as numbers, so file2 comes before file10, and case is ignored: by plain
    // character codes "Zeta.png" would come before "alpha.md".
    EXPECT_EQ(Shown(), (QStringList{"A_dir", "b_dir", "alpha.md", "file2.txt", "file10.txt", "Zeta.png"}));
    EXPECT_EQ(iPane->iCurrentPathString(), iRoot);
    EXPECT_TRUE(iPane->FolderWatched());
    // Sizes and dates are shown; an unmeasured folder shows "-".
    NFileBrowserRow* file2 = iOutline->ItemAtRow(RowNamed("file2.txt"));
    EXPECT_EQ(iPane->ObjectValue(file2, 2).toString(), NBrowser::ConvertSize(100));
    EXPECT_FALSE(iPane->ObjectValue(file2, 3).toString().isEmpty());
    EXPECT_EQ(iPane->ObjectValue(iOutline->ItemAtRow(RowNamed("b_dir")), 2).toString(), "-");
}

TEST_F(LocalPaneTest, SortsByEveryColumnWithFoldersFirstBothWays) {
    ShowSample();
    struct Case {
        int column;
        bool descending;
        QStringList files; // below the two folders
    };
    // Expected orders follow from MakeSample. Column 2 ascending has sizes 100, 200, 200, 300.
    // Column 3 ascending puts the oldest first, with ages 40, 30, 20 and 10 seconds. Column 6
    // agrees with the extensions md, png, txt, and the two txt files then go by name.
    const Case cases[] = {
        {1, false, {"alpha.md", "file2.txt", "file10.txt", "Zeta.png"}},
        {1, true, {"Zeta.png", "file10.txt", "file2.txt", "alpha.md"}},
        // Equal sizes fall back to the names, in the same direction.
        {2, false, {"file2.txt", "alpha.md", "Zeta.png", "file10.txt"}},
        {2, true, {"file10.txt", "Zeta.png", "alpha.md", "file2.txt"}},
        {3, false, {"alpha.md", "file10.txt", "Zeta.png", "file2.txt"}},
        {3, true, {"file2.txt", "Zeta.png", "file10.txt", "alpha.md"}},
        {6, false, {"alpha.md", "Zeta.png", "file2.txt", "file10.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "column " << c.column << (c.descending ? " descending" : " ascending"));
        Sort(c.column, c.descending);
        const QStringList shown = Shown();
        // Must stay an ASSERT: the iterator begin() + 2 and mid(2) below rely on these rows being
        // there.
        ASSERT_EQ(shown.size(), 6);
        // Compared as a set, so the test asks that both folders lead but leaves open which of them
        // is first for a given column.
        EXPECT_EQ(QSet<QString>(shown.begin(), shown.begin() + 2), (QSet<QString>{"A_dir", "b_dir"}));
        EXPECT_EQ(shown.mid(2), c.files);
    }
    // Kind and permissions sort too, folders still first.
    for (int column : {4, 5}) {
        Sort(column, false);
        const QStringList shown = Shown();
        EXPECT_EQ(QSet<QString>(shown.begin(), shown.begin() + 2), (QSet<QString>{"A_dir", "b_dir"}));
    }
    Sort(4, false);
    EXPECT_LT(RowNamed("alpha.md"), RowNamed("Zeta.png")); // Markdown document before PNG image
    // A click on the sorted column's header turns the order round.
    Sort(1, false);
    // The click reverses the order only because column 1 was made the sorted column just before;
    // the checks above had left the pane on column 4. Index 2 is the first row below the folders.
    iPane->DidClickTableColumn(1);
    EXPECT_TRUE(iPane->SortDescending());
    EXPECT_EQ(Shown().mid(2, 1), QStringList{"Zeta.png"});
}

TEST_F(LocalPaneTest, ExpandsASubfolderAndItsSizeIsSummedFromItsItems) {
    ShowSample();
    // The row pointer is kept across the expansion and read again afterwards, so the pane has to
    // fill this same row object rather than replace it.
    NFileBrowserRow* folder = iOutline->ItemAtRow(RowNamed("A_dir"));
    iOutline->expand(iPane->Model()->IndexForRow(folder));
    // The children may arrive after expand() has returned, so the test lets the event loop run
    // until the last of them is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().contains("inner2.txt"); }, 2000));
    EXPECT_EQ(Shown().mid(0, 3), (QStringList{"A_dir", "inner1.txt", "inner2.txt"}));
    EXPECT_TRUE(folder->iExpanded);
    // The size is display text, not a number: the 10 and 20 bytes of the two inner files give
    // ConvertSize(30).
    EXPECT_EQ(folder->iSize, NBrowser::ConvertSize(30));
    EXPECT_EQ(folder->RelativePath(), "A_dir");
    EXPECT_EQ(iOutline->ItemAtRow(RowNamed("inner1.txt"))->RelativePath(), "A_dir/inner1.txt");
    // The expanded folder is watched as well.
    EXPECT_TRUE(iPane->iWatchingPaths().contains(iRoot + "/A_dir"));
    EXPECT_EQ(iPane->SaveExpandedItems(), QStringList{"A_dir"});
}

TEST_F(LocalPaneTest, RenamesInPlaceOnDisk) {
    ShowSample();
    const int row = RowNamed("file2.txt");
    iOutline->SelectRow(row, false);
    iOutline->EditRow(row);
    // The editor is a QLineEdit created below the outline, so it can be found only after EditRow
    // has opened it.
    auto* field = iOutline->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // The name without its extension is selected.
    EXPECT_EQ(field->selectedText(), "file2");
    field->setText("renamed.txt");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(WaitShown("renamed.txt"));
    EXPECT_FALSE(QFile::exists(iRoot + "/file2.txt"));
    EXPECT_TRUE(QFile::exists(iRoot + "/renamed.txt"));
    // Checks the item behind the row as well as the name shown: its stored path must follow the
    // rename too.
    EXPECT_EQ(QString::fromUtf8(iOutline->ItemAtRow(RowNamed("renamed.txt"))->iItemID()->iPath.CStr()),
              iRoot + "/renamed.txt");
    EXPECT_FALSE(Shown().contains("file2.txt"));
}

TEST_F(LocalPaneTest, RefusedRenamesLeaveTheItemAndTheRow) {
    ShowSample();
    struct Case {
        const char* name;
    };
    // One name already taken, one that means the parent folder, one with a path separator and an
    // empty one.
    for (const char* name : {"alpha.md", "..", "a/b", ""}) {
        SCOPED_TRACE(name);
        // Looked up afresh on each pass, since a row number holds only as long as the rows stay in
        // place.
        const int row = RowNamed("file2.txt");
        iOutline->SelectRow(row, false);
        iOutline->EditRow(row);
        auto* field = iOutline->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        field->setText(QString::fromUtf8(name));
        QTest::keyClick(field, Qt::Key_Return);
        // There is no change to wait for here, so a short turn of the event loop gives a wrongly
        // accepted rename the chance to show before the checks.
        QTest::qWait(10);
        EXPECT_TRUE(QFile::exists(iRoot + "/file2.txt"));
        EXPECT_TRUE(Shown().contains("file2.txt"));
    }
    // Had the first name been accepted, file2.txt would have replaced alpha.md and the size would
    // be 100.
    EXPECT_EQ(QFile(iRoot + "/alpha.md").size(), 200);
    // Escape leaves the name as it was.
    iOutline->EditRow(RowNamed("file2.txt"));
    auto* field = iOutline->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    field->setText("other.txt");
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::qWait(10);
    EXPECT_TRUE(QFile::exists(iRoot + "/file2.txt"));
    EXPECT_TRUE(Shown().contains("file2.txt"));
}

TEST_F(LocalPaneTest, SelectsAndDeselectsByPattern) {
    ShowSample();
    // Made before A_dir is expanded, so it is among the children once they are shown. Its
    // upper-case extension is what separates the case rules below.
    MakeFile("A_dir/deep.TXT", 1);
    iOutline->expand(iPane->Model()->IndexForRow(iOutline->ItemAtRow(RowNamed("A_dir"))));
    ASSERT_TRUE(WaitShown("deep.TXT"));
    struct Case {
        QString pattern;
        QStringList selected;
    };
    // Matching depends on the form of the pattern. "*.txt" compares the end with case and so
    // leaves out deep.TXT, "*IN*" ignores case and finds inner1.txt, and a pattern without a star
    // must equal the whole name, so "zeta.png" selects nothing. Folders and the children of
    // expanded folders take part as well.
    const Case cases[] = {
        {"*.txt", {"file2.txt", "file10.txt", "inner1.txt", "inner2.txt"}}, // the end test keeps case
        {"*IN*", {"inner1.txt", "inner2.txt"}},
        {"f*", {"file2.txt", "file10.txt"}},
        {"*",
         {"A_dir", "b_dir", "alpha.md", "deep.TXT", "file2.txt", "file10.txt", "inner1.txt", "inner2.txt",
          "Zeta.png"}},
        {"zeta.png", {}},
        {"Zeta.png", {"Zeta.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        iPane->UnselectAll();
        iPane->SelectGroup(c.pattern, true);
        // Both lists are sorted because only the set of selected names matters, not the order of
        // the rows.
        QStringList got = SelectedNames(), want = c.selected;
        got.sort();
        want.sort();
        EXPECT_EQ(got, want);
    }
    // Deselecting by pattern leaves the others selected.
    iPane->SelectAll();
    iPane->SelectGroup("*.txt", false);
    EXPECT_FALSE(SelectedNames().contains("file2.txt"));
    EXPECT_TRUE(SelectedNames().contains("Zeta.png"));
    EXPECT_TRUE(SelectedNames().contains("deep.TXT"));
}

TEST_F(LocalPaneTest, FollowsFilesCreatedRenamedAndDeletedOnDisk) {
    ShowSample();
    iOutline->SelectRow(RowNamed("alpha.md"), false);
    MakeFile("new.txt", 5);
    ASSERT_TRUE(WaitShown("new.txt", true, 1000));
    // Kept to compare by address after the rename: a row that was removed and added again under
    // the new name would fail the check.
    NFileBrowserRow* before = iOutline->ItemAtRow(RowNamed("Zeta.png"));
    // Renamed through the system call, behind the pane's back, so only the folder watch can tell
    // it about the change.
    ASSERT_EQ(::rename(QFile::encodeName(iRoot + "/Zeta.png").constData(),
                       QFile::encodeName(iRoot + "/Omega.png").constData()),
              0);
    ASSERT_TRUE(WaitShown("Omega.png", true, 1000));
    EXPECT_FALSE(Shown().contains("Zeta.png"));
    // The same row, followed by its file id.
    EXPECT_EQ(iOutline->ItemAtRow(RowNamed("Omega.png")), before);
    ASSERT_TRUE(QFile::remove(iRoot + "/file10.txt"));
    ASSERT_TRUE(WaitShown("file10.txt", false, 1000));
    // The selection made at the start has to survive a file added, one renamed and one removed.
    EXPECT_EQ(SelectedNames(), QStringList{"alpha.md"});
    // Inside an expanded folder too.
    iOutline->expand(iPane->Model()->IndexForRow(iOutline->ItemAtRow(RowNamed("A_dir"))));
    ASSERT_TRUE(WaitShown("inner1.txt"));
    MakeFile("A_dir/added.txt", 1);
    EXPECT_TRUE(WaitShown("added.txt", true, 1000));
}

TEST_F(LocalPaneTest, AFolderThatCannotBeWatchedIsReportedNotTakenAsWatched) {
    // Set before the tab is opened, because the pane starts watching its folder while opening it.
    // The listing itself must still come up.
    FileWatcher::SetWatchLimitForTesting(0);
    MakeSample();
    OpenTab(iRoot);
    ASSERT_TRUE(WaitForRows(6));
    EXPECT_FALSE(iPane->FolderWatched());
    EXPECT_TRUE(iPane->StatusText().contains(iRoot)) << iPane->StatusText().toStdString();
    EXPECT_TRUE(iPane->StatusText().contains("limit")) << iPane->StatusText().toStdString();
    EXPECT_EQ(iView->StatusField()->text(), iPane->StatusText());
    // The limit is static and outlives the fixture, so it is put back for the tests that run after
    // this one in the same process.
    FileWatcher::SetWatchLimitForTesting(-1);
}

TEST_F(LocalPaneTest, FolderSizesAreCountedOneByOneAndShownInTheirRows) {
    MakeFile("big/one.bin", 1000);
    MakeFile("big/sub/two.bin", 2500);
    MakeFile("small/three.bin", 7);
    MakeFile("loose.bin", 1);
    OpenTab(iRoot);
    ASSERT_TRUE(WaitForRows(3));
    iOutline->SelectRow(RowNamed("big"), false);
    // The second argument adds to the selection; with false, as in the line before, the row
    // replaces it.
    iOutline->SelectRow(RowNamed("small"), true);
    iPane->CalcDirSize();
    // Read before the event loop runs again, so both folders are still in the list. It drops to 0
    // when the counting is done.
    EXPECT_EQ(iPane->CounterListSize(), 2);
    NFileBrowserRow* big = iOutline->ItemAtRow(RowNamed("big"));
    NFileBrowserRow* small = iOutline->ItemAtRow(RowNamed("small"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return iPane->CounterListSize() == 0; }, 5000));
    // Subfolders count too: 1000 bytes in big and 2500 in big/sub make 3500.
    EXPECT_EQ(big->iSize, NBrowser::ConvertSize(3500));
    EXPECT_EQ(small->iSize, NBrowser::ConvertSize(7));
    EXPECT_EQ(big->iItemID()->iSize, 3500u);
    // Sorting by size now puts the counted folders in order (folders first).
    iPane->SortByColumnId(2, true);
    EXPECT_EQ(Shown().mid(0, 2), (QStringList{"big", "small"}));
}

TEST_F(LocalPaneTest, GoesBackAndForwardThroughVisitedFolders) {
    MakeFile("docs/readme.txt", 3);
    MakeFile("docs/deeper/x.txt", 3);
    MakeFile("top.txt", 1);
    OpenTab(iRoot);
    ASSERT_TRUE(WaitForRows(2));
    iOutline->SelectRow(RowNamed("docs"), false);
    iPane->DoubleClick(false, -1);
    // Waits for the path and for a row of the new folder, as the path alone does not prove that
    // the listing has arrived.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return iPane->iCurrentPathString() == iRoot + "/docs" && Shown().contains("readme.txt"); },
        5000));
    EXPECT_TRUE(iView->BackFwd()->CanGoBack());
    EXPECT_FALSE(iView->BackFwd()->CanGoForward());
    ASSERT_TRUE(iDocument->GoBack(iPane));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return iPane->iCurrentPathString() == iRoot && Shown().contains("top.txt"); }, 5000));
    EXPECT_TRUE(iView->BackFwd()->CanGoForward());
    ASSERT_TRUE(iDocument->GoForward(iPane));
    ASSERT_TRUE(QTest::qWaitFor([&] { return iPane->iCurrentPathString() == iRoot + "/docs"; }, 5000));
    EXPECT_FALSE(iView->BackFwd()->CanGoForward());
    // The parent folder through the up button's command, then back again.
    iDocument->GoUp(iPane);
    ASSERT_TRUE(QTest::qWaitFor([&] { return iPane->iCurrentPathString() == iRoot; }, 5000));
    // Going up selects the folder we came from.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SelectedNames() == QStringList{"docs"}; }, 5000));
    // Going up counts as a new visit, so the history now reads root, docs, root, and one step back
    // leads to docs.
    ASSERT_TRUE(iDocument->GoBack(iPane));
    EXPECT_EQ(iPane->iCurrentPathString(), iRoot + "/docs");
}

TEST_F(LocalPaneTest, TypingSelectsTheFirstNameWithThatStart) {
    ShowSample();
    iOutline->setFocus();
    QTest::keyClicks(iOutline, "fi");
    EXPECT_EQ(SelectedNames(), QStringList{"file2.txt"});
    // The keys add up: "fi" followed by "le1" searches for "file1", which file2.txt no longer
    // matches.
    QTest::keyClicks(iOutline, "le1");
    EXPECT_EQ(SelectedNames(), QStringList{"file10.txt"});
    EXPECT_EQ(iOutline->StringToFind(), "file1");
    // Escape clears the collected text; without it the next keys would be appended to "file1".
    QTest::keyClick(iOutline, Qt::Key_Escape);
    EXPECT_TRUE(iOutline->StringToFind().isEmpty());
    // No name starts with "eta": the first that holds it.
    QTest::keyClicks(iOutline, "eta");
    EXPECT_EQ(SelectedNames(), QStringList{"Zeta.png"});
}

TEST_F(LocalPaneTest, ControlCharactersInNamesAreShownVisibly) {
    MakeFile(QString::fromUtf8("line\nbreak.txt"), 1);
    OpenTab(iRoot);
    ASSERT_TRUE(WaitForRows(1));
    const QString shown = Shown().value(0);
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    // U+240A is the visible symbol for a line feed, which stands in for the real one in the shown
    // name.
    EXPECT_TRUE(shown.contains(QChar(0x240A)));
    // The entry keeps the bytes on disk.
    EXPECT_STREQ(iOutline->ItemAtRow(0)->iItemID()->iName.CStr(), "line\nbreak.txt");
    // The rename field shows it the same way.
    iOutline->EditRow(0);
    auto* field = iOutline->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_FALSE(field->text().contains(QLatin1Char('\n')));
}

} // namespace
