// The main menu: every item the application's commands name, with the tags the code relies on.
// An item is enabled only while its command exists and its rules allow it; the commands that
// come with later work stay disabled until then.
#include "app/NMain.h"
#include "common/base/NAppHelp.h"
#include "common/util/NAppHelpUi.h"
#include "engine/records/CServerInfo.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/dialogs/NFavorites.h"
#include "sites/history/NNewHistoryLog.h"
#include "transfers/NMTM.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>

namespace {

// Builds each window's menu bar from static tables and routes a chosen item to the delegate or to
// the window. A row becomes an action that carries its tag and its command name as properties, and
// these two values are what key lookup, validation and dispatch work with. Opening a menu
// validates its items again, and triggering one validates it once more before the command runs.
// Commands listed as the application's go to the handlers in iCommands, which must be installed
// first; the others go to the window's controller. Program name and icons are put in last, on the
// finished bar.
struct Item {
    int tag;
    const char* key;    // localisation key of the title; null: a separator
    const char* action; // the command
    bool checkable = false;
};

// Every key of the commands, each bound to one command (its action and tag). The keys are
// written out rather than taken from the platform's standard keys, which differ between desktops
// and bind one key to two commands (F5 both Refresh and Copy) or show a key nobody types.
struct Key {
    // Written in Qt's portable notation and parsed as such, so the text does not depend on the
    // language of the desktop.
    const char* sequence;
    const char* action; // null: kept free for a command that comes later
    // Needed beside the action because one command serves several items: "GoToFolder:" with tag
    // 100 is Alt+Left and with tag 1 is Ctrl+Up. The pair must equal the one in the menu table, or
    // the item gets no key.
    int tag;
};

// Order matters where a command has two keys: a menu item takes the first match, while the context
// menu command takes them all. A sequence should appear once, since Qt treats one shared by two
// enabled actions of a window as ambiguous and triggers neither.
const Key kKeys[] = {
    {"Ctrl+,", "ShowPreferences:", 4},
    {"Ctrl+Q", "Terminate:", 6},
    {"Ctrl+N", "NewDocument:", 1},
    {"Ctrl+T", "NewTab:", 2},
    {"Ctrl+K", "QuickConnect:", 3},
    {"Ctrl+O", "OpenFile:", 4},
    {"Ctrl+I", "GetInfo:", 9},
    {"Ctrl+W", "CloseTab", 14},
    {"Ctrl+Shift+W", "performClose:", 15},
    {"Ctrl+A", "selectAll:", 1},
    {"Ctrl+Shift+P", "ChangeTwoOneBrowser:", 5},
    {"Ctrl+Alt+1", "ToggleDrawer:", 7},
    {"Ctrl+Alt+2", "ToggleDrawer:", 8},
    {"Ctrl+Alt+3", "ToggleDrawer:", 4},
    {"Ctrl+Tab", "ChangeTab:", 1},
    {"Ctrl+Shift+Tab", "ChangeTab:", 2},
    {"Ctrl+R", "Refresh:", 11},
    {"Alt+Left", "GoToFolder:", 100},
    {"Alt+Right", "GoToFolder:", 101},
    {"Ctrl+Up", "GoToFolder:", 1},
    {"Ctrl+Shift+C", "GoToFolder:", 2},
    {"Ctrl+Shift+H", "GoToFolder:", 3},
    {"Ctrl+Shift+D", "GoToFolder:", 7},
    {"Ctrl+Alt+L", "GoToFolder:", 10},
    {"Ctrl+Shift+G", "GoToFolder:", 8},
    // The commander's keys: F2 rename, F5 copy, F6 move, F7 new folder.
    {"F2", "RenameItem:", 2},
    {"F5", "CopyCommand:", 21},
    {"F6", "CopyCommand:", 22},
    {"F7", "NewFolder:", 17},
    {"Del", "DeleteItem:", 4},
    {"Ctrl+F", "FindFile:", 8},
    {"Esc", "StopFtp:", 18},
    {"Ctrl+Shift+T", "ShowTM:", 1},
    {"Ctrl+Shift+B", "ShowAddrBook:", 2},
    {"F1", "ShowManual:", 1},
    // Edit > Cut, Copy and Paste, and the pane's context menu from the keyboard.
    {"Ctrl+X", "cut:", 5},
    {"Ctrl+C", "copy:", 6},
    {"Ctrl+V", "paste:", 7},
    {"Menu", "ShowContextMenu:", 1},
    {"Shift+F10", "ShowContextMenu:", 1},
};

// Collects the matches in table order and skips rows without an action. For "ShowContextMenu:"
// with tag 1 the result is Menu, then Shift+F10.
QList<QKeySequence> KeysFor(const QString& action, int tag) {
    QList<QKeySequence> keys;
    for (const Key& key : kKeys)
        if (key.action && action == QLatin1String(key.action) && tag == key.tag)
            keys << QKeySequence(QString::fromLatin1(key.sequence), QKeySequence::PortableText);
    return keys;
}

// With no match, value(0) yields an empty key sequence, which leaves the item without a shortcut;
// "GoToFolder:" with tag 4 is such a case.
QKeySequence KeyFor(const QString& action, int tag) {
    return KeysFor(action, tag).value(0);
}

struct Menu {
    // Later steps find a menu by this number and not by its position or title: 4 receives the
    // icons, 7 and 9 the program name. Changing one here means changing it there too.
    int tag;
    const char* key;
    std::vector<Item> items;
};

// The application's own commands; every other command belongs to the window.
const QStringList& ApplicationCommands() {
    // Membership decides who validates and runs a command. An application command left out of this
    // list would be sent to the window instead, and one that is listed stays disabled as long as
    // iCommands has no handler for it.
    static const QStringList commands = {QStringLiteral("ShowAbout:"),
                                         QStringLiteral("ShowManual:"),
                                         QStringLiteral("OpenHelpAnchor:"),
                                         QStringLiteral("ShowHelp:"),
                                         QStringLiteral("TLMXonline:"),
                                         QStringLiteral("AskForSupport:"),
                                         QStringLiteral("ReportBugs:"),
                                         QStringLiteral("WhatsNew:"),
                                         QStringLiteral("CheckForUpdate:"),
                                         QStringLiteral("Rendezvous:"),
                                         QStringLiteral("ShowCtC:"),
                                         QStringLiteral("ShowAddrBook:"),
                                         QStringLiteral("ShowHL:"),
                                         QStringLiteral("ShowTM:"),
                                         QStringLiteral("SetTransferType:"),
                                         QStringLiteral("ShowPreferences:"),
                                         QStringLiteral("GoToApp:"),
                                         QStringLiteral("ShowStatusIcon:"),
                                         QStringLiteral("NewDocument:"),
                                         QStringLiteral("Terminate:"),
                                         QStringLiteral("OpenObservedFolders:"),
                                         QStringLiteral("OpenQuickConnectFor:"),
                                         QStringLiteral("ConnectTo:")};
    return commands;
}

const std::vector<Menu>& MainMenu() {
    // Rows appear in the menus in this order. Tags need not be unique within a menu: in the File
    // menu both "OpenFile:" and "BBEdit:" use 4, so an item is identified by its action together
    // with its tag. A row with a null key is a separator, whereas a row with a key but a null
    // action, as at the end of the Window menu, becomes the transfer-mode submenu. Titles are held
    // as keys and looked up while a bar is built.
    static const std::vector<Menu> menus = {
        {9,
         MLOC("MenuApp"),
         {{1, MLOC("MenuAbout"), "ShowAbout:"},
          {2, MLOC("MenuCheckUpdate"), "CheckForUpdate:"},
          {3, MLOC("MenuWhatsNew"), "WhatsNew:"},
          {0, nullptr, nullptr},
          {4, MLOC("MenuPreferences"), "ShowPreferences:"},
          {5, MLOC("MenuStatusIcon"), "ShowStatusIcon:", true},
          {0, nullptr, nullptr},
          {6, MLOC("MenuQuit"), "Terminate:"}}},
        {2,
         MLOC("MenuFile"),
         {{1, MLOC("MenuNewWindow"), "NewDocument:"},
          {2, MLOC("MenuNewTab"), "NewTab:"},
          {3, MLOC("MenuQuickConnect"), "QuickConnect:"},
          {20, MLOC("MenuConnectTo"), "ConnectTo:"},
          {0, nullptr, nullptr},
          {4, MLOC("MenuOpen"), "OpenFile:"},
          {4, MLOC("EditWith0"), "BBEdit:"},
          {5, MLOC("MenuNewFile"), "BBEdit:"},
          {6, MLOC("MenuViewFile"), "ViewFile:"},
          {7, MLOC("MenuQuickEdit"), "QuickEdit:"},
          {8, MLOC("MenuHexEdit"), "HexEdit:"},
          {0, nullptr, nullptr},
          {9, MLOC("MenuGetInfo"), "GetInfo:"},
          {10, MLOC("MenuShowInFinder"), "ShowInFinder:"},
          {11, MLOC("MenuTerminalHere"), "TerminalHere:"},
          {12, MLOC("MenuOpenInBrowser"), "OpenInBrowser:"},
          {13, MLOC("MenuShowListing"), "ShowFileListing:"},
          {0, nullptr, nullptr},
          {14, MLOC("MenuCloseTab"), "CloseTab"},
          {15, MLOC("MenuCloseWindow"), "performClose:"}}},
        {1,
         MLOC("MenuEdit"),
         {{5, MLOC("MenuCut"), "cut:"},
          {6, MLOC("MenuCopy"), "copy:"},
          {7, MLOC("MenuPaste"), "paste:"},
          {0, nullptr, nullptr},
          {1, MLOC("MenuSelectAll"), "selectAll:"},
          {1, MLOC("MenuSelectPattern"), "SelectItems:"},
          {2, MLOC("MenuDeselectPattern"), "SelectItems:"},
          {3, MLOC("MenuSelectFiles"), "SelectItems:"},
          {4, MLOC("MenuInvertSelection"), "SelectItems:"},
          {0, nullptr, nullptr},
          {1, MLOC("MenuCopyFileUrl"), "CopyPath:"},
          {2, MLOC("MakeAlias"), "MakeAlias:"},
          {3, MLOC("MenuMakeVF"), "MakeVF:"},
          {4, MLOC("MenuMailLink"), "SendMailWithLink:"}}},
        {3,
         MLOC("MenuView"),
         {{6, MLOC("MenuToolbarLabels"), "ShowToolbarLabels:", true},
          {0, nullptr, nullptr},
          {5, MLOC("MenuTwoPanes"), "ChangeTwoOneBrowser:", true},
          {7, MLOC("MenuPreviewDrawer"), "ToggleDrawer:", true},
          {8, MLOC("MenuSidebarDrawer"), "ToggleDrawer:", true},
          {4, MLOC("MenuTransferDrawer"), "ToggleDrawer:", true},
          {0, nullptr, nullptr},
          {1, MLOC("MenuNextTab"), "ChangeTab:"},
          {2, MLOC("MenuPreviousTab"), "ChangeTab:"},
          {9, MLOC("MenuDuplicatePane"), "DuplicateBrowser:"},
          {10, MLOC("MenuSynchroBrowse"), "SynchroBrowse:", true},
          {0, nullptr, nullptr},
          {11, MLOC("MenuRefresh"), "Refresh:"},
          {12, MLOC("MenuTranscript"), "ShowTrace:"}}},
        {4,
         MLOC("MenuGo"),
         {{100, MLOC("MenuBack"), "GoToFolder:"},
          {101, MLOC("MenuForward"), "GoToFolder:"},
          {1, MLOC("MenuEnclosing"), "GoToFolder:"},
          {0, nullptr, nullptr},
          {2, MLOC("CompCombo"), "GoToFolder:"},
          {3, MLOC("MenuHome"), "GoToFolder:"},
          {4, MLOC("MenuApplications"), "GoToFolder:"},
          {5, MLOC("MenuPictures"), "GoToFolder:"},
          {6, MLOC("MenuDocuments"), "GoToFolder:"},
          {7, MLOC("MenuDesktop"), "GoToFolder:"},
          {10, MLOC("MenuDownloads"), "GoToFolder:"},
          {0, nullptr, nullptr},
          {8, MLOC("MenuGoToFolder"), "GoToFolder:"},
          {9, MLOC("MenuGoToApp"), "GoToApp:"}}},
        {5,
         MLOC("MenuCommands"),
         {{1, MLOC("MenuDownload"), "UploadDownload:"},
          {21, MLOC("MenuCopyD"), "CopyCommand:"},
          {22, MLOC("MenuMove"), "CopyCommand:"},
          {2, MLOC("MenuRename"), "RenameItem:"},
          {3, MLOC("MenuDuplicate"), "MakeDuplicate:"},
          {17, MLOC("NewFolder1"), "NewFolder:"},
          {4, MLOC("MenuDelete"), "DeleteItem:"},
          {0, nullptr, nullptr},
          {5, MLOC("MenuDownloadItem"), "DownloadFileOrFolder:"},
          {6, MLOC("MenuAddToTM"), "AddToTM:"},
          {7, MLOC("MenuCalcSize"), "CalcDirSize:"},
          {8, MLOC("MenuFind"), "FindFile:"},
          {9, MLOC("MenuRawCommand"), "RawCommand:"},
          {0, nullptr, nullptr},
          {10, MLOC("MenuPack"), "Pack:"},
          {11, MLOC("MenuUnpack"), "Unpack:"},
          {12, MLOC("MenuEncrypt"), "Encrypt:"},
          {0, nullptr, nullptr},
          {13, MLOC("MenuCreateDroplet"), "CreateDroplet:"},
          {14, MLOC("MenuObserveFolder"), "AddObservedFolder:"},
          {15, MLOC("MenuCompare"), "CompareFiles:"},
          {16, MLOC("MenuAddWF"), "AddWF:"},
          {1, MLOC("MenuDefaultFolder"), "DefaultFolder:"},
          {3, MLOC("MenuDefaultFolders"), "DefaultFolder:"},
          {0, nullptr, nullptr},
          {18, MLOC("MenuStop"), "StopFtp:"},
          {19, MLOC("MenuDisconnect"), "DisconnectFtp:"}}},
        {6,
         MLOC("MenuWindow"),
         {{1, MLOC("MenuTransfers"), "ShowTM:"},
          {2, MLOC("MenuSiteManager"), "ShowAddrBook:"},
          {3, MLOC("MenuHistory"), "ShowHL:"},
          {4, MLOC("MenuObservedFolders"), "OpenObservedFolders:"},
          {5, MLOC("MenuBonjour"), "Rendezvous:"},
          {6, MLOC("MenuCtC"), "ShowCtC:"},
          {0, nullptr, nullptr},
          {7, MLOC("MenuTransferMode"), nullptr}}},
        {7,
         MLOC("MenuHelp"),
         {{1, MLOC("MenuManual"), "ShowManual:"},
          {2, MLOC("MenuHelpConnecting"), "OpenHelpAnchor:"},
          {3, MLOC("MenuOnlineHelp"), "ShowHelp:"},
          {4, MLOC("MenuHomePage"), "TLMXonline:"},
          {5, MLOC("MenuSupport"), "AskForSupport:"},
          {6, MLOC("MenuReportBug"), "ReportBugs:"}}},
    };
    return menus;
}

} // namespace

