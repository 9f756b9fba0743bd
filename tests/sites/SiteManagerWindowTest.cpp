// The site manager's window in the running program: Window > Sites opens it in the front tab and
// closes it; the detach button moves it into its own window and back; the New menu makes sites,
// groups and batches; Duplicate asks and names the copy; removing asks with "MBtnDele" (an empty
// group goes at once); the editor's Cancel rolls the edits back; the site list's context menu.
#include "tests/sites/SiteManagerTestKit.h"

#include "window/chrome/NBrowserTab.h"

#include <QContextMenuEvent>
#include <QLineEdit>

namespace {

using sitestest::SiteManagerTest;

TEST_F(SiteManagerTest, WindowSitesOpensInTheFrontTabAndClosesAgain) {
    NTabs* bar = iWindow->GetTabForAB();
    ASSERT_NE(bar, nullptr);
    NBrowserView* tab = bar->SelectedTab();
    const QString title = bar->TitleAt(bar->SelectedTabIndex());
    QWidget* pane = PaneSeam::ContentView(tab);

    ASSERT_TRUE(OpenSiteManager());
    EXPECT_EQ(Book()->iBrwsView(), tab);
    EXPECT_TRUE(bar->IsABOpenInTabs());
    EXPECT_EQ(bar->TitleAt(bar->SelectedTabIndex()), Localization::Text(QStringLiteral("ABook")));
    // It takes the tab's place: the pane's own views step aside.
    EXPECT_EQ(Book()->iView1()->parentWidget(), pane);
    EXPECT_TRUE(Book()->iView1()->isVisible());
    EXPECT_EQ(Book()->iView1()->geometry(), pane->rect());
    EXPECT_FALSE(Left()->Browser()->isVisible() && Right()->Browser()->isVisible());
    // A first opening selects the first row (no group row was kept): the Bonjour group.
    ASSERT_NE(Book()->SelectedGroup(), nullptr);
    EXPECT_EQ(Book()->SelectedGroup()->sortIndex(), NGroupNode::kBonjour);

    ASSERT_TRUE(Command(QStringLiteral("ShowAddrBook:")));
    EXPECT_EQ(Book()->pNABOpenState(), NNewAddrBook::kClosed);
    EXPECT_EQ(Book()->iBrwsView(), nullptr);
    EXPECT_FALSE(bar->IsABOpenInTabs());
    EXPECT_EQ(bar->TitleAt(bar->SelectedTabIndex()), title);
    EXPECT_FALSE(Book()->iView1()->isVisible());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return PaneSeam::Outline(PaneSeam::CurrentBrowser(tab))->isVisible(); }, 2000));

    // Closing the tab that shows it closes the site manager, not the view with the tab.
    bar->AddTab(QString(), true, QDir::homePath());
    ASSERT_TRUE(OpenSiteManager());
    QPointer<QWidget> view = Book()->iView1();
    bar->RemoveTab();
    EXPECT_EQ(Book()->pNABOpenState(), NNewAddrBook::kClosed);
    QTest::qWait(50);
    EXPECT_FALSE(view.isNull());
}

