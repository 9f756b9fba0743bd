// What the site manager's window tests share: the program started with a secret vault played by
// the test, the site manager opened from Window > Sites in the front tab, its lists and buttons
// found by name, and rows, menus and sheets used as the user uses them.
#pragma once

#include "common/widgets/NMenuButton.h"
#include "panes/PaneSeam.h"
#include "platform/ObjectStore.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NServerNode.h"
#include "sites/window/NABTableView.h"
#include "tests/sites/SitesTestKit.h"
#include "tests/window/WindowTestKit.h"
#include "window/chrome/NTabs.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace sitestest {

// The helpers; the program is started by the fixtures below or by the test.
class SiteManagerTestBase : public windowtest::WindowTest {
protected:
    // No stores and no remembered window state: the program starts as on a new account.
    static void StartFresh() {
        RemoveStores();
        UserDefaults::Standard().Remove(QStringLiteral("ABinWindow"));
        UserDefaults::Standard().Remove(QStringLiteral("ABGroupSelection"));
        UserDefaults::Standard().Remove(QStringLiteral("ABstate"));
    }

    static NNewAddrBook* Book() { return NNewAddrBook::Shared(); }
    NABTableView* Groups() const {
        return Book()->iView1()->findChild<NABTableView*>(QStringLiteral("ABGroups"));
    }
    NABTableView* Sites() const {
        return Book()->iView1()->findChild<NABTableView*>(QStringLiteral("ABServers"));
    }
    template <typename T = QWidget>
    T* Part(const char* name) const {
        return Book()->iView1()->findChild<T*>(QLatin1String(name));
    }

    // Window > Sites, and the site manager in the front tab once it has slid in.
    bool OpenSiteManager() {
        if (!Command(QStringLiteral("ShowAddrBook:"))) return false;
        return QTest::qWaitFor(
            [] {
                return Book()->pNABOpenState() == NNewAddrBook::kInTab && Book()->iView1()->pos().y() == 0;
            },
            5000);
    }

    NGroupNode* UserGroup(int index = 0) const { return Book()->Groups().value(index); }

    NServerNode* AddSite(NGroupNode* group, const QString& name,
                         const QString& address = QStringLiteral("127.0.0.1"), int protocol = 0) {
        auto* site = qobject_cast<NServerNode*>(group->Store()->Insert(QStringLiteral("Server")));
        site->SetParent(group);
        site->setName(name);
        site->setAddress(address);
        site->setProtocol(protocol);
        EXPECT_TRUE(Book()->QuickSave(group->Store()).isEmpty());
        QTest::qWait(10);
        return site;
    }

    static QStringList Names(const QList<NServerNode*>& sites) {
        QStringList names;
        for (NServerNode* site : sites)
            names << site->name();
        return names;
    }
    QStringList ShownSites() const { return Names(Book()->ShownServers()); }

    int GroupRow(const QString& name) const {
        for (int row = 0; row < Book()->NumberOfGroupRows(); ++row)
            if (Book()->GroupForIndex(row)->name() == name) return row;
        return -1;
    }
    int SiteRow(const QString& name) const { return int(ShownSites().indexOf(name)); }

    QPoint RowCentre(NABTableView* table, int row) const {
        return table->visualRect(table->model()->index(row, 0)).center();
    }

    // A click on the group's row, as the user selects it.
    void ClickGroup(const QString& name) {
        const int row = GroupRow(name);
        ASSERT_GE(row, 0) << name.toStdString();
        QTest::mouseClick(Groups()->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(Groups(), row));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Book()->SelectedGroup() && Book()->SelectedGroup()->name() == name; }, 2000));
    }

    void ClickSite(const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const int row = SiteRow(name);
        ASSERT_GE(row, 0) << name.toStdString();
        QTest::mouseClick(Sites()->viewport(), Qt::LeftButton, modifiers, RowCentre(Sites(), row));
    }

    // The item of a menu button's menu, chosen.
    bool ChooseFromMenuButton(const char* button, const QString& itemName) {
        auto* menuButton = Part<NMenuButton>(button);
        if (!menuButton) return false;
        QTest::mousePress(menuButton, Qt::LeftButton, Qt::NoModifier, menuButton->rect().center());
        QMenu* menu = menuButton->OpenMenu();
        if (!menu) return false;
        QAction* item = menu->findChild<QAction*>(itemName);
        const bool enabled = item && item->isEnabled();
        if (enabled) item->trigger();
        menu->hide();
        QTest::mouseRelease(menuButton, Qt::LeftButton, Qt::NoModifier, menuButton->rect().center());
        return enabled;
    }

    // The visible alert or sheet of that name on the window.
    QDialog* SheetOnWindow(const QString& name, int ms = 3000) const { return Sheet(name, ms); }

    // Opens the editor for the selected site with the Edit button and waits until it is down.
    bool OpenEditor() {
        auto* edit = Part<QToolButton>("ABEdit");
        if (!edit || !edit->isEnabled()) return false;
        uitest::Click(edit);
        return WaitEditor(true);
    }
    static bool WaitEditor(bool open) {
        return QTest::qWaitFor(
            [open] {
                QWidget* panel = Book()->iView1()->findChild<QWidget*>(QStringLiteral("ABDetails"));
                return Book()->iDetails() == open && panel && (open ? panel->y() == 0 : panel->isHidden());
            },
            5000);
    }
    void PressEditorButton(const char* name) {
        auto* button = Part<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        uitest::Click(button);
    }

    // Types into the editor's field over what it held, then leaves the field.
    void Type(const char* field, const QString& text) {
        auto* edit = Part<QLineEdit>(field);
        ASSERT_NE(edit, nullptr) << field;
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Tab);
    }
};

// The site manager with a secret vault played by the test.
class SiteManagerTest : public SiteManagerTestBase {
protected:
    void SetUp() override {
        StartFresh();
        OpenWindow();
    }

    FakeVault vault;
};

} // namespace sitestest