void NMain::InstallCommands() {
    // BuildMainMenu calls this for each bar, but the handlers belong to the one delegate, so later
    // calls leave them as they are.
    if (!iCommands.isEmpty()) return;
    // Its submenu of sites is the command.
    iCommands.insert(QStringLiteral("ConnectTo:"), [](QAction*) {});
    iCommands.insert(QStringLiteral("NewDocument:"), [this](QAction*) { NewDocument(); });
    iCommands.insert(QStringLiteral("Terminate:"), [this](QAction*) { Terminate(); });
    iCommands.insert(QStringLiteral("SetTransferType:"), [this](QAction* item) { SetTransferType(item); });
    // The service is looked up when the command runs, not when it is installed, so the handler may
    // be installed before the transfer manager exists.
    iCommands.insert(QStringLiteral("ShowTM:"), [this](QAction*) {
        if (iMTM) iMTM->Show(nullptr);
    });
    iCommands.insert(QStringLiteral("ShowHL:"), [this](QAction*) { ShowHL(); });
    iCommands.insert(QStringLiteral("ShowAddrBook:"), [this](QAction*) { ShowAddrBook(); });
}

// Fills an empty bar from the table. The controller may be null: the menus are still built, but
// window commands then have no receiver and the keyboard context menu is left out.
void NMain::BuildMainMenu(QMenuBar* bar, WndController* controller) {
    InstallCommands();
    // The lambdas below are bound to the delegate, which can outlive the window, so they hold this
    // weak pointer and test it before use.
    QPointer<WndController> window(controller);
    for (const Menu& spec : MainMenu()) {
        QMenu* menu = bar->addMenu(Localization::Text(QString::fromLatin1(spec.key)));
        NAppHelpUi::SetTag(menu->menuAction(), spec.tag);
        menu->setToolTipsVisible(true);
        for (const Item& entry : spec.items) {
            if (!entry.key) {
                menu->addSeparator();
                continue;
            }
            QAction* item = menu->addAction(Localization::Text(QString::fromLatin1(entry.key)));
            NAppHelpUi::SetTag(item, entry.tag);
            // The localisation key is kept on the item because its visible text is translated and
            // may be changed afterwards.
            item->setProperty("titleKey", QString::fromLatin1(entry.key));
            item->setCheckable(entry.checkable);
            if (entry.action) item->setShortcut(KeyFor(QString::fromLatin1(entry.action), entry.tag));
            // An item starts disabled because validation refuses everything until the application
            // is ready; its state is worked out when its menu is about to open.
            item->setEnabled(false);
            if (!entry.action) {
                // The transfer-mode menu: one item per mode, tags 1 to 3.
                auto* modes = new QMenu(menu);
                item->setMenu(modes);
                for (auto [tag, key] :
                     {std::pair{1, MLOC("MenuModeAuto")}, std::pair{2, MLOC("MenuModeBinary")},
                      std::pair{3, MLOC("MenuModeText")}}) {
                    QAction* mode = modes->addAction(Localization::Text(QString::fromLatin1(key)));
                    NAppHelpUi::SetTag(mode, tag);
                    mode->setCheckable(true);
                    mode->setProperty("action", QStringLiteral("SetTransferType:"));
                    // The mode's tag is the value to store, so the item itself is handed on as the
                    // argument.
                    connect(mode, &QAction::triggered, this, [this, mode] { PerformCommand(mode); });
                }
                NAppHelpUi::SetTag(modes->menuAction(), 7);
                // No action group makes the modes exclusive, and a click toggles the clicked one
                // by itself. The marks are therefore set afresh at each opening: with a current
                // type of 2, the item tagged 2 is checked and 1 and 3 are cleared.
                connect(modes, &QMenu::aboutToShow, this, [this, modes] {
                    for (QAction* mode : modes->actions()) {
                        mode->setEnabled(validateMenuItem(mode));
                        mode->setChecked(NAppHelpUi::Tag(mode) == NDocument::TransferType());
                    }
                });
                // The submenu's own item carries no command, and the refresh of its parent menu
                // passes over such items, so it has to be enabled here once.
                item->setEnabled(true);
                continue;
            }
            const QString action = QString::fromLatin1(entry.action);
            item->setProperty("action", action);
            // The sites are read each time the submenu opens, so changes in the site manager show
            // up without rebuilding the bar. The handler registered for this command does nothing,
            // but its presence is what lets validation enable the item.
            if (entry.tag == 20 && action == QLatin1String("ConnectTo:")) {
                auto* sites = new QMenu(menu);
                sites->setObjectName(QStringLiteral("ConnectToMenu"));
                item->setMenu(sites);
                connect(sites, &QMenu::aboutToShow, this, [this, sites] { FillConnectTo(sites); });
            }
            connect(item, &QAction::triggered, this, [this, item, window] {
                const QString command = item->property("action").toString();
                // Checked again because a shortcut can fire without the menu having been opened,
                // and the state may have changed since it was last shown.
                if (!validateMenuItem(item)) return;
                // The application's commands run even when the window has gone; a window command
                // is then dropped.
                if (ApplicationCommands().contains(command))
                    PerformCommand(item);
                else if (window)
                    window->PerformCommand(item);
            });
        }
        connect(menu, &QMenu::aboutToShow, this, [this, menu, window] {
            // Separators are skipped, and so are submenu holders without a command. The
            // transfer-mode item thus keeps its enabled state, while Connect To, which has both a
            // submenu and a command, is validated like a plain item.
            for (QAction* item : menu->actions())
                if (!item->isSeparator() && (!item->menu() || !item->property("action").isNull()))
                    item->setEnabled(validateMenuItem(item));
            // Runs after the loop, so what the document sets on the menu's items is not
            // overwritten by the validation.
            if (window && window->Document()) window->Document()->UpdateTraceState(menu);
        });
    }
    // The pane's context menu from the keyboard: a command of the window without a menu item.
    if (controller) {
        // The controller is the parent, so the action is deleted together with the window.
        auto* context = new QAction(Localization::Text(QStringLiteral(MLOC("MenuContext"))), controller);
        context->setObjectName(QStringLiteral("ShowContextMenu"));
        context->setProperty("action", QStringLiteral("ShowContextMenu:"));
        NAppHelpUi::SetTag(context, 1);
        // Sets both keys, unlike the menu items, which take a single one.
        context->setShortcuts(KeysFor(QStringLiteral("ShowContextMenu:"), 1));
        // Adding the action to the controller makes its shortcuts work in that window without a
        // visible item. It is also how validateMenuItem finds the window the action belongs to.
        controller->addAction(context);
        connect(context, &QAction::triggered, this, [this, context, window] {
            if (window && validateMenuItem(context)) window->PerformCommand(context);
        });
    }
    // Both calls search the bar by tag, so they come after all menus have been added.
    CorrectMenuAppName(bar);
    IconsForMenu(bar);
}

