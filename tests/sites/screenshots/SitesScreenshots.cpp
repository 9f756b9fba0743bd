// `make screenshots`: the history window with a few connections and transfers, its clearing
// sheet, a pane's favourites menu and the favourite's name sheet, in a light and a dark palette.
#include "app/NInitializer.h"
#include "app/NMain.h"
#include "engine/core/EngineTypes.h"
#include "platform/Localization.h"
#include "platform/ObjectStore.h"
#include "platform/UserDefaults.h"
#include "panes/NBrowserView.h"
#include "sites/dialogs/NFavorButton.h"
#include "sites/NImportAB.h"
#include "sites/dialogs/NFavorites.h"
#include "sites/store/AddressBookModel.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NServerNode.h"
#include "sites/history/NNewHistoryLog.h"
#include "tests/interface/UiTestKit.h"
#include "tests/interface/screenshots/ScreenshotKit.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTemporaryDir>

namespace {

using shots::Wait;

// The .png suffix selects the image format. save() creates no folders, so main makes the output
// folder with mkpath before the first call.
void Save(QWidget* widget, const QString& folder, const QString& name) {
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Finds a sheet or panel that the application opened itself, for which the caller holds no
// pointer. Hidden widgets are passed over, so one that was closed in the light pass but still
// exists is not taken for the one of the dark pass. Returns null when nothing visible has the
// name.
QWidget* TopLevelNamed(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == name) return widget;
    return nullptr;
}

void FillHistory(NNewHistoryLog* log) {
    // An hour back, so that the times of the rows, at most 32 seconds later, all lie in the past.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    struct Entry {
        const char* item;
        int cmd;
        int status;
        const char* result;
        int seconds;
    };
    // The rows differ on purpose: a complete transfer (18204 of 18204 B), one that stopped after a
    // third (40960 of 122880 B), a refusal with 550, and one with status 0 in place of a server
    // reply. A rename carries both paths in its one item text.
    const Entry entries[] = {
        {"-", YNMR_CMD_LOGIN, 230, "Login successful.", 0},
        {"/var/www", YNMR_CMD_CWD, 250, "Directory successfully changed.", 2},
        {"/var/www/index.html", YNMR_CMD_GET, 226, "Transfer complete. Received 18204 B of 18204 B.", 5},
        {"/var/www/logo.png", YNMR_CMD_PUT, 226, "Transfer complete. Sent 40960 B of 122880 B.", 9},
        {"/var/www/old", YNMR_CMD_DELETE, 250, "Remove directory operation successful.", 14},
        {"/var/www/new", YNMR_CMD_MKD, 257, "\"/var/www/new\" created", 15},
        {"/var/www/a.txt --> /var/www/b.txt", YNMR_CMD_RENAME, 350, "Ready for RNTO.", 20},
        {"/var/www/secret", YNMR_CMD_GET, 550, "Failed to open file.", 25},
        {"/var/www/notes.txt", YNMR_CMD_GET, 0, "OK", 31},
    };
    // Each event lasts one second: the refused download, at 25, runs from start + 25 s to start +
    // 26 s.
    for (const Entry& e : entries)
        log->addHistoryEvent(QStringLiteral("www.example.org"), QStringLiteral("alex"),
                             QString::fromUtf8(e.item), e.cmd, e.status, QString::fromUtf8(e.result),
                             start.addSecs(e.seconds), start.addSecs(e.seconds + 1));
    // A second account on another host, with a null result text and an invalid end time, which
    // none of the rows above has.
    log->addHistoryEvent(QStringLiteral("files.example.net"), QStringLiteral("backup"), QStringLiteral("-"),
                         YNMR_CMD_LOGIN, 230, QString(), start, QDateTime());
    log->Save();
}

} // namespace

