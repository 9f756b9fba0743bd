// Favourites as the user keeps them: through a pane's favourites button (right click: add the
// pane's folder, named in the "FavoriteMgr" sheet; left click: the favourites, one chosen opens
// in the pane), a second add of the same folder answered with "DblFavor", a remote favourite
// added while connected through a recent entry kept by the site it was copied from, and all of
// them there again after a restart. vsftpd on loopback.
#include "platform/UserDefaults.h"
#include "sites/dialogs/NFavorButton.h"
#include "sites/dialogs/NFavorEntry.h"
#include "sites/dialogs/NFavorites.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NPathNode.h"
#include "sites/store/NServerNode.h"
#include "tests/sites/SitesTestKit.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/DragKit.h"
#include "tests/window/WindowTestKit.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QRadioButton>
#include <QTemporaryDir>

using testpeers::VsftpdServer;

namespace {

class FavoritesTest : public windowtest::WindowTest {
protected:
    void SetUp() override {
        sitestest::RemoveStores();
        UserDefaults::Standard().Remove(QStringLiteral("LocalFavors"));
        UserDefaults::Standard().SetValue(QStringLiteral("tlmxFavor"), true);
    }

    static NNewAddrBook* Book() { return NNewAddrBook::Shared(); }

    static NFavorButton* FavorButton(NFileBrowser* pane) {
        return qobject_cast<NFavorButton*>(pane->BrowserTab()->iFavor());
    }

    // Right click on the pane's button, then its item tagged 1 (add the folder).
    void AddThroughButton(NFileBrowser* pane) {
        NFavorButton* button = FavorButton(pane);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mousePress(button, Qt::RightButton, Qt::NoModifier, button->rect().center());
        QMenu* menu = button->OpenFavorMenu();
        ASSERT_NE(menu, nullptr);
        QAction* add = nullptr;
        for (QAction* item : menu->actions())
            if (item->property("tag").toInt() == 1) add = item;
        ASSERT_NE(add, nullptr);
        ASSERT_TRUE(add->isEnabled());
        add->trigger();
        menu->hide();
    }

    // The rows of `from` dragged and released on the favourites button of `to`; whether the
    // button took the drag in.
    bool DragOntoButton(NFileBrowser* from, const QStringList& rows, NFileBrowser* to) {
        NFavorButton* button = FavorButton(to);
        if (!button) return false;
        [&] { ASSERT_NO_FATAL_FAILURE(SelectRows(from, rows)); }();
        iLoop.ReleaseAt(button, button->rect().center());
        const int before = iLoop.iDrags;
        windowtest::DragLoop::PressAndMove(from->Browser()->viewport(), RowPoint(from, rows.first()));
        EXPECT_EQ(iLoop.iDrags, before + 1) << "no drag started";
        return iLoop.iEntered;
    }

    windowtest::DragLoop iLoop;

    // The name sheet answered: a name of the user's own, or the full path.
    void NameIt(const QString& name) {
        QDialog* sheet = Sheet(QStringLiteral("FavoriteMgr"));
        ASSERT_NE(sheet, nullptr);
        if (name.isEmpty()) {
            uitest::Click(sheet->findChild<QRadioButton*>(QStringLiteral("FavFullPath")));
        } else {
            // The own-name choice, whatever the sheet remembered from the last time.
            uitest::Click(sheet->findChild<QRadioButton*>(QStringLiteral("FavOwnName")));
            auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("FavName"));
            ASSERT_TRUE(field && field->isEnabled());
            field->selectAll();
            QTest::keyClicks(field, name);
        }
        uitest::Click(ButtonTagged(sheet, 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 3000));
    }

