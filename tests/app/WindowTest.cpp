// The browser window: its tabs, their persistence, closing windows and the last window, quitting
// while transfers run, and the main menu's enabling.
#include "common/alerts/NCustomAlert.h"
#include "common/prefs/NPrefs.h"
#include "common/util/NAppHelpUi.h"
#include "panes/PaneSeam.h"
#include "platform/UserDefaults.h"
#include "tests/app/AppTestKit.h"
#include "tests/interface/UiTestKit.h"
#include "transfers/NMTM.h"
#include "window/chrome/NDragSwitchButton.h"
#include "window/chrome/NTabs.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

// Runs the application through the AppTest fixture: StartApp brings up the first window, then
// tabs, drawers, menus and closing are worked through the window, NMain and the widgets
// themselves. Results are read from the documents, the stored defaults and the fixture's quits
// counter. Running transfers are simulated by setting the main state of the shared NMTM, so none
// has to be started. Much of the work ends in the event loop, which is why events are processed or
// a condition awaited between an action and its check.
UserDefaults& Defaults() {
    return UserDefaults::Standard();
}

// Looks an item up by the tag of its top menu and its "action" property, so titles and their
// language do not matter. A negative tag takes the first item with that action; a tag is needed
// where several share one, as "ToggleDrawer:" does with 7 and 8. The result is null when nothing
// matches, and callers use it unchecked, so the item must exist.
QAction* MenuItem(WndController* window, int menuTag, const QString& action, int tag = -1) {
    for (QAction* top : window->menuBar()->actions()) {
        if (NAppHelpUi::Tag(top) != menuTag || !top->menu()) continue;
        for (QAction* item : top->menu()->actions())
            if (item->property("action").toString() == action && (tag < 0 || NAppHelpUi::Tag(item) == tag))
                return item;
    }
    return nullptr;
}

} // namespace

TEST(TabBar, ButtonWidthsAndTitles) {
    struct Case {
        int text;
        bool local;
        int width;
    };
    // The cases fit text width plus 43, with a minimum of 110 for local tabs and 80 for remote
    // ones: 20 + 43 = 63 is raised to the minimum, 100 + 43 = 143 and 40 + 43 = 83 stand. From 101
    // on the width is 148 for both kinds, not 144.
    for (const Case& c : {Case{20, true, 110}, Case{20, false, 80}, Case{100, true, 143},
                          Case{101, true, 148}, Case{101, false, 148}, Case{40, false, 83}})
        EXPECT_EQ(NTabs::ButtonWidthFor(c.text, c.local), c.width) << c.text << " " << c.local;
    EXPECT_EQ(NTabs::TruncatedTitle(QString(21, 'a')), QString(21, 'a'));
    // The limit is 21 characters. A title of 22 is cut to 20 plus three dots, which makes 23, so
    // the result can have more characters than the title it replaces.
    EXPECT_EQ(NTabs::TruncatedTitle(QString(22, 'a')), QString(20, 'a') + "...");
}