// Decides in steps: nothing before start-up is done, then items without a command, then the
// application's commands by whether a handler exists, and last the window's commands by asking the
// document whose window holds the item. An item found in no window is disabled.
bool NMain::validateMenuItem(QAction* item) {
    if (!iReady || !item) return false;
    const QString action = item->property("action").toString();
    // Without a command an item is of use only as the holder of a submenu.
    if (action.isEmpty()) return item->menu() != nullptr;
    // Answered before the search through the windows, which matters for the transfer modes: they
    // sit in a nested submenu, and the search below looks only at the direct items of each top
    // menu.
    if (ApplicationCommands().contains(action)) return iCommands.contains(action);
    // A window command: the window of the item's menu bar decides.
    for (NDocument* doc : iDocuments) {
        WndController* wc = doc->WC();
        // A document can be listed without a controller, and it then has no menu bar to search.
        if (!wc) continue;
        for (QAction* top : wc->menuBar()->actions())
            if (top->menu() && top->menu()->actions().contains(item)) return doc->validateMenuItem(item);
        // The window's own commands: its pane context menu and its keys without a menu item.
        if ((wc->CtxMenu() && wc->CtxMenu()->actions().contains(item)) || wc->actions().contains(item))
            return doc->validateMenuItem(item);
    }
    return false;
}