    // The "DblFavor" question, put away.
    void ExpectAlreadyAFavourite() {
        QDialog* question = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QDialog* d : uitest::SheetsOn(iWindow))
                    for (QLabel* label : d->findChildren<QLabel*>())
                        if (d->isVisible() && label->text().contains(Localization::Text(QStringLiteral("DblFavor"))))
                            question = d;
                return question != nullptr;
            },
            3000));
        EXPECT_EQ(Sheet(QStringLiteral("FavoriteMgr"), 100), nullptr);
        uitest::Click(uitest::ButtonTitled(question, Localization::Text(QStringLiteral("BtnOK"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !question->isVisible(); }, 3000));
    }

    // Left click on the pane's button: the titles of its menu's items; chooses `name` in it.
    QStringList ChooseThroughButton(NFileBrowser* pane, const QString& expectedTitle, const QString& name) {
        NFavorButton* button = FavorButton(pane);
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        QMenu* menu = button->OpenMenu();
        if (!menu) return {};
        EXPECT_EQ(menu->title(), expectedTitle);
        QStringList titles;
        QAction* chosen = nullptr;
        for (QAction* item : menu->actions()) {
            titles << item->text();
            if (item->text() == name) chosen = item;
        }
        if (chosen) chosen->trigger();
        menu->hide();
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        return titles;
    }

    void ShowLocal(NFileBrowser* pane, const QString& folder) {
        iDocument->SwitchToVisitedLocalFolder(folder, pane);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->iCurrentPathString() == folder; }, 5000));
    }

    NServerNode* MakeSite(const VsftpdServer& server) {
        auto* site =
            qobject_cast<NServerNode*>(Book()->ManagedObjectContext()->Insert(QStringLiteral("Server")));
        site->SetParent(Book()->Groups().first());
        site->setName(QStringLiteral("Loopback"));
        site->setAddress(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
        site->setUser(server.User());
        EXPECT_TRUE(Book()->QuickSave().isEmpty());
        return site;
    }

    // Connects the pane to the stored entry as its sites menu does, the password typed in.
    void ConnectTo(NFileBrowser* pane, NServerNode* entry, const VsftpdServer& server) {
        CServerInfo record = entry->CServerInfo();
        record.iPass = XString(server.Password().toUtf8().constData());
        iDocument->ConnectFtpClient(pane, &record, NDocument::kNewConnection);
    }
};

} // namespace

TEST_F(FavoritesTest, FavouritesAreAddedAndOpenedThroughThePaneButtonAndKeptAcrossARestart) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile(QStringLiteral("pub/deep/x.txt"), "x"));
    MORLU_START_PEER_OR_SKIP(server);
    QTemporaryDir local, elsewhere;
    OpenWindow();
    NServerNode* site = MakeSite(server);
    const QUrl siteUri = site->URI();

    // A local folder, through the left pane's button.
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Left(), local.path()));
    ASSERT_NO_FATAL_FAILURE(AddThroughButton(Left()));
    ASSERT_NO_FATAL_FAILURE(NameIt(QStringLiteral("Work")));
    EXPECT_TRUE(NFavorites::LocalFavorExists(local.path()));
    // Once more: it is one already.
    ASSERT_NO_FATAL_FAILURE(AddThroughButton(Left()));
    ASSERT_NO_FATAL_FAILURE(ExpectAlreadyAFavourite());
    EXPECT_EQ(NFavorites::GetLocalFavorArray().size(), 1);
    // Chosen from the button's menu, it opens in the pane.
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Left(), elsewhere.path()));
    EXPECT_EQ(ChooseThroughButton(Left(), QStringLiteral("FVL"), QStringLiteral("Work")),
              QStringList{QStringLiteral("Work")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->iCurrentPathString() == local.path(); }, 5000));

    // The stored site once, which makes its recent entry; then that entry.
    ConnectTo(Left(), site, server);
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/"), {QStringLiteral("pub")}));
    NGroupNode* recentGroup = Book()->GetEntryFromTable(QStringLiteral("Group"), NGroupNode::kRecent);
    ASSERT_EQ(Book()->GetServersFromGroup(recentGroup).size(), 1);
    NServerNode* recent = Book()->GetServersFromGroup(recentGroup).first();
    ASSERT_EQ(recent->original(), siteUri);
    ConnectTo(Left(), recent, server);
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/"), {QStringLiteral("pub")}));
    DoubleClickRow(Left(), QStringLiteral("pub"));
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/pub"), {QStringLiteral("deep")}));
    ASSERT_NO_FATAL_FAILURE(AddThroughButton(Left()));
    ASSERT_NO_FATAL_FAILURE(NameIt(QString())); // named by its full path
    // It went to the site the entry was copied from.
    QList<NPathNode*> paths = Book()->GetPathsOf(site);
    ASSERT_EQ(paths.size(), 1);
    EXPECT_EQ(paths[0]->path(), QStringLiteral("/pub"));
    EXPECT_EQ(paths[0]->name(), QStringLiteral("/pub"));
    EXPECT_EQ(paths[0]->type(), QStringLiteral("D"));
    EXPECT_TRUE(Book()->GetPathsOf(recent).isEmpty());
    ASSERT_NO_FATAL_FAILURE(AddThroughButton(Left()));
    ASSERT_NO_FATAL_FAILURE(ExpectAlreadyAFavourite());
    // Chosen from the left button's remote menu, it opens.
    Focus(Left());
    ASSERT_TRUE(Command(QStringLiteral("GoToFolder:"), 1));
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/"), {QStringLiteral("pub")}));
    EXPECT_EQ(ChooseThroughButton(Left(), QStringLiteral("FVReL"), QStringLiteral("/pub")),
              QStringList{QStringLiteral("/pub")});
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/pub"), {QStringLiteral("deep")}));

    // After a restart: the local favourite in the button's menu, the remote one with its site.
    iDocument = nullptr;
    iWindow = nullptr;
    QuitApp();
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Right(), elsewhere.path()));
    EXPECT_EQ(ChooseThroughButton(Right(), QStringLiteral("FVR"), QStringLiteral("Work")),
              QStringList{QStringLiteral("Work")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Right()->iCurrentPathString() == local.path(); }, 5000));
    auto* again = qobject_cast<NServerNode*>(Book()->GetEntryForObjectURL(siteUri));
    ASSERT_NE(again, nullptr);
    paths = Book()->GetPathsOf(again);
    ASSERT_EQ(paths.size(), 1);
    EXPECT_EQ(paths[0]->path(), QStringLiteral("/pub"));
}