TEST_F(AppTest, TabsAreAddedSelectedAndClosedAsTheBarSays) {
    StartApp();
    WndController* window = FrontWindow();
    NTabs* bar = window->LTab();
    // The port is left out of the title. In ":odd" nothing stands before the colon, so that text
    // is kept whole.
    bar->AddTab(QStringLiteral("example.org:2121"), false, QStringLiteral("/pub"));
    EXPECT_EQ(bar->TitleAt(1), QStringLiteral("example.org"));
    bar->AddTab(QStringLiteral(":odd"), false, QString());
    EXPECT_EQ(bar->TitleAt(2), QStringLiteral(":odd"));
    // A local folder that does not exist falls back to the home folder instead of leaving the pane
    // without one.
    bar->AddTab(QStringLiteral("x"), true, QStringLiteral("/no/such/folder"));
    EXPECT_EQ(PaneSeam::CurrentPath(PaneSeam::FileBrowser(bar->Tabs().last())), QDir::homePath());
    ASSERT_EQ(bar->Count(), 4);
    // Each added tab becomes the selected one, and the document's left browser has to change with
    // it.
    EXPECT_EQ(bar->SelectedTabIndex(), 3);
    EXPECT_EQ(window->Document()->LeftBrowser(), PaneSeam::FileBrowser(bar->Tabs().last()));

    // Stepping wraps at both ends: from 3 forward to 0, then back to 3.
    bar->ChangeTabToNext(true);
    EXPECT_EQ(bar->SelectedTabIndex(), 0);
    bar->ChangeTabToNext(false);
    EXPECT_EQ(bar->SelectedTabIndex(), 3);
    // With four tabs the valid indexes are 0 to 3. Asking for 4 gives null, and after both calls
    // the selection is still 3.
    EXPECT_EQ(bar->SetSelectedTabIndex(4), nullptr);
    bar->SetSelectedTabIndex(-1);
    EXPECT_EQ(bar->SelectedTabIndex(), 3);

    // The last tab selected: its left neighbour follows.
    bar->RemoveTab();
    EXPECT_EQ(bar->Count(), 3);
    EXPECT_EQ(bar->SelectedTabIndex(), 2);
    // Another selected tab: its right neighbour follows.
    bar->SetSelectedTabIndex(0);
    // The browser is noted before the close because the selected index is 0 before and after; only
    // its identity shows that the right neighbour took over.
    NFileBrowser* second = PaneSeam::FileBrowser(bar->Tabs()[1]);
    bar->RemoveTab();
    EXPECT_EQ(bar->Count(), 2);
    EXPECT_EQ(bar->SelectedTabIndex(), 0);
    EXPECT_EQ(PaneSeam::FileBrowser(bar->SelectedTab()), second);
    EXPECT_EQ(window->Document()->LeftBrowser(), second);
    // An unselected tab closed through its close box leaves the selection as it was.
    NDragSwitchButton* other = bar->TabButtonAtIndex(1);
    other->ShowCloseButton(true);
    uitest::Click(other->CloseBox());
    EXPECT_EQ(bar->Count(), 1);
    EXPECT_EQ(PaneSeam::FileBrowser(bar->SelectedTab()), second);
    // The last tab never closes.
    bar->RemoveTab();
    EXPECT_EQ(bar->Count(), 1);
}

TEST_F(AppTest, TabListsAreStoredAndLoaded) {
    StartApp();
    WndController* window = FrontWindow();
    NTabs* bar = window->LTab();
    QTemporaryDir folder;
    bar->AddTab(QStringLiteral("a"), true, folder.path());
    // An empty path is stored as "-", which keeps it apart from an entry without PathNew: the
    // first loads with an empty path again, the second at home.
    bar->AddTab(QStringLiteral("b"), true, QString());
    bar->StoreTabsToPrefsAs(QStringLiteral("TabTest"));
    const QVariantList stored = Defaults().Array(QStringLiteral("TabTest"));
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[1].toMap().value("PathNew").toString(), folder.path());
    EXPECT_EQ(stored[2].toMap().value("PathNew").toString(), QStringLiteral("-"));
    EXPECT_TRUE(stored[2].toMap().value("Selected").toBool());
    EXPECT_EQ(stored[1].toMap().value("Type").toString(), QStringLiteral("L"));

    // Two marked selected: the later wins; no PathNew: home; "-": the computer; unknown kinds and
    // remote tabs without saved connections are skipped.
    Defaults().SetValue("saveConn", false);
    // Of these five entries the "R" and the "Q" are dropped. The remaining three follow the tab
    // the right bar already has, which gives four tabs, with the entry titled "one" at index 1.
    const QVariantList list{
        QVariantMap{{"Type", "L"}, {"Title", "one"}, {"Selected", true}},
        QVariantMap{{"Type", "R"}, {"Title", "srv"}, {"Path", "/"}, {"NABServer", "x-coredata://1"}},
        QVariantMap{{"Type", "Q"}}, QVariantMap{{"Type", "L"}, {"PathNew", "-"}, {"Selected", true}},
        QVariantMap{{"Type", "L"}, {"PathNew", folder.path()}, {"Selected", "yes"}}};
    Defaults().SetValue("TabTest2", list);
    NTabs* right = window->RTab();
    EXPECT_TRUE(right->LoadTabsFromPrefs(QStringLiteral("TabTest2")));
    testutil::ProcessEventsFor(std::chrono::milliseconds(20));
    ASSERT_EQ(right->Count(), 4);
    EXPECT_EQ(PaneSeam::CurrentPath(PaneSeam::FileBrowser(right->Tabs()[1])), QDir::homePath());
    EXPECT_EQ(PaneSeam::CurrentPath(PaneSeam::FileBrowser(right->Tabs()[2])), QString());
    // Indexes 1 and 2 are both marked, and 2 wins as the later. The last entry's "yes" is a string
    // and must not count: QVariant::toBool would turn it into true and move the selection to 3.
    EXPECT_EQ(right->SelectedTabIndex(), 2);

    // Nothing usable stored: one tab at home, and the answer says so.
    Defaults().SetValue("TabTest3", QVariantList{QVariantMap{{"Type", "R"}}});
    const int before = right->Count();
    // The answer tells whether a list was stored, not whether it held a usable tab. TabTest3 holds
    // one unusable entry and gives true, while TabR2, for which this test stores nothing, gives
    // false.
    EXPECT_TRUE(right->LoadTabsFromPrefs(QStringLiteral("TabTest3")));
    EXPECT_EQ(right->Count(), before + 1);
    EXPECT_FALSE(right->LoadTabsFromPrefs(QStringLiteral("TabR2")));
    EXPECT_EQ(PaneSeam::CurrentPath(PaneSeam::FileBrowser(right->Tabs().last())), QDir::homePath());
}