// Does not validate; a caller that needs the check makes it first, as the menu items do. The
// handler receives the item, so one command can act on different tags.
bool NMain::PerformCommand(QAction* item) {
    const auto it = iCommands.constFind(item->property("action").toString());
    if (it == iCommands.constEnd()) return false;
    it.value()(item);
    return true;
}

// Stores the tag of the chosen item, 1 to 3, as the setting; the check marks follow at the next
// opening of the submenu.
void NMain::SetTransferType(QAction* item) {
    UserDefaults::Standard().SetValue(QStringLiteral("transferType"), NAppHelpUi::Tag(item));
}

void NMain::CorrectMenuAppName(QMenuBar* bar) {
    const QString name = NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleName")).toString();
    for (QAction* top : bar->actions()) {
        const int tag = NAppHelpUi::Tag(top);
        // The application menu shows the program's name in place of the title looked up from the
        // table.
        if (tag == 9) top->setText(name);
        // The placeholder is replaced in the Help menu and the application menu alone; a title in
        // another menu that contained it would show it as it stands.
        if ((tag != 7 && tag != 9) || !top->menu()) continue;
        // Works on the translated text, so a translation may place "#AppName" anywhere in a title.
        // A second run finds no placeholder left and changes nothing.
        for (QAction* item : top->menu()->actions())
            if (item->text().contains(QLatin1String("#AppName")))
                item->setText(item->text().replace(QLatin1String("#AppName"), name));
    }
}