TEST_F(FavoritesTest, TheNameSheetRemembersTheFullPathChoiceAndANewFavouriteComesFirst) {
    QTemporaryDir first, second;
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Left(), first.path()));
    ASSERT_NO_FATAL_FAILURE(AddThroughButton(Left()));
    ASSERT_NO_FATAL_FAILURE(NameIt(QString()));
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Left(), second.path()));
    ASSERT_NO_FATAL_FAILURE(AddThroughButton(Left()));
    QDialog* sheet = Sheet(QStringLiteral("FavoriteMgr"));
    ASSERT_NE(sheet, nullptr);
    // The full-path choice is on from last time, the name field off.
    EXPECT_TRUE(sheet->findChild<QRadioButton*>(QStringLiteral("FavFullPath"))->isChecked());
    EXPECT_FALSE(sheet->findChild<QLineEdit*>(QStringLiteral("FavName"))->isEnabled());
    uitest::Click(ButtonTagged(sheet, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 3000));
    EXPECT_EQ(ChooseThroughButton(Left(), QStringLiteral("FVL"), QString()),
              (QStringList{second.path(), first.path()}));
    // Cancel adds nothing.
    QTemporaryDir third;
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Left(), third.path()));
    ASSERT_NO_FATAL_FAILURE(AddThroughButton(Left()));
    sheet = Sheet(QStringLiteral("FavoriteMgr"));
    ASSERT_NE(sheet, nullptr);
    uitest::Click(ButtonTagged(sheet, 2));
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(NFavorites::GetLocalFavorArray().size(), 2);
}