TEST_F(SiteManagerTest, WindowSitesPicksAWideSideAndShowsANarrowOneAlone) {
    // The width of the side-2 container (the divider), the pane with the focus, the side chosen.
    const struct {
        const char* what;
        int window, rightWidth;
        bool focusLeft;
        bool inLeft;
    } rows[] = {
        {"both wide, the focus decides (left)", 1300, 600, true, true},
        {"both wide, the focus decides (right)", 1300, 600, false, false},
        {"the focused side is narrow, the other wide", 1300, 300, false, true},
        {"both narrow and equal: the right", 800, 400, true, false},
        {"both narrow, the left wider", 800, 360, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        iWindow->resize(row.window, 600);
        ASSERT_TRUE(QTest::qWaitFor([&] { return iWindow->width() == row.window; }, 2000));
        iWindow->SetDividerPosition(row.rightWidth);
        Focus(row.focusLeft ? Left() : Right());
        const int divider = iWindow->DividerPosition();

        ASSERT_TRUE(OpenSiteManager());
        NTabs* chosen = row.inLeft ? iWindow->LTab() : iWindow->RTab();
        EXPECT_TRUE(chosen->IsABOpenInTabs());
        NBrowserTab* other = row.inLeft ? iWindow->RightView() : iWindow->LeftView();
        if (row.window < 920) {
            // Too narrow for both: the site manager's side is shown alone while it is open.
            EXPECT_TRUE(QTest::qWaitFor([&] { return other->width() == 0; }, 2000)) << other->width();
            EXPECT_TRUE(Book()->iView1()->isVisible());
        } else {
            EXPECT_GT(other->width(), 0);
        }
        ASSERT_TRUE(Command(QStringLiteral("ShowAddrBook:")));
        ASSERT_EQ(Book()->pNABOpenState(), NNewAddrBook::kClosed);
        // Closed, both sides come back as they were.
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(iWindow->DividerPosition() - divider) <= 1; }, 2000))
            << iWindow->DividerPosition() << " != " << divider;
    }
}