void NMain::IconsForMenu(QMenuBar* bar) {
    // Pairs the tags of the Go menu with icon names of the desktop theme. Tag 9, the "GoToApp:"
    // item, has no entry and so gets no icon here. These tags have other meanings in other menus,
    // which is why the search is limited to this one.
    static const std::pair<int, const char*> kGoIcons[] = {{2, "computer"},
                                                           {3, "user-home"},
                                                           {4, "folder"},
                                                           {5, "folder-pictures"},
                                                           {6, "folder-documents"},
                                                           {7, "user-desktop"},
                                                           {10, "folder-download"},
                                                           {8, "go-jump"},
                                                           {100, "go-previous"},
                                                           {101, "go-next"},
                                                           {1, "go-up"}};
    QAction* go = nullptr;
    for (QAction* top : bar->actions())
        if (NAppHelpUi::Tag(top) == 4) go = top;
    // A bar without the Go menu is left unchanged.
    if (!go || !go->menu()) return;
    for (QAction* item : go->menu()->actions())
        for (const auto& [tag, icon] : kGoIcons)
            if (NAppHelpUi::Tag(item) == tag && !item->isSeparator())
                item->setIcon(NAppHelpUi::ThemeIcon(QString::fromLatin1(icon), QStyle::SP_DirIcon));
}

