// The window's keys: every key sequence of the window's actions is bound to one command only and
// reads as the user types it; the keys, typed into a pane, run their commands there; File > New
// Tab and Edit > Select All work from the menu.
#include "platform/UserDefaults.h"
#include "tests/window/WindowTestKit.h"
#include "transfers/window/NCopyMoveWindow.h"
#include "window/chrome/NTabs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QShortcut>
#include <QTemporaryDir>
#include <functional>

using windowtest::WindowTest;

namespace {

bool Touch(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

class WindowKeysTest : public WindowTest {
protected:
    // Both panes local, the left one on a folder of three rows with "a.txt" selected and focused.
    void Open() {
        ASSERT_TRUE(iLeftFolder.isValid() && iRightFolder.isValid());
        for (const char* name : {"a.txt", "b.txt"})
            ASSERT_TRUE(Touch(iLeftFolder.filePath(QString::fromLatin1(name))));
        ASSERT_TRUE(QDir(iLeftFolder.path()).mkdir(QStringLiteral("dir")));
        OpenWindow();
        iDocument->SwitchToVisitedLocalFolder(iLeftFolder.path(), Left());
        iDocument->SwitchToVisitedLocalFolder(iRightFolder.path(), Right());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Shown(Left()).contains("a.txt") && Shown(Left()).contains("dir"); }, 5000));
        iWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(iWindow));
        ASSERT_NO_FATAL_FAILURE(SelectRow(Left(), "a.txt"));
    }

    // Types the key into the focused pane as the user does.
    void Type(QKeyCombination key) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Left()->Browser();
        QTest::keyClick(target, key.key(), key.keyboardModifiers());
    }

    void ClickRow(NFileBrowser* pane, const QString& name) {
        NTypeHeadOutline* outline = pane->Browser();
        const int row = int(Shown(pane).indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        const QRect rect = outline->visualRect(outline->model()->index(row, 0));
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    // Every action of the window and its menus with the keys bound to it, by key.
    QMap<QString, QStringList> BoundKeys() const {
        QMap<QString, QStringList> bound;
        auto note = [&](const QKeySequence& key, const QString& who) {
            if (!key.isEmpty()) bound[key.toString(QKeySequence::PortableText)] << who;
        };
        for (QAction* action : iWindow->findChildren<QAction*>())
            for (const QKeySequence& key : action->shortcuts())
                note(key, QStringLiteral("%1 %2 \"%3\"")
                              .arg(action->property("action").toString())
                              .arg(NAppHelpUi::Tag(action))
                              .arg(action->text()));
        for (QShortcut* shortcut : iWindow->findChildren<QShortcut*>())
            for (const QKeySequence& key : shortcut->keys())
                note(key, QStringLiteral("shortcut %1").arg(shortcut->objectName()));
        // Keys that reach every window.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != iWindow)
                for (QAction* action : top->findChildren<QAction*>())
                    if (action->shortcutContext() == Qt::ApplicationShortcut)
                        for (const QKeySequence& key : action->shortcuts())
                            note(key, QStringLiteral("application %1").arg(action->text()));
        return bound;
    }

    QTemporaryDir iLeftFolder;
    QTemporaryDir iRightFolder;
};

} // namespace

TEST_F(WindowKeysTest, EveryKeyIsBoundToOneCommandAndReadsAsTyped) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const QMap<QString, QStringList> bound = BoundKeys();
    for (auto it = bound.begin(); it != bound.end(); ++it)
        EXPECT_EQ(it.value().size(), 1)
            << it.key().toStdString() << ": " << it.value().join(", ").toStdString();
    // One key a command, but for the context menu, which both the Menu key and Shift+F10 open.
    for (QAction* action : iWindow->findChildren<QAction*>())
        if (action->objectName() != QLatin1String("ShowContextMenu")) {
            EXPECT_LE(action->shortcuts().size(), 1) << action->text().toStdString();
        }

    // Edit > Cut, Copy and Paste and the pane's context menu.
    for (auto [key, command] : {std::pair{"Ctrl+X", "cut:"}, std::pair{"Ctrl+C", "copy:"},
                                std::pair{"Ctrl+V", "paste:"}, std::pair{"Menu", "ShowContextMenu:"},
                                std::pair{"Shift+F10", "ShowContextMenu:"}})
        EXPECT_TRUE(bound.value(QString::fromLatin1(key)).join(" ").contains(QString::fromLatin1(command)))
            << key << ": " << bound.value(key).join(", ").toStdString();

    struct Shown {
        const char* action;
        int tag;
        const char* key;
    };
    for (const Shown& c :
         {Shown{"ChangeTab:", 1, "Ctrl+Tab"}, Shown{"ChangeTab:", 2, "Ctrl+Shift+Tab"},
          Shown{"Refresh:", 11, "Ctrl+R"}, Shown{"CopyCommand:", 21, "F5"}, Shown{"CopyCommand:", 22, "F6"},
          Shown{"RenameItem:", 2, "F2"}, Shown{"NewFolder:", 17, "F7"}, Shown{"NewTab:", 2, "Ctrl+T"},
          Shown{"selectAll:", 1, "Ctrl+A"}, Shown{"DeleteItem:", 4, "Del"}}) {
        QAction* item = MenuItem(QString::fromLatin1(c.action), c.tag);
        ASSERT_NE(item, nullptr) << c.action;
        EXPECT_EQ(item->shortcut().toString(QKeySequence::PortableText), QString::fromLatin1(c.key))
            << c.action;
        EXPECT_EQ(item->shortcut().toString(QKeySequence::NativeText), QString::fromLatin1(c.key))
            << c.action;
    }
}