TEST_F(SiteManagerTest, TheFilterKeepsMatchingSitesAndLeavesANarrowBar) {
    AddSite(UserGroup(), QStringLiteral("Alpha"), QStringLiteral("127.0.0.1"));
    AddSite(UserGroup(), QStringLiteral("Beta"), QStringLiteral("files.example.org"));
    ASSERT_TRUE(OpenSiteManager());
    ClickGroup(UserGroup()->name());
    ASSERT_EQ(ShownSites(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));

    auto* filter = Part<QLineEdit>("ABFilter");
    ASSERT_NE(filter, nullptr);
    // By name or by address, in any case.
    const struct {
        const char* typed;
        QStringList shown;
    } rows[] = {{"ALP", {"Alpha"}}, {"example", {"Beta"}}, {"nothing like it", {}}, {"", {"Alpha", "Beta"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        filter->setFocus();
        filter->selectAll();
        QTest::keyClick(filter, Qt::Key_Delete);
        QTest::keyClicks(filter, QString::fromLatin1(row.typed));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ShownSites() == row.shown; }, 2000))
            << ShownSites().join(',').toStdString();
    }

    // In its own window made narrow, the bar has no room for the filter, and a filter nobody
    // sees hides no site; wide again, both come back.
    QTest::keyClicks(filter, QStringLiteral("alp"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShownSites() == QStringList{QStringLiteral("Alpha")}; }, 2000));
    uitest::Click(Part<QToolButton>("ABDetach"));
    ASSERT_EQ(Book()->pNABOpenState(), NNewAddrBook::kInWindow);
    QWidget* bar = Part<QWidget>("ABTopBar");
    Book()->iWindow()->resize(180, 480);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->width() < 200; }, 2000)) << bar->width();
    EXPECT_TRUE(QTest::qWaitFor([&] { return filter->isHidden(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ShownSites().size() == 2; }, 2000));
    Book()->iWindow()->resize(700, 480);
    EXPECT_TRUE(QTest::qWaitFor([&] { return filter->isVisible(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ShownSites() == QStringList{QStringLiteral("Alpha")}; }, 2000));
    Book()->iWindow()->close();
}

TEST_F(SiteManagerTest, ThePanesSiteButtonOpensItInThatPanesTab) {
    const QString sites = Localization::Text(QStringLiteral("ABook"));
    for (NFileBrowser* pane : {Right(), Left()}) {
        SCOPED_TRACE(pane == Left() ? "left" : "right");
        NBrowserView* tab = pane->BrowserTab();
        ASSERT_TRUE(sitestest::ChooseFromSiteButton(pane, sites));
        // The menu has gone before the pane gives way.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Book()->pNABOpenState() == NNewAddrBook::kInTab && Book()->iBrwsView() == tab; }, 5000));
        EXPECT_TRUE(pane->iTabs->IsABOpenInTabs());
        EXPECT_EQ(Book()->iView1()->parentWidget(), PaneSeam::ContentView(tab));
        EXPECT_EQ(pane->iTabs->TitleAt(pane->iTabs->SelectedTabIndex()), sites);
    }
    // Moving to the left tab gave the right one its pane back.
    EXPECT_FALSE(Right()->iTabs->IsABOpenInTabs());
}

TEST_F(SiteManagerTest, TheDetachButtonMovesItToItsOwnWindowAndBack) {
    NTabs* bar = iWindow->GetTabForAB();
    const QString title = bar->TitleAt(bar->SelectedTabIndex());
    ASSERT_TRUE(OpenSiteManager());
    ClickGroup(Localization::Text(QStringLiteral("MyServers")));

    uitest::Click(Part<QToolButton>("ABDetach"));
    ASSERT_EQ(Book()->pNABOpenState(), NNewAddrBook::kInWindow);
    EXPECT_TRUE(Book()->iWindow()->isVisible());
    EXPECT_EQ(Book()->iView1()->window(), Book()->iWindow());
    EXPECT_TRUE(UserDefaults::Standard().Bool(QStringLiteral("ABinWindow")));
    // The tab got its title and its pane back.
    EXPECT_FALSE(bar->IsABOpenInTabs());
    EXPECT_NE(bar->TitleAt(bar->SelectedTabIndex()), Localization::Text(QStringLiteral("ABook")));

    // With "ABinWindow" kept, Window > Sites brings up the window, not the tab.
    ASSERT_TRUE(Command(QStringLiteral("ShowAddrBook:")));
    EXPECT_EQ(Book()->pNABOpenState(), NNewAddrBook::kClosed);
    EXPECT_FALSE(Book()->iWindow()->isVisible());
    ASSERT_TRUE(Command(QStringLiteral("ShowAddrBook:")));
    ASSERT_TRUE(QTest::qWaitFor([] { return Book()->pNABOpenState() == NNewAddrBook::kInWindow; }, 3000));
    EXPECT_TRUE(Book()->iWindow()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->TitleAt(bar->SelectedTabIndex()) == title; }, 2000));
    // The group chosen before is still the one shown.
    EXPECT_EQ(Book()->SelectedGroup()->name(), Localization::Text(QStringLiteral("MyServers")));

    // And back into the browser window's tab.
    uitest::Click(Part<QToolButton>("ABDetach"));
    ASSERT_TRUE(QTest::qWaitFor([] { return Book()->pNABOpenState() == NNewAddrBook::kInTab; }, 3000));
    EXPECT_FALSE(Book()->iWindow()->isVisible());
    EXPECT_FALSE(UserDefaults::Standard().Bool(QStringLiteral("ABinWindow")));
    EXPECT_TRUE(iWindow->GetTabForAB()->IsABOpenInTabs() || iWindow->LTab()->IsABOpenInTabs() ||
                iWindow->RTab()->IsABOpenInTabs());
    // Closing its own window closes it.
    uitest::Click(Part<QToolButton>("ABDetach"));
    ASSERT_EQ(Book()->pNABOpenState(), NNewAddrBook::kInWindow);
    Book()->iWindow()->close();
    EXPECT_EQ(Book()->pNABOpenState(), NNewAddrBook::kClosed);
}

TEST_F(SiteManagerTest, ItsOwnWindowComesBackAfterARestart) {
    ASSERT_TRUE(OpenSiteManager());
    uitest::Click(Part<QToolButton>("ABDetach"));
    ASSERT_EQ(Book()->pNABOpenState(), NNewAddrBook::kInWindow);
    iDocument = nullptr;
    iWindow = nullptr;
    QuitApp();
    EXPECT_EQ(UserDefaults::Standard().Integer(QStringLiteral("ABstate")), NNewAddrBook::kInWindow);
    OpenWindow();
    ASSERT_TRUE(QTest::qWaitFor([] { return Book()->pNABOpenState() == NNewAddrBook::kInWindow; }, 3000));
    EXPECT_TRUE(Book()->iWindow()->isVisible());
    // Closed at quit, it stays closed.
    Book()->iWindow()->close();
    iDocument = nullptr;
    iWindow = nullptr;
    QuitApp();
    EXPECT_EQ(UserDefaults::Standard().Integer(QStringLiteral("ABstate")), NNewAddrBook::kClosed);
    OpenWindow();
    QTest::qWait(300);
    EXPECT_EQ(Book()->pNABOpenState(), NNewAddrBook::kClosed);
}