TEST_F(AppTest, ClosingWindowsKeepsOrRemovesTheirSettings) {
    StartApp();
    NMain* main = NMain::Shared();
    NDocument* second = main->NewDocument();
    ASSERT_NE(second, nullptr);
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    ASSERT_EQ(main->NumberOfMainWindows(), 2);
    // Window 7's settings, of a window that closes while another stays.
    const int n = second->WC()->iWindowNumber();
    for (const char* key : {"PVDrawer%1", "TabL%1", "SideBarWidth%1", "MRLUWindow%1TabId"})
        Defaults().SetValue(QString::fromLatin1(key).arg(n), 1);
    second->WC()->close();
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(main->NumberOfMainWindows(), 1);
    EXPECT_FALSE(Defaults().HasStoredValue(QStringLiteral("PVDrawer%1").arg(n)));
    EXPECT_FALSE(Defaults().HasStoredValue(QStringLiteral("TabL%1").arg(n)));
    // The tab id entry outlives its window, unlike the drawer and tab settings checked above.
    EXPECT_TRUE(Defaults().HasStoredValue(QStringLiteral("MRLUWindow%1TabId").arg(n)));
    EXPECT_TRUE(Defaults().HasStoredValue("LastWindowTemp"));

    // The last window: its settings become window 1's; without "QuitOnLast" the application stays.
    WndController* last = FrontWindow();
    // Opening the sidebar drawer gives the last window a setting that can be recognised afterwards
    // under window 1's key.
    last->ToggleDrawer(WndController::kSidebarDrawer);
    last->close();
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(main->NumberOfMainWindows(), 0);
    EXPECT_TRUE(Defaults().Bool("ABDrawer1"));
    EXPECT_EQ(quits, 0);
}

TEST_F(AppTest, ClosingTheLastWindowQuitsWhenTheSettingSaysSo) {
    StartApp();
    NPrefs::Shared()->SetQuitOnLast(true);
    NAppHelpUi::SetRecordNotifications(true);
    // While transfers run the application stays, with one notice however often it happens.
    NMTM::Shared()->SetMainStateForTesting(NMTM::kRunning);
    FrontWindow()->close();
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(quits, 0);
    // The first close left no window, so a new one is needed for the second close.
    NMain::Shared()->NewDocument();
    // With the notice marked as shown, the second close must not post another, so the count below
    // stays at 1 for two closes.
    NMain::SetBackgroundNoticeShown(true);
    FrontWindow()->close();
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(NAppHelpUi::RecordedNotifications().size(), 1);

    // The setting has not changed since the start, so ending the transfers is what lets this close
    // quit.
    NMTM::Shared()->SetMainStateForTesting(NMTM::kAllEnded);
    NMain::SetBackgroundNoticeShown(false);
    NMain::Shared()->NewDocument();
    testutil::ProcessEventsFor(std::chrono::milliseconds(20));
    FrontWindow()->close();
    EXPECT_TRUE(testutil::WaitFor([this] { return quits == 1; }));
}