void NMain::FillConnectTo(QMenu* menu) {
    // The submenu is filled at each opening, so the previous rows must go first or the sites would
    // be listed twice.
    menu->clear();
    NNewAddrBook* book = iAddrBook.get();
    if (book)
        book->AddSitesToMenu(menu, [this](QAction*, const QUrl& uri) {
            // Fetched again when a site is chosen, since the site manager may have gone after the
            // menu was filled.
            NNewAddrBook* sites = iAddrBook.get();
            if (!sites) return;
            // The row carries just the address of its entry, and the record is looked up at the
            // moment of choice, so it reflects edits made since the menu opened.
            const CServerInfo record = sites->CServerInfoOfOryginal(sites->GetEntryForObjectURL(uri));
            // A record without a server address opens nothing. Otherwise its remote path is passed
            // as a folder, so it is not split into parent and file name, and a window that can
            // take the connection is preferred to a new tab or window.
            if (!record.iAddr.IsEmpty())
                MakeConnection(&record, record.iRemote.Value(), true, false, nullptr);
        });
    // Covers both a missing site manager and one that added no rows; the disabled line tells the
    // user why there is nothing to choose.
    if (menu->isEmpty())
        menu->addAction(Localization::Text(QStringLiteral(MLOC("ABNoSites"))))->setEnabled(false);
}

void NMain::ShowHL() {
    // Does nothing while the history log does not exist.
    if (iHistoryLog) iHistoryLog->Show(true);
}

QMenu* NMain::FavoritesMenuFor(bool left) {
    // Made without a parent, so a menu that is returned belongs to the caller, who has to delete
    // it.
    auto* menu = new QMenu();
    menu->setTitle(left ? QStringLiteral("FVL") : QStringLiteral("FVR"));
    if (NPrefs::Shared() && NPrefs::Shared()->TlmxFavor())
        NFavorites::GetLocalFavorList(menu);
    // The sidebar's favourites and devices join these once the sidebar keeps its items.
    if (menu->isEmpty()) {
        // An empty menu is deleted here, so the caller has to test for null and has nothing to
        // free in that case.
        delete menu;
        return nullptr;
    }
    return menu;
}