int main(int argc, char** argv) {
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    // Declared before the QApplication, so it is destroyed after it and the folder outlives the
    // widgets that show it.
    QTemporaryDir scratch;
    // The favourites, the tab and the name sheet further down point at these folders, so a path
    // changed here has to change there too.
    shots::MakeScratchHome(scratch.path(), {"Desktop", "Documents", "Downloads", "Projects/site"});

    QApplication app(argc, argv);
    // Windows and sheets close during the run, and closing the last visible one must not make the
    // application quit.
    QApplication::setQuitOnLastWindowClosed(false);
    uitest::PrepareApplication();
    QDir().mkpath(out);
    // Set before InitializeMain, so that the setting is in place when the application starts up.
    UserDefaults::Standard().SetValue(QStringLiteral("historyLog"), true);
    NInitializer::InitializeMain(argc, argv);
    NMain* main = NMain::Shared();
    main->SetQuitHandler([] {});
    Wait(300);
    // The pictures need the window of a document opened at start-up. Without one the run ends with
    // exit code 1.
    WndController* window = main->Documents().isEmpty() ? nullptr : main->Documents().first()->WC();
    if (!window) return 1;
    window->resize(1100, 680);

    NNewHistoryLog* log = NNewHistoryLog::Shared();
    if (!log) return 1;
    FillHistory(log);
    main->ShowHL();
    // The text has to be the account@host of the rows from FillHistory, and the rows have to be
    // added first: on a combo box that is not editable, setCurrentText changes nothing when no
    // entry matches.
    log->serversPopUpButton()->setCurrentText(QStringLiteral("alex@www.example.org"));
    Wait(300);
    // The same windows serve both passes and only the palette changes. The wait after it lets them
    // repaint before they are grabbed.
    for (bool dark : {false, true}) {
        QApplication::setPalette(dark ? uitest::DarkPalette() : uitest::LightPalette());
        Wait(200);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        log->tableView()->selectRow(2);
        Save(log->Window(), out, QStringLiteral("history-window") + suffix);
        // Clear() returns while its sheet is still open, so the sheet can be looked up and
        // grabbed. It is answered with Cancel because the dark pass needs the same rows again.
        log->Clear();
        Wait(300);
        if (QWidget* sheet = TopLevelNamed(QStringLiteral("HistoryClearSheet"))) {
            Save(sheet, out, QStringLiteral("history-clear-sheet") + suffix);
            uitest::Click(uitest::ButtonTitled(sheet, Localization::Text(QStringLiteral("BtnCancel"))));
            Wait(100);
        }
    }
    log->Show(false);

    // Favourites: the menu of the left pane's button, and the name sheet of a new one.
    const QString home = QDir::homePath();
    NFavorites::AddLocalFavor(home + QStringLiteral("/Downloads"), QStringLiteral("Downloads"));
    NFavorites::AddLocalFavor(home + QStringLiteral("/Projects/site"), QStringLiteral("Web site"));
    NFavorites::AddLocalFavor(home + QStringLiteral("/Documents"), QStringLiteral("Documents"));
    NFileBrowser* left = window->Document()->LeftBrowser();
    window->LTab()->AddTab(QStringLiteral("Projects"), true, home + QStringLiteral("/Projects"));
    // Fetched after AddTab, since the left side may have another current browser once the new tab
    // is there.
    left = window->Document()->LeftBrowser();
    Wait(300);
    auto* button = qobject_cast<NFavorButton*>(left->BrowserTab()->iFavor());
    if (!button) return 1;
    for (bool dark : {false, true}) {
        QApplication::setPalette(dark ? uitest::DarkPalette() : uitest::LightPalette());
        Wait(200);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        // Only a press: the menu is grabbed while the mouse button is held, and the release
        // follows after the picture. If no menu came up, the picture is left out and the pass goes
        // on.
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        Wait(200);
        if (QMenu* menu = button->OpenMenu()) {
            Save(menu, out, QStringLiteral("favourites-menu") + suffix);
            menu->hide();
        }
        // Ends the left press before the right one begins, so the button does not get a second
        // press in the middle of the first.
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        QTest::mousePress(button, Qt::RightButton, Qt::NoModifier, button->rect().center());
        Wait(200);
        if (QMenu* menu = button->OpenFavorMenu()) {
            Save(menu, out, QStringLiteral("favourites-add-menu") + suffix);
            menu->hide();
        }
        // Projects/site is a favourite already, from the calls before the loop, while Desktop is
        // not. Cancelling the sheet below is meant to leave Desktop new for the dark pass as well.
        button->AddLocalFavor(home + QStringLiteral("/Projects/site"));
        button->AddLocalFavor(home + QStringLiteral("/Desktop"));
        Wait(300);
        if (QWidget* sheet = TopLevelNamed(QStringLiteral("FavoriteMgr"))) {
            Save(sheet, out, QStringLiteral("favourite-name-sheet") + suffix);
            uitest::Click(uitest::ButtonTitled(sheet, Localization::Text(QStringLiteral("BtnCancel"))));
            Wait(100);
        }
        // Dismisses dialogs that are still open, so that the next pass starts without them.
        // topLevelWidgets() returns a list of its own, which closing a dialog does not change
        // under the loop.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget != window && widget->objectName() != QStringLiteral("FavoriteMgr"))
                if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
        Wait(100);
    }

    // The import panel, over a store of a few groups and sites.
    {
        const QString file = scratch.filePath(QStringLiteral("Exported sites"));
        ObjectStore store(AddressBookModel::Model());
        if (!store.Open(file).Ok()) return 1;
        const struct {
            const char* group;
            int sortIndex;
            QStringList sites;
        } groups[] = {
            {"Customers", NGroupNode::kUserGroup, {"Bakery shop", "Harbour office", "Photo archive", "School"}},
            {"My servers", NGroupNode::kUserGroup, {"Home NAS", "Web site"}},
            {"Nightly backup", NGroupNode::kBatch, {"Backup disk"}},
        };
        for (const auto& made : groups) {
            auto* group = qobject_cast<NGroupNode*>(store.Insert(QStringLiteral("Group")));
            group->setName(QString::fromLatin1(made.group));
            group->setSortIndex(made.sortIndex);
            // Starts again in each group and wraps after three: the four sites of Customers get 0,
            // 1, 2, 0 and the two of My servers get 0, 1.
            int protocol = 0;
            for (const QString& name : made.sites) {
                auto* site = qobject_cast<NServerNode*>(store.Insert(QStringLiteral("Server")));
                site->SetParent(group);
                site->setName(name);
                // Makes a host name from the title: "Bakery shop" becomes bakeryshop.example.org.
                site->setAddress(name.toLower().remove(QLatin1Char(' ')) + QStringLiteral(".example.org"));
                site->setProtocol(protocol++ % 3);
            }
        }
        // The store is saved and closed before the importer is pointed at the same file.
        if (!store.Save()) return 1;
        store.Close();
        for (bool dark : {false, true}) {
            QApplication::setPalette(dark ? uitest::DarkPalette() : uitest::LightPalette());
            Wait(200);
            auto* importer = new NImportAB;
            importer->ImportForWindow(window);
            Wait(300);
            auto* chooser = qobject_cast<QFileDialog*>(TopLevelNamed(QStringLiteral("ABImportChooser")));
            if (!chooser) return 1;
            // fileNameEdit is the name field inside Qt's own file dialog, so this works only while
            // the chooser is not a native one. The full path followed by Return accepts the file
            // without browsing to it.
            chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(file);
            QTest::keyClick(chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
            Wait(400);
            QWidget* panel = TopLevelNamed(QStringLiteral("ImportAB"));
            if (!panel) return 1;
            if (auto* sites = panel->findChild<QListWidget*>(QStringLiteral("ImportSites"))) {
                // Two rows that are not neighbours, to show a multiple selection. The list needs
                // at least three rows, as item() gives null past the end.
                sites->item(0)->setSelected(true);
                sites->item(2)->setSelected(true);
            }
            Save(panel, out, QStringLiteral("import-panel") + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            uitest::Click(panel->findChild<QPushButton*>(QStringLiteral("ImportButton0")));
            // Gives the import time to finish before the dark pass looks for a chooser and a panel
            // under the same names.
            Wait(700);
        }
    }
    // Deleted while the QApplication still exists, because widgets must not outlive it.
    delete main;
    return 0;
}