TEST_F(SiteManagerTest, TheNewMenuMakesSitesGroupsAndBatches) {
    ASSERT_TRUE(OpenSiteManager());
    // In a special group there is no new site.
    EXPECT_FALSE(ChooseFromMenuButton("ABNew", QStringLiteral("ABNewServer")));
    ClickGroup(Localization::Text(QStringLiteral("MyServers")));

    ASSERT_TRUE(ChooseFromMenuButton("ABNew", QStringLiteral("ABNewServer")));
    ASSERT_TRUE(WaitEditor(true));
    EXPECT_EQ(ShownSites(), QStringList{Localization::Text(QStringLiteral("NewServer"))});
    auto* name = Part<QLineEdit>("ABSiteName");
    name->setText(QStringLiteral("Made here"));
    PressEditorButton("ABEditDone");
    ASSERT_TRUE(WaitEditor(false));
    EXPECT_EQ(ShownSites(), QStringList{QStringLiteral("Made here")});
    EXPECT_FALSE(UserGroup()->Store()->HasChanges());

    ASSERT_TRUE(ChooseFromMenuButton("ABNew", QStringLiteral("ABNewGroup")));
    // The new group's name is edited in place at once: typed and kept with Return.
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (editor = Groups()->findChild<QLineEdit*>("ABFieldEditor")) && editor->isVisible(); },
        2000));
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Clients"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return GroupRow(QStringLiteral("Clients")) >= 0; }, 2000));
    EXPECT_EQ(Book()->SelectedGroup()->name(), QStringLiteral("Clients"));
    EXPECT_FALSE(Book()->ManagedObjectContext()->HasChanges());

    ASSERT_TRUE(ChooseFromMenuButton("ABNew", QStringLiteral("ABNewBatch")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (editor = Groups()->findChild<QLineEdit*>("ABFieldEditor")) && editor->isVisible(); },
        2000));
    // Escape keeps the name it was given.
    QTest::keyClick(editor, Qt::Key_Escape);
    NGroupNode* batch = Book()->SelectedGroup();
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->name(), QStringLiteral("Batch"));
    EXPECT_TRUE(batch->IsBatch());
    // An empty batch group shows its hint over the site list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Part<QWidget>("ABBatchInfo")->isVisible(); }, 2000));
    ClickGroup(QStringLiteral("Clients"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Part<QWidget>("ABBatchInfo")->isHidden(); }, 2000));
}