namespace {

// The favourites button's "arrange" item (tag 2) on a remote pane connected through a recent entry:
// the site manager opens in that pane's tab on the editor's saved folders of the source site, and
// Done closes it again. A local pane's item stays off: the local favourites are no rows there yet.
TEST_F(FavoritesTest, ArrangingARemotePanesFavouritesShowsTheSitesSavedFolders) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile(QStringLiteral("pub/x.txt"), "x"));
    MORLU_START_PEER_OR_SKIP(server);
    QTemporaryDir local;
    OpenWindow();
    NServerNode* site = MakeSite(server);
    ASSERT_TRUE(Book()->AddPath(QStringLiteral("/pub"), QStringLiteral("pub"), QStringLiteral("D"), site));
    ConnectTo(Left(), site, server);
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/"), {QStringLiteral("pub")}));
    NGroupNode* recentGroup = Book()->GetEntryFromTable(QStringLiteral("Group"), NGroupNode::kRecent);
    ASSERT_EQ(Book()->GetServersFromGroup(recentGroup).size(), 1);
    ConnectTo(Left(), Book()->GetServersFromGroup(recentGroup).first(), server);
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/"), {QStringLiteral("pub")}));

    auto arrangeItem = [&](NFileBrowser* pane) -> QAction* {
        NFavorButton* button = FavorButton(pane);
        QTest::mousePress(button, Qt::RightButton, Qt::NoModifier, button->rect().center());
        QMenu* menu = button->OpenFavorMenu();
        QAction* arrange = nullptr;
        if (menu) {
            for (QAction* item : menu->actions())
                if (item->property("tag").toInt() == 2) arrange = item;
            menu->hide();
        }
        return arrange;
    };
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Right(), local.path()));
    ASSERT_TRUE(NFavorites::AddLocalFavor(local.path(), QStringLiteral("Here")));
    QAction* arrange = arrangeItem(Right());
    ASSERT_NE(arrange, nullptr);
    EXPECT_FALSE(arrange->isEnabled());

    arrange = arrangeItem(Left());
    ASSERT_NE(arrange, nullptr);
    ASSERT_TRUE(arrange->isEnabled());
    arrange->trigger();
    NBrowserView* tab = Left()->BrowserTab();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Book()->pNABOpenState() == NNewAddrBook::kInTab && Book()->iBrwsView() == tab; }, 5000));
    auto* tabs = Book()->iView1()->findChild<QTabWidget*>(QStringLiteral("ABEditorTabs"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Book()->iDetails() && tabs->currentIndex() == 2; }, 5000));
    EXPECT_EQ(Book()->SelectedServer(), site);
    EXPECT_EQ(Book()->SelectedGroup(), site->Group());
    auto* paths = Book()->iView1()->findChild<QAbstractItemView*>(QStringLiteral("ABPaths"));
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(paths->model()->rowCount(), 1);

    uitest::Click(Book()->iView1()->findChild<QPushButton*>(QStringLiteral("ABEditDone")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Book()->pNABOpenState() == NNewAddrBook::kClosed; }, 5000));
    EXPECT_EQ(Left()->Type(), 1);
}


TEST_F(FavoritesTest, APanesOwnRowDroppedOnItsButtonBecomesAFavourite) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile(QStringLiteral("pub/x.txt"), "x"));
    ASSERT_TRUE(server.PutFile(QStringLiteral("notes.txt"), "n"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    NServerNode* site = MakeSite(server);

    // A local pane's folder dropped on its own button.
    QTemporaryDir local;
    ASSERT_TRUE(QDir(local.path()).mkdir(QStringLiteral("photos")));
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Right(), local.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Right()->RowsNamed({QStringLiteral("photos")}).isEmpty(); }, 5000));
    ASSERT_TRUE(DragOntoButton(Right(), {QStringLiteral("photos")}, Right()));
    ASSERT_NO_FATAL_FAILURE(NameIt(QStringLiteral("Photos")));
    EXPECT_TRUE(NFavorites::LocalFavorExists(QDir(local.path()).filePath(QStringLiteral("photos"))));

    // Both panes on the site.
    const QStringList top{QStringLiteral("pub"), QStringLiteral("notes.txt")};
    ConnectTo(Left(), site, server);
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/"), top));
    ConnectTo(Right(), site, server);
    ASSERT_TRUE(WaitRemote(Right(), QStringLiteral("/"), top));

    // A row of the other pane is not this button's.
    EXPECT_FALSE(DragOntoButton(Right(), {QStringLiteral("pub")}, Left()));
    EXPECT_EQ(Sheet(QStringLiteral("FavoriteMgr"), 300), nullptr);
    // The pane's own file and folder, each named in the sheet.
    ASSERT_TRUE(DragOntoButton(Left(), {QStringLiteral("notes.txt")}, Left()));
    ASSERT_NO_FATAL_FAILURE(NameIt(QStringLiteral("Notes")));
    ASSERT_TRUE(DragOntoButton(Left(), {QStringLiteral("pub")}, Left()));
    ASSERT_NO_FATAL_FAILURE(NameIt(QStringLiteral("Public")));
    QList<NPathNode*> paths = Book()->GetPathsOf(site);
    ASSERT_EQ(paths.size(), 2);
    QStringList kept;
    for (NPathNode* path : paths)
        kept << path->name() + QLatin1Char(' ') + path->path() + QLatin1Char(' ') + path->type();
    kept.sort();
    EXPECT_EQ(kept, (QStringList{QStringLiteral("Notes /notes.txt F"), QStringLiteral("Public /pub D")}));
    // Dropped again: it is one already.
    ASSERT_TRUE(DragOntoButton(Left(), {QStringLiteral("pub")}, Left()));
    ASSERT_NO_FATAL_FAILURE(ExpectAlreadyAFavourite());
}

} // namespace