TEST_F(WindowKeysTest, KeysTypedInAPaneRunTheirCommandsThere) {
    ASSERT_NO_FATAL_FAILURE(Open());
    NTabs* tabs = iWindow->LTab();
    const int tabsBefore = tabs->Count();
    struct Case {
        const char* name;
        std::function<void()> before;
        QKeyCombination key;
        std::function<bool()> done;
        std::function<void()> after; // puts the window back for the next key
    };
    const auto nothing = [] {};
    auto copySheet = [this](bool move) {
        auto* sheet = qobject_cast<NCopyMoveWindow*>(Sheet(QStringLiteral("CopyMove"), 1000));
        return sheet && sheet->iMove() == move;
    };
    auto closeSheet = [this] {
        if (QDialog* sheet = Sheet(QStringLiteral("CopyMove"), 1000)) sheet->reject();
        // The window is the active one again, as it is on a desktop once its sheet has gone.
        iWindow->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(iWindow));
        Focus(Left());
    };
    const Case cases[] = {
        // A key right after a click on a row: no menu has opened since the selection changed.
        {"F6 moves", [&] { ClickRow(Left(), "b.txt"); }, QKeyCombination(Qt::Key_F6),
         [&] { return copySheet(true); }, closeSheet},
        {"F5 copies", nothing, QKeyCombination(Qt::Key_F5), [&] { return copySheet(false); }, closeSheet},
        // The refresh finds a file made behind the pane's back.
        {"Ctrl+R refreshes", [&] { Touch(iLeftFolder.filePath("c.txt")); },
         QKeyCombination(Qt::ControlModifier, Qt::Key_R), [&] { return Shown(Left()).contains("c.txt"); },
         nothing},
        {"Ctrl+A selects all", nothing, QKeyCombination(Qt::ControlModifier, Qt::Key_A),
         [&] { return Left()->Browser()->selectionModel()->selectedRows().size() == Shown(Left()).size(); },
         nothing},
        {"Ctrl+T opens a tab", nothing, QKeyCombination(Qt::ControlModifier, Qt::Key_T),
         [&] { return tabs->Count() == tabsBefore + 1 && tabs->SelectedTabIndex() == tabsBefore; }, nothing},
        {"Ctrl+Tab selects the next tab", nothing, QKeyCombination(Qt::ControlModifier, Qt::Key_Tab),
         [&] { return tabs->SelectedTabIndex() == 0; }, nothing},
        {"Ctrl+Shift+Tab selects the previous tab", nothing,
         QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Backtab),
         [&] { return tabs->SelectedTabIndex() == tabsBefore; }, nothing},
        {"F2 renames",
         [&] {
             tabs->SetSelectedTabIndex(0);
             QTest::qWait(50);
             ClickRow(Left(), "a.txt");
         },
         QKeyCombination(Qt::Key_F2),
         [&] {
             auto* field = Left()->Browser()->findChild<QLineEdit*>();
             return field && field->isVisible() && field->text() == QLatin1String("a.txt");
         },
         nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        Type(c.key);
        EXPECT_TRUE(QTest::qWaitFor(c.done, 3000));
        c.after();
    }
}

TEST_F(WindowKeysTest, NewTabAndSelectAllWorkFromTheMenus) {
    ASSERT_NO_FATAL_FAILURE(Open());
    NTabs* tabs = iWindow->LTab();
    const int before = tabs->Count();
    UserDefaults::Standard().SetValue(QStringLiteral("newTabContent"), 2);
    ASSERT_TRUE(Command(QStringLiteral("NewTab:")));
    ASSERT_EQ(tabs->Count(), before + 1);
    // The new tab shows the folder the pane showed.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Left()->iCurrentPathString() == iLeftFolder.path() && Shown(Left()).contains("a.txt"); },
        3000))
        << Left()->iCurrentPathString().toStdString();

    ASSERT_NO_FATAL_FAILURE(SelectRow(Left(), "a.txt"));
    ASSERT_TRUE(Command(QStringLiteral("selectAll:")));
    EXPECT_EQ(Left()->Browser()->selectionModel()->selectedRows().size(), Shown(Left()).size());
}