TEST_F(SiteManagerTest, DuplicateAsksAndNamesTheCopyAfterTheOthers) {
    NGroupNode* group = UserGroup();
    AddSite(group, QStringLiteral("Web"));
    AddSite(group, QStringLiteral("Web.1"));
    ASSERT_TRUE(OpenSiteManager());
    ClickGroup(group->name());
    ClickSite(QStringLiteral("Web"));

    ASSERT_TRUE(ChooseFromMenuButton("ABNew", QStringLiteral("ABDuplicate")));
    QDialog* sheet = SheetOnWindow(QStringLiteral("ABDuplicateSheet"));
    ASSERT_NE(sheet, nullptr);
    uitest::Click(uitest::ButtonTitled(sheet, Localization::Text(QStringLiteral("Duplicate"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return SiteRow(QStringLiteral("Web.2")) >= 0; }, 2000));
    EXPECT_EQ(Names(Book()->SelectedServers()), QStringList{QStringLiteral("Web.2")});
    EXPECT_FALSE(group->Store()->HasChanges());

    // Cancel makes nothing; the first copy of Web.2 is Web.2.1.
    ASSERT_TRUE(ChooseFromMenuButton("ABNew", QStringLiteral("ABDuplicate")));
    sheet = SheetOnWindow(QStringLiteral("ABDuplicateSheet"));
    ASSERT_NE(sheet, nullptr);
    uitest::Click(uitest::ButtonTitled(sheet, Localization::Text(QStringLiteral("BtnCancel"))));
    QTest::qWait(50);
    EXPECT_EQ(ShownSites().size(), 3);
    EXPECT_EQ(Book()->NextUniqueNameFrom(QStringLiteral("Web.2")), QStringLiteral("Web.2.1"));
}

TEST_F(SiteManagerTest, RemovingAsksUnlessTheGroupIsEmpty) {
    NGroupNode* group = UserGroup();
    AddSite(group, QStringLiteral("Alpha"));
    AddSite(group, QStringLiteral("Beta"));
    AddSite(group, QStringLiteral("Gamma"));
    ASSERT_TRUE(OpenSiteManager());
    ClickGroup(group->name());

    // One site: "DelSrv"; cancelled, nothing goes.
    ClickSite(QStringLiteral("Alpha"));
    uitest::Click(Part<QToolButton>("ABRemoveServer"));
    QDialog* sheet = SheetOnWindow(QStringLiteral("ABRemoveSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(uitest::ButtonTitled(sheet, Localization::Text(QStringLiteral("MBtnDele"))));
    uitest::Click(uitest::ButtonTitled(sheet, Localization::Text(QStringLiteral("BtnCancel"))));
    QTest::qWait(50);
    EXPECT_EQ(ShownSites().size(), 3);

    // Two sites at once: one question, then both are gone from the store.
    ClickSite(QStringLiteral("Beta"), Qt::ControlModifier);
    ASSERT_EQ(Book()->SelectedServers().size(), 2);
    uitest::Click(Part<QToolButton>("ABRemoveServer"));
    sheet = SheetOnWindow(QStringLiteral("ABRemoveSheet"));
    ASSERT_NE(sheet, nullptr);
    const QString several =
        Localization::Text(QStringLiteral("DelSrvs")).replace(QStringLiteral("%@"), QStringLiteral("Alpha"));
    EXPECT_TRUE(sheet->findChildren<QLabel*>().size() > 0);
    bool asked = false;
    for (QLabel* label : sheet->findChildren<QLabel*>())
        asked = asked || label->text() == several;
    EXPECT_TRUE(asked) << several.toStdString() << " | " << [&] {
        QStringList texts;
        for (QLabel* label : sheet->findChildren<QLabel*>())
            texts << label->text();
        return texts.join(QStringLiteral(" / ")).toStdString();
    }();
    uitest::Click(uitest::ButtonTitled(sheet, Localization::Text(QStringLiteral("MBtnDele"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShownSites() == QStringList{QStringLiteral("Gamma")}; }, 2000));
    EXPECT_FALSE(group->Store()->HasChanges());
    EXPECT_EQ(Book()->GetServersFromGroup(group).size(), 1);

    // A group with sites asks ("DelGrp"); an empty one goes at once.
    NGroupNode* empty = Book()->NewGroupWithName(QStringLiteral("Empty"));
    QTest::qWait(20);
    ClickGroup(QStringLiteral("Empty"));
    uitest::Click(Part<QToolButton>("ABRemoveGroup"));
    EXPECT_TRUE(uitest::SheetsOn(iWindow).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return GroupRow(QStringLiteral("Empty")) < 0; }, 2000));
    Q_UNUSED(empty);
    ClickGroup(group->name());
    uitest::Click(Part<QToolButton>("ABRemoveGroup"));
    sheet = SheetOnWindow(QStringLiteral("ABRemoveSheet"));
    ASSERT_NE(sheet, nullptr);
    uitest::Click(uitest::ButtonTitled(sheet, Localization::Text(QStringLiteral("MBtnDele"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Book()->Groups().isEmpty() && ShownSites().isEmpty(); }, 2000));
}

TEST_F(SiteManagerTest, TheEditorsCancelRollsTheEditsBack) {
    NGroupNode* group = UserGroup();
    NServerNode* site = AddSite(group, QStringLiteral("Kept"), QStringLiteral("127.0.0.1:2121"));
    ASSERT_TRUE(OpenSiteManager());
    ClickGroup(group->name());
    ClickSite(QStringLiteral("Kept"));
    ASSERT_TRUE(OpenEditor());
    auto* address = Part<QLineEdit>("ABAddress");
    address->setFocus();
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("10.9.8.7"));
    QTest::keyClick(address, Qt::Key_Tab);
    uitest::Click(Part<QCheckBox>("ABPassive"));
    EXPECT_EQ(site->address(), QStringLiteral("10.9.8.7"));
    EXPECT_FALSE(site->passive());
    PressEditorButton("ABEditCancel");
    ASSERT_TRUE(WaitEditor(false));
    EXPECT_EQ(site->address(), QStringLiteral("127.0.0.1:2121"));
    EXPECT_TRUE(site->passive());
    EXPECT_FALSE(group->Store()->HasChanges());

    // A new site cancelled is no site at all.
    ASSERT_TRUE(ChooseFromMenuButton("ABNew", QStringLiteral("ABNewServer")));
    ASSERT_TRUE(WaitEditor(true));
    EXPECT_EQ(ShownSites().size(), 2);
    PressEditorButton("ABEditCancel");
    ASSERT_TRUE(WaitEditor(false));
    EXPECT_EQ(ShownSites(), QStringList{QStringLiteral("Kept")});
    EXPECT_EQ(Book()->GetServersFromGroup(group).size(), 1);
}

TEST_F(SiteManagerTest, ClosingItKeepsWhatTheEditorHolds) {
    NServerNode* site = AddSite(UserGroup(), QStringLiteral("Before"));
    // Closed with Window > Sites from its tab, then by closing its own window.
    for (const bool inWindow : {false, true}) {
        SCOPED_TRACE(inWindow ? "its own window" : "a tab");
        ASSERT_TRUE(OpenSiteManager());
        if (inWindow) {
            uitest::Click(Part<QToolButton>("ABDetach"));
            ASSERT_EQ(Book()->pNABOpenState(), NNewAddrBook::kInWindow);
        }
        ClickGroup(UserGroup()->name());
        ClickSite(site->name());
        ASSERT_TRUE(OpenEditor());
        const QString name = inWindow ? QStringLiteral("Typed in the window") : QStringLiteral("Typed in the tab");
        Type("ABSiteName", name);
        if (inWindow) {
            Book()->iWindow()->close();
            // The next showing is in the tab again.
            UserDefaults::Standard().SetValue(QStringLiteral("ABinWindow"), false);
        } else {
            ASSERT_TRUE(Command(QStringLiteral("ShowAddrBook:")));
        }
        ASSERT_EQ(Book()->pNABOpenState(), NNewAddrBook::kClosed);
        EXPECT_FALSE(Book()->iDetails());
        EXPECT_EQ(site->name(), name);
        EXPECT_FALSE(site->Store()->HasChanges());
    }
}

TEST_F(SiteManagerTest, GroupRowsAreRenamedInPlaceAndSelectedByARightClick) {
    NGroupNode* clients = Book()->NewGroupWithName(QStringLiteral("Clients"));
    ASSERT_TRUE(OpenSiteManager());
    const QString mine = Localization::Text(QStringLiteral("MyServers"));
    ClickGroup(mine);

    auto editorOn = [&](const QString& group) -> QLineEdit* {
        const QPoint at = RowCentre(Groups(), GroupRow(group));
        // As the system delivers a double click: a click, then the second press as a double click.
        QTest::mouseClick(Groups()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(Groups()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QLineEdit* editor = nullptr;
        (void)QTest::qWaitFor(
            [&] { return (editor = Groups()->findChild<QLineEdit*>("ABFieldEditor")) && editor->isVisible(); },
            500);
        return editor && editor->isVisible() ? editor : nullptr;
    };
    // The special groups keep their names.
    EXPECT_EQ(editorOn(Localization::Text(QStringLiteral("RecentConn"))), nullptr);

    // A user's group: the typed name is kept with Return and saved, the group stays selected.
    QLineEdit* editor = editorOn(QStringLiteral("Clients"));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Customers"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clients->name() == QStringLiteral("Customers"); }, 2000));
    EXPECT_FALSE(Book()->ManagedObjectContext()->HasChanges());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Book()->SelectedGroup() == clients; }, 2000));
    EXPECT_TRUE(Groups()->hasFocus());
    // Escape throws the typed name away.
    editor = editorOn(QStringLiteral("Customers"));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Thrown away"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QTest::qWait(50);
    EXPECT_EQ(clients->name(), QStringLiteral("Customers"));
    EXPECT_TRUE(Groups()->hasFocus());

    // The separator row is a thin line nobody can select.
    int separator = -1;
    for (int row = 0; row < Book()->NumberOfGroupRows(); ++row)
        if (Book()->GroupForIndex(row)->sortIndex() == NGroupNode::kSeparator) separator = row;
    ASSERT_GE(separator, 0);
    EXPECT_EQ(Groups()->rowHeight(separator), 5);
    QTest::mouseClick(Groups()->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(Groups(), separator));
    QTest::qWait(50);
    EXPECT_EQ(Book()->SelectedGroup(), clients);

    // A right click on another group selects it before its menu opens.
    const QPoint at = RowCentre(Groups(), GroupRow(mine));
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Groups()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(Groups()->viewport(), &event);
    QMenu* menu = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
                                1000));
    EXPECT_EQ(Book()->SelectedGroup()->name(), mine);
    if (menu) menu->hide();
}