TEST_F(AppTest, QuitWhileTransfersRunAsksOnTheTransferWindow) {
    StartApp();
    NMTM* mtm = NMTM::Shared();
    mtm->SetMainStateForTesting(NMTM::kRunning);
    NMain::Shared()->Terminate();
    // The question appears some time after Terminate is called. The assertion stops the test if it
    // does not, so the click below has a sheet to act on.
    ASSERT_TRUE(testutil::WaitFor([mtm] { return uitest::TopSheet(mtm->Window()) != nullptr; }));
    uitest::Click(uitest::ButtonTitled(uitest::TopSheet(mtm->Window()), QStringLiteral("No")));
    // Nothing signals that a quit did not happen, so the test gives a wrong one 700 ms to show
    // itself.
    testutil::ProcessEventsFor(std::chrono::milliseconds(700));
    EXPECT_EQ(quits, 0);
    EXPECT_NE(FrontWindow(), nullptr);

    // A "No" is not remembered: the next request has to ask again.
    NMain::Shared()->Terminate();
    ASSERT_TRUE(testutil::WaitFor([mtm] { return uitest::TopSheet(mtm->Window()) != nullptr; }));
    uitest::Click(uitest::ButtonTitled(uitest::TopSheet(mtm->Window()), QStringLiteral("Yes")));
    // The count must be exactly 1, so the refused request adds nothing to it later.
    EXPECT_TRUE(testutil::WaitFor([this] { return quits == 1; }));
    EXPECT_EQ(NMain::Shared()->NumberOfMainWindows(), 0);
}

TEST_F(AppTest, TheDrawersFollowAChangeOfAppearance) {
    // The light palette is set before the application starts, so the drawer is created light and
    // has to change while it is open.
    QApplication::setPalette(uitest::LightPalette());
    StartApp();
    WndController* window = FrontWindow();
    window->ToggleDrawer(WndController::kPreviewDrawer);
    QWidget* preview = window->findChild<QWidget*>(QStringLiteral("PreviewDrawer"));
    ASSERT_NE(preview, nullptr);
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    QApplication::setPalette(uitest::DarkPalette());
    testutil::ProcessEventsFor(std::chrono::milliseconds(200));
    // Both colours are copied before the light palette comes back; read after that, they could
    // already be light again. Restoring it keeps the dark palette out of later tests.
    const QColor shown = preview->palette().color(QPalette::Window);
    const QColor text = preview->palette().color(QPalette::WindowText);
    QApplication::setPalette(uitest::LightPalette());
    EXPECT_EQ(shown, uitest::DarkPalette().color(QPalette::Window));
    EXPECT_EQ(text, uitest::DarkPalette().color(QPalette::WindowText));
}

TEST_F(AppTest, MenuItemsAreEnabledOnlyForCommandsThatExist) {
    StartApp();
    WndController* window = FrontWindow();
    // Enabled states and check marks are brought up to date by this call, so it is repeated after
    // each change before they are read.
    window->ValidateMenus();
    EXPECT_TRUE(MenuItem(window, 2, "NewDocument:")->isEnabled());
    EXPECT_TRUE(MenuItem(window, 9, "Terminate:")->isEnabled());
    EXPECT_FALSE(MenuItem(window, 9, "ShowPreferences:")->isEnabled());
    EXPECT_FALSE(MenuItem(window, 5, "DeleteItem:")->isEnabled());
    // With a single tab there is nothing to close, as the last one stays; the second tab added
    // below enables the command.
    EXPECT_FALSE(MenuItem(window, 2, "CloseTab")->isEnabled());
    EXPECT_EQ(MenuItem(window, 9, "ShowAbout:")->text(), QStringLiteral("About Morlu FTP"));

    window->LTab()->AddTab(QStringLiteral("t"), true, QDir::homePath());
    window->ValidateMenus();
    EXPECT_TRUE(MenuItem(window, 2, "CloseTab")->isEnabled());
    EXPECT_TRUE(MenuItem(window, 3, "ChangeTab:", 1)->isEnabled());

    // The drawer items toggle their drawers and carry their check marks.
    MenuItem(window, 3, "ToggleDrawer:", 7)->trigger();
    // Tag 7 stands for the preview drawer and 8 for another one, whose item must stay unchecked.
    EXPECT_EQ(window->iWndDrawerState(), WndController::kPreviewDrawer);
    window->ValidateMenus();
    EXPECT_TRUE(MenuItem(window, 3, "ToggleDrawer:", 7)->isChecked());
    EXPECT_FALSE(MenuItem(window, 3, "ToggleDrawer:", 8)->isChecked());
    // The same item works as a switch: the first trigger collapses the right side, the second
    // brings both back.
    MenuItem(window, 3, "ChangeTwoOneBrowser:", 5)->trigger();
    EXPECT_EQ(window->CollapsedSide(), WndController::kRightCollapsed);
    MenuItem(window, 3, "ChangeTwoOneBrowser:", 5)->trigger();
    EXPECT_EQ(window->CollapsedSide(), WndController::kNoneCollapsed);

    MenuItem(window, 2, "NewDocument:")->trigger();
    EXPECT_EQ(NMain::Shared()->NumberOfMainWindows(), 2);
}