TEST_F(SiteManagerTest, TheSiteListsContextMenuFollowsTheGroupAndTheClickedRow) {
    NGroupNode* group = UserGroup();
    AddSite(group, QStringLiteral("One"));
    AddSite(group, QStringLiteral("Two"));
    ASSERT_TRUE(OpenSiteManager());
    ClickGroup(group->name());
    ClickSite(QStringLiteral("One"));

    // A right click on a site outside the selection acts on that site alone.
    auto menuAt = [&](const QString& name) -> QMenu* {
        const QPoint at = RowCentre(Sites(), SiteRow(name));
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, Sites()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(Sites()->viewport(), &event);
        QMenu* menu = nullptr;
        (void)QTest::qWaitFor(
            [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 1000);
        return menu;
    };
    QMenu* menu = menuAt(QStringLiteral("Two"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Names(Book()->ObjectsToProcessForContextMenu()), QStringList{QStringLiteral("Two")});
    EXPECT_EQ(Names(Book()->SelectedServers()), QStringList{QStringLiteral("One")});
    std::map<int, bool> enabled;
    for (QAction* item : menu->actions())
        if (!item->isSeparator()) enabled[item->property("tag").toInt()] = item->isEnabled();
    EXPECT_EQ(enabled, (std::map<int, bool>{{0, true}, {1, true}, {2, true}, {3, true}}));
    menu->hide();

    // In the recent group the editing item (tag 0) is off.
    NServerNode* one = Book()->GetServersFromGroup(group).first();
    Book()->StoreRecentConnection(one->URI());
    ClickGroup(Localization::Text(QStringLiteral("RecentConn")));
    ClickSite(one->name());
    menu = menuAt(one->name());
    ASSERT_NE(menu, nullptr);
    for (QAction* item : menu->actions()) {
        if (!item->isSeparator() && item->property("tag").toInt() == 0) {
            EXPECT_FALSE(item->isEnabled());
        }
    }
    menu->hide();
}

} // namespace
