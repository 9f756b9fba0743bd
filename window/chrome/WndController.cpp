/*
 * Builds a window with two tabbed panes and three drawers around one document, and runs it from
 * construction to closing. The constructor makes the widgets, fills the strips with new or stored
 * tabs and then starts the document, each step relying on the one before. Settings live in the
 * user defaults under keys that contain the window's number; drawer bits and sizes are kept in
 * members and written back by SaveWindowSettings. A menu action carries a command name and a tag,
 * which PerformCommand either handles itself or passes to the document. Closing stores the tabs,
 * detaches panes and document, and deletes the window later.
 */
#include "window/chrome/WndController.h"

#include "sites/NNewAddrBook.h"

#include "app/NMain.h"
#include "app/NStatusIcon.h"
#include "common/base/NAppHelp.h"
#include "common/util/NAppHelpUi.h"
#include "common/widgets/NMenuButton.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CServerInfo.h"
#include "panes/PaneSeam.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/dialogs/NFavorButton.h"
#include "transfers/NMTM.h"
#include "transfers/window/NMTMRowsModel.h"
#include "viewers/NSTextViewWrapper.h"
#include "window/chrome/NBrowserTab.h"
#include "window/chrome/NMainSplitView.h"
#include "window/chrome/NTabs.h"
#include "window/document/NDocument.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

UserDefaults& Defaults() {
    return UserDefaults::Standard();
}

// Puts the number in place of %1, so "TabL%1" and 2 give "TabL2".
QString Key(const char* format, int number) {
    return QString::fromLatin1(format).arg(number);
}

QString FrameKey(int number) {
    return QStringLiteral("NSWindow Frame MRLUWindow%1").arg(number);
}

// A drawer's stand-in content until its own view exists.
QWidget* DrawerPlaceholder(const QString& name, const QString& text) {
    auto* frame = new QFrame;
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(frame);
    auto* label = new QLabel(text, frame);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
    frame->hide();
    return frame;
}

} // namespace

// The order matters: BuildWindow creates the widgets that awakeFromNib wires up and fills with
// tabs, and windowDidLoad hands the filled strips to their views. The document learns of the
// window first, and theme changes are asked for last, when ThemeHasChanged finds its widgets in
// place.
WndController::WndController(NDocument* document) : QMainWindow(nullptr), iDocument(document) {
    // Qt must not delete the window on close: windowWillClose asks for the deletion itself with
    // deleteLater.
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (iDocument) iDocument->SetWC(this);
    BuildWindow();
    awakeFromNib();
    windowDidLoad();
    NAppHelpUi::RegisterThemeObserver(this, NAppHelpUi::ThemeRank::WindowController);
}

WndController::~WndController() {
    NAppHelpUi::UnregisterThemeObserver(this);
    // Signals sent while the widget's own destruction runs must not find this window through the
    // document: by then it is no longer a WndController.
    if (iDocument && iDocument->WC() == this) iDocument->SetWC(nullptr);
    // The base class deletes the child widgets only after this body has run. The strips give up
    // their views, window, menu and partner here, so that they do not reach for them during that
    // time.
    if (iLTab) iLTab->SetSide(1, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (iRTab) iRTab->SetSide(2, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The window's parts, as the window's design lays them out.
void WndController::BuildWindow() {
    setObjectName(QStringLiteral("MainWindowFerrun"));
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Two splitters are nested: the column stacks the drawer row above the transfer drawer, and
    // the row holds sidebar, panes and preview side by side. Neither lets a part be dragged down
    // to nothing, so dragging a divider cannot close a drawer.
    iDrawerColumn = new QSplitter(Qt::Vertical, content);
    iDrawerColumn->setObjectName(QStringLiteral("DrawerColumn"));
    iDrawerColumn->setChildrenCollapsible(false);
    iDrawerRow = new QSplitter(Qt::Horizontal, iDrawerColumn);
    iDrawerRow->setObjectName(QStringLiteral("DrawerRow"));
    iDrawerRow->setChildrenCollapsible(false);

    iABDrawerView = DrawerPlaceholder(QStringLiteral("SidebarDrawer"),
                                      Localization::Text(QStringLiteral(MLOC("SBDrawerEmpty"))));
    iABDrawerView->setMinimumWidth(150);
    iSplitView = new NMainSplitView(iDrawerRow);
    iPVView = DrawerPlaceholder(QStringLiteral("PreviewDrawer"),
                                Localization::Text(QStringLiteral(MLOC("PVNoSelection"))));
    iPVView->setMinimumWidth(180);
    // The order of these calls fixes the indexes: 0 sidebar, 1 panes, 2 preview. The stretch
    // factor below and the splitterMoved handler rely on them.
    iDrawerRow->addWidget(iABDrawerView);
    iDrawerRow->addWidget(iSplitView);
    iDrawerRow->addWidget(iPVView);
    iDrawerRow->setStretchFactor(1, 1);

    // The bottom drawer: the transfers, and beside them the transcript of the active remote pane.
    // The queue's own list when the queue runs; the stand-in only where there is none.
    QWidget* transfers = NMTM::Shared()
                             ? static_cast<QWidget*>(NMTMRowsModel::MakeView(NMTM::Shared(), nullptr))
                             : DrawerPlaceholder(QStringLiteral("TransferList"),
                                                 Localization::Text(QStringLiteral(MLOC("TMEmpty"))));
    // DrawerPlaceholder returns its frame explicitly hidden, and Qt keeps such a child hidden when
    // its parent is shown. Without this call the opened drawer would lack its text.
    transfers->show();
    iTextView1_ = new NSTextViewWrapper;
    iTextView1_->setObjectName(QStringLiteral("TranscriptView"));
    auto* bottom = new QSplitter(Qt::Horizontal);
    bottom->setObjectName(QStringLiteral("TransferDrawer"));
    bottom->addWidget(transfers);
    bottom->addWidget(iTextView1_);
    // The transfers' columns need the larger part; the transcript wraps its lines.
    bottom->setStretchFactor(0, 3);
    bottom->setStretchFactor(1, 2);
    bottom->hide();
    iMTMDrawerView = bottom;
    iMTMDrawerView->setMinimumHeight(100);
    iDrawerColumn->addWidget(iDrawerRow);
    iDrawerColumn->addWidget(iMTMDrawerView);
    iDrawerColumn->setStretchFactor(0, 1);
    layout->addWidget(iDrawerColumn);

    // The first subview is side 2, the second side 1.
    iRightView = new NBrowserTab(iSplitView);
    iRightView->setObjectName(QStringLiteral("RightView"));
    iLeftView = new NBrowserTab(iSplitView);
    iLeftView->setObjectName(QStringLiteral("LeftView"));
    // iRightView goes in first and so takes index 0, the left end of a horizontal splitter in a
    // left-to-right layout. This is why awakeFromNib reads the left width from iRightView.
    iSplitView->addWidget(iRightView);
    iSplitView->addWidget(iLeftView);
    for (QWidget* side : {static_cast<QWidget*>(iRightView), static_cast<QWidget*>(iLeftView)})
        side->setMinimumWidth(210);
    iLTab = iLeftView->Strip();
    iRTab = iRightView->Strip();
    iLTabView = iLeftView->TabView();
    iRTabView = iRightView->TabView();
    iLTabNavView = iLeftView->NavView();
    iRTabNavView = iRightView->NavView();
    iLStatus = iLeftView->Status();
    iRStatus = iRightView->Status();

    iCtxMenu = new QMenu(this);
    iCtxMenu->setObjectName(QStringLiteral("PaneContextMenu"));
    BuildContextMenu();
    iTabMenu = new QMenu(this);
    QAction* computer = iTabMenu->addAction(Localization::Text(QStringLiteral(MLOC("TabMenuComputer"))));
    NAppHelpUi::SetTag(computer, 1);
    QAction* here = iTabMenu->addAction(Localization::Text(QStringLiteral(MLOC("TabMenuHere"))));
    NAppHelpUi::SetTag(here, 3);
    for (QAction* item : {computer, here})
        connect(item, &QAction::triggered, this, [this, item] {
            if (NTabs* tabs = qobject_cast<NTabs*>(iTabMenu->property("bar").value<QObject*>()))
                tabs->TabMenuAction(NAppHelpUi::Tag(item));
        });
    iLTab->SetTabMenu(iTabMenu);
    iRTab->SetTabMenu(iTabMenu);
    connect(iTabMenu, &QMenu::aboutToShow, this, [this] {
        // The bar under the pointer owns the menu's actions for this showing.
        QWidget* under = QApplication::widgetAt(QCursor::pos());
        // The pointer may be over a child of the strip, so the parents are searched too. Anything
        // outside the right strip counts as the left one.
        NTabs* bar = iLTab;
        for (QWidget* w = under; w; w = w->parentWidget())
            if (w == iRTab) bar = iRTab;
        iTabMenu->setProperty("bar", QVariant::fromValue<QObject*>(bar));
    });

    setCentralWidget(content);
    resize(1000, 640);
    connect(iSplitView, &QSplitter::splitterMoved, this, [this] { splitViewDidResizeSubviews(); });
    connect(iDrawerRow, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = iDrawerRow->sizes();
        // A hidden drawer has size 0 in the list. Ignoring it keeps the last open width: a sidebar
        // of 220 that is closed leaves iABWidth at 220 for SaveWindowSettings to store.
        if (iABDrawerView->isVisible() && sizes[0] > 0) iABWidth = sizes[0];
        if (iPVView->isVisible() && sizes[2] > 0) iPVWidth = sizes[2];
    });
    connect(iDrawerColumn, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = iDrawerColumn->sizes();
        if (iMTMDrawerView->isVisible() && sizes[1] > 0) iMTMHeight = sizes[1];
    });
    if (NMain* main = NMain::Shared()) main->BuildMainMenu(menuBar(), this);
    // The filter sits on the application, so it also sees keys sent to the child widgets of this
    // and other windows; eventFilter picks out its own.
    qApp->installEventFilter(this);
}

void WndController::awakeFromNib() {
    NAppHelpUi::SetTintColorForButtonsAtView(iLTabNavView);
    NAppHelpUi::SetTintColorForButtonsAtView(iRTabNavView);
    iWndDrawerState_ = 0;
    iCollapsedView = nullptr;
    iLastSplitViewLeftWidth_ = iRightView->width() < 180 ? 350 : iRightView->width();
    iSplitAnimate_ = false;

    NMain* main = NMain::Shared();
    // The number goes into the window's settings keys, so it must be set before the defaults are
    // read below. Without the application object it is 0.
    iWindowNumber_ = main ? main->WhatsMyNumber() : 0;
    SetColors();

    // Each strip gets its side, views, window, context menu and the other strip before tabs are
    // added, since a restored remote tab passes the strip's window to its delayed connect.
    iLTab->SetSide(1, iLTabView, iLTabNavView, this, iCtxMenu, iRTab);
    iRTab->SetSide(2, iRTabView, iRTabNavView, this, iCtxMenu, iLTab);

    const int n = iWindowNumber_;
    UserDefaults& defaults = Defaults();
    // A window the user asked for starts fresh: one tab in each strip on the same folder, with
    // stored drawers, tabs and frame left unread.
    if (main && main->iUserNewDocument()) {
        QString folder = NAppHelp::RealDirectory(0x63757372) /* 'cusr': home */;
        const QList<NDocument*> docs = main->Documents();
        for (NDocument* doc : docs) {
            if (doc == iDocument) continue;
            NFileBrowser* pane = doc->SelectedBrowser();
            // Only the first other document is looked at. If its selected pane shows local files,
            // both new tabs open in that pane's folder; for a remote or batch pane the home folder
            // stays.
            if (PaneSeam::Type(pane) == PaneSeam::kLocal) folder = PaneSeam::CurrentPath(pane);
            break;
        }
        iLTab->AddTab(NAppHelp::ComputerName(), true, folder);
        iRTab->AddTab(NAppHelp::ComputerName(), true, folder);
        iLastSplitViewLeftWidth_ = 350;
    } else {
        // The width is taken before the drawer is toggled, so it is in place when the drawer
        // opens. It must exceed the 180 minimum: 240 is taken, while 180 or 0 leaves iPVWidth as
        // it is. The sidebar follows the same rule with 150.
        const qint64 pvWidth = defaults.Integer(Key("PVDrawerWidth%1", n));
        if (pvWidth > 180) iPVWidth = int(pvWidth);
        if (defaults.Bool(Key("PVDrawer%1", n))) ToggleDrawer(kPreviewDrawer, false);
        const qint64 abWidth = defaults.Integer(Key("ABDrawerWidth%1", n));
        if (abWidth > 150) iABWidth = int(abWidth);
        if (defaults.Bool(Key("ABDrawer%1", n))) ToggleDrawer(kSidebarDrawer, false);
        const qint64 mtmHeight = defaults.Integer(Key("MTMDrawerHeight%1", n));
        if (mtmHeight > 0) iMTMHeight = int(mtmHeight);
        if (defaults.Bool(Key("MTMDrawer%1", n))) ToggleDrawer(kTransferDrawer, false);

        const QString folder = iDocument ? iDocument->iReadFromUrlPath() : QString();
        // Three sources are tried in turn. An untitled document gets the lists that
        // windowWillClose stored from the window closed last, a document read from an existing
        // folder uses that path, and otherwise the numbered lists are loaded. If nothing is stored
        // under a folder's path, LoadTabsFromPrefs opens one tab on the folder in each strip.
        if (main && main->iOpeningUntitledDoc()) {
            iRTab->LoadTabsFromPrefs(QStringLiteral("LastWindowTempR"));
            iLTab->LoadTabsFromPrefs(QStringLiteral("LastWindowTemp"));
        } else if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            iRTab->LoadTabsFromPrefs(folder);
            iLTab->LoadTabsFromPrefs(folder);
        } else {
            iRTab->LoadTabsFromPrefs(Key("TabR%1", n));
            iLTab->LoadTabsFromPrefs(Key("TabL%1", n));
        }
        // The flag is for one window only; left set, the next window would load the LastWindowTemp
        // lists too.
        if (main) main->setIOpeningUntitledDoc(false);

        // The window's frame and divider, as the window restores them when it comes to the front.
        const QByteArray frame = SavedFrame(n);
        if (!frame.isEmpty())
            restoreGeometry(frame);
        else
            iFirstFrame = true;
        // The divider comes after the geometry, because restoring the geometry changes the width
        // that the divider splits.
        SetSplitFromPrefs(n);
    }
    ObserveDefaults();
}

void WndController::windowDidLoad() {
    NMain::SetBackgroundNoticeShown(false);
    iNotifyFade.setSingleShot(true);
    connect(&iNotifyFade, &QTimer::timeout, this, [this] { StartFadeOut(iNotifyView); });
    // Once per run, by the first window that opens while existing files are replaced unasked.
    static bool overwriteWarningScheduled = false;
    if (!overwriteWarningScheduled && !Defaults().Bool(QStringLiteral("warnExisting"))) {
        // The flag is set when the warning is scheduled, so a second window opened within the 500
        // ms does not schedule another.
        overwriteWarningScheduled = true;
        QPointer<WndController> warned(this);
        QTimer::singleShot(500, this, [warned] {
            if (warned) warned->ShowOverwriteWarning();
        });
    }
    NMain* main = NMain::Shared();
    // A default size is set only where no frame was restored: for a window the user asked for, and
    // when SavedFrame came back empty.
    if ((main && main->iUserNewDocument()) || iFirstFrame) SetDefNewWindowSize();
    iCtrlsNeedCorrection = true;
    iLeftView->SetTab(iLTab);
    iRightView->SetTab(iRTab);
    // The document starts once both views have their strips, and before SetWindowTitle, which asks
    // it for its two panes.
    if (iDocument) iDocument->Initialize();
    SetWindowTitle();
    QPointer<WndController> self(this);
    QTimer::singleShot(100, this, [self] {
        if (self) self->SizeToFit();
    });
    ScheduleMenuValidation();
}

QByteArray WndController::SavedFrame(int number) const {
    return Defaults().Data(FrameKey(number));
}

// --- Panes and title ------------------------------------------------------------------------------------

void WndController::SetActiveBrowser(NBrowserView* tab, int side) {
    if (!tab) return;
    if (iDocument) {
        // Side 1 sets the document's left pane and side 2 the right one; another value leaves
        // both. The title is made again afterwards because it is read from those panes.
        if (side == 1)
            iDocument->SetLeftBrowser(PaneSeam::CurrentBrowser(tab));
        else if (side == 2)
            iDocument->SetRightBrowser(PaneSeam::CurrentBrowser(tab));
    }
    SetWindowTitle();
    if (iDocument) iDocument->WindowDidBecomeKey();
}

void WndController::GetActiveBrowserL(QWidget** left, QWidget** right) const {
    if (left) *left = iDocument ? PaneSeam::Outline(iDocument->LeftBrowser()) : nullptr;
    if (right) *right = iDocument ? PaneSeam::Outline(iDocument->RightBrowser()) : nullptr;
}

QString WndController::ProtocolLabel(int protocol) {
    // The title names what the pane speaks: a WebDAV or S3 site is no FTP site.
    switch (protocol) {
    // Numbers without a case, 0 among them, read as FTP, and 4 and 10 share one label.
    // StoreTabsToPrefsAs tests for the same 13 before it keeps the "GDrive" value.
    case 1:
        return QStringLiteral("SFTP");
    case 4:
    case 10:
        return QStringLiteral("WebDAV");
    case 11:
        return QStringLiteral("S3");
    case 12:
        return QStringLiteral("YouTube");
    case 13:
        return QStringLiteral("Google Drive");
    case 14:
        return QStringLiteral("Dropbox");
    default:
        return QStringLiteral("FTP");
    }
}

void WndController::SetWindowTitle() {
    if (!iDocument) return;
    NFileBrowser* panes[2] = {iDocument->LeftBrowser(), iDocument->RightBrowser()};
    QString names[2];
    QString label;
    int remote = 0;
    for (int i = 0; i < 2; ++i) {
        // Local and batch panes are passed over. A remote pane counts even without connection
        // info, so two such panes still get the two-part title.
        if (PaneSeam::Type(panes[i]) != PaneSeam::kRemote) continue;
        ++remote;
        const CServerInfo* site = PaneSeam::ConnectInfo(panes[i]);
        if (!site) continue;
        names[i] = site->iName.Value();
        if (!names[i].isEmpty()) label = ProtocolLabel(site->iProtocol);
    }
    const bool leftRemote = PaneSeam::Type(panes[0]) == PaneSeam::kRemote;
    const bool rightRemote = PaneSeam::Type(panes[1]) == PaneSeam::kRemote;
    // names[1] is the right pane and comes first, as iRightView does in the splitter: left "Alpha"
    // and right "Beta" give "Beta | Alpha". Both values go into one arg call, so a "%1" or "%2"
    // inside a site's name is not replaced in turn.
    QString title;
    if (leftRemote && rightRemote)
        title = QStringLiteral("%1 | %2").arg(names[1], names[0]);
    else if (remote == 1)
        title = QStringLiteral("%1: %2").arg(label, names[0].isEmpty() ? names[1] : names[0]);
    else
        title = QStringLiteral("%1 (%2)")
                    .arg(Localization::Text(QStringLiteral(MLOC("MainTitle"))))
                    .arg(iDocument->Session());
    // Where the desktop has no tray the status item's percentage shows here.
    if (NMain* main = NMain::Shared())
        if (NStatusIcon* item = main->iSI(); item && !item->HasTray()) title += item->TitleProgress();
    setWindowTitle(title);
}

void WndController::RefreshTabs() {
    iLTab->RefreshTabs();
    iRTab->RefreshTabs();
}

bool WndController::AreThereAnyRemoteBrowsers() const {
    return iLTab->AreThereAnyRemoteBrowsers() || iRTab->AreThereAnyRemoteBrowsers();
}

void WndController::CloseTab() {
    NFileBrowser* pane = iDocument ? iDocument->SelectedBrowser() : nullptr;
    NTabs* tabs = PaneSeam::Tabs(pane);
    if (!tabs) tabs = iLTab;
    tabs->RemoveTab();
}

// --- Settings ------------------------------------------------------------------------------------------

void WndController::SaveWindowSettings(int n, bool remove) {
    // n need not be iWindowNumber_: the last window to close saves under 1. The flag tells
    // windowWillClose that the settings were dealt with, so that closing neither writes nor
    // removes them again. With remove set, this method only deletes keys.
    iSettingsSaved_ = true;
    if (iDocument) iDocument->SaveWindowSettings(n, remove);
    UserDefaults& defaults = Defaults();
    if (remove) {
        for (const char* format : {"MRLUWindow%1Lock", "PVDrawer%1", "PVDrawerWidth%1", "ABDrawer%1",
                                   "ABDrawerWidth%1", "MTMDrawer%1", "MTMDrawerHeight%1", "MRLUWindow%1Key",
                                   "TabL%1", "TabR%1", "SideBarWidth%1", "SideBarWidthLast%1"})
            defaults.Remove(Key(format, n));
        defaults.Remove(FrameKey(n));
        return;
    }
    // Locked-window groups come with the locked windows: every window is its own, unlocked.
    defaults.SetValue(Key("MRLUWindow%1TabId", n), 0);
    defaults.SetValue(Key("MRLUWindow%1Lock", n), false);
    // iWndDrawerState_ packs the drawers into bits, and each key gets its own as a bool: with only
    // the preview open, PVDrawer is true and the other two are false.
    defaults.SetValue(Key("PVDrawer%1", n), bool(iWndDrawerState_ & kPreviewDrawer));
    defaults.SetValue(Key("PVDrawerWidth%1", n), iPVWidth);
    defaults.SetValue(Key("ABDrawer%1", n), bool(iWndDrawerState_ & kSidebarDrawer));
    defaults.SetValue(Key("ABDrawerWidth%1", n), iABWidth);
    defaults.SetValue(Key("MTMDrawer%1", n), bool(iWndDrawerState_ & kTransferDrawer));
    defaults.SetValue(Key("MTMDrawerHeight%1", n), iMTMHeight);
    defaults.SetValue(Key("MRLUWindow%1Key", n), isActiveWindow());
    // A collapsed right side is stored as 0. The last width is kept apart in SideBarWidthLast, so
    // it is not lost with the collapse.
    defaults.SetValue(Key("SideBarWidth%1", n), CollapsedSide() == kRightCollapsed ? 0 : DividerPosition());
    defaults.SetValue(Key("SideBarWidthLast%1", n), int(iLastSplitViewLeftWidth_));
    // A strip without tabs leaves the list already stored under its key untouched.
    iLTab->StoreTabsToPrefsAs(Key("TabL%1", n));
    iRTab->StoreTabsToPrefsAs(Key("TabR%1", n));
    defaults.SetValue(FrameKey(n), saveGeometry());
}

// --- Appearance ---------------------------------------------------------------------------------------

void WndController::SetColors() {
    const bool dark = NAppHelpUi::DarkModeQuick();
    const QColor strip =
        dark ? QColor::fromRgbF(0.16f, 0.19f, 0.23f) : QColor::fromRgbF(0.886f, 0.949f, 0.973f);
    // Only the roles set here are the widgets' own; the rest follows the appearance.
    for (QLabel* status : {iLStatus, iRStatus}) {
        QPalette pal;
        pal.setColor(QPalette::Window, strip);
        pal.setColor(QPalette::WindowText, dark ? QColor(210, 215, 222) : QColor(40, 50, 60));
        status->setPalette(pal);
    }
    QPalette pal;
    pal.setColor(QPalette::Window,
                 dark ? QColor::fromRgbF(0.18f, 0.2f, 0.22f) : QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    iABDrawerView->setPalette(pal);
    // The preview drawer has the window's own colour.
    iPVView->setPalette(QPalette());
}

void WndController::ThemeHasChanged(bool dark) {
    // SetColors asks for the appearance itself, so dark goes on to the strips only. The button
    // tints were applied in awakeFromNib and have to be renewed for the new appearance.
    SetColors();
    iSplitView->update();
    iLTab->ThemeHasChanged(dark);
    iRTab->ThemeHasChanged(dark);
    NAppHelpUi::SetTintColorForButtonsAtView(iLTabNavView);
    NAppHelpUi::SetTintColorForButtonsAtView(iRTabNavView);
}

void WndController::ObserveDefaults() {
    UserDefaults& defaults = Defaults();
    for (const char* key : {"brwsCollLines", "brwsRowLines"})
        defaults.Observe(QString::fromLatin1(key), this, [this] { ApplyGridStyle(); });
    defaults.Observe(QStringLiteral("brwsAlternateRows"), this, [this] {
        const bool alternate = Defaults().Bool(QStringLiteral("brwsAlternateRows"));
        for (NTabs* tabs : {iLTab, iRTab})
            for (NFileBrowser* pane : tabs->Browsers())
                PaneSeam::SetAlternatingRows(pane, alternate);
    });
}

void WndController::ApplyGridStyle() {
    const int mask = (Defaults().Bool(QStringLiteral("brwsCollLines")) ? 1 : 0) +
                     (Defaults().Bool(QStringLiteral("brwsRowLines")) ? 2 : 0);
    for (NTabs* tabs : {iLTab, iRTab})
        for (NFileBrowser* pane : tabs->Browsers())
            PaneSeam::SetGridStyle(pane, mask);
}

// --- Closing ----------------------------------------------------------------------------------------------

bool WndController::windowShouldClose() {
    return !iDocument || iDocument->WindowShouldClose(false);
}

void WndController::closeEvent(QCloseEvent* event) {
    // windowWillClose has already run, so a further close request is accepted without storing the
    // tabs and releasing the panes again.
    if (iClosed) {
        event->accept();
        return;
    }
    if (!windowShouldClose()) {
        event->ignore();
        return;
    }
    windowWillClose();
    event->accept();
}

void WndController::windowWillClose() {
    // The site manager shown in one of its tabs leaves with its tab's title given back.
    if (NNewAddrBook* book = NNewAddrBook::Shared(); book && (iLTab->IsABOpenInTabs() || iRTab->IsABOpenInTabs()))
        book->Close(false);
    // These lists are written whatever happens to the numbered ones below; the next untitled
    // document loads them.
    iLTab->StoreTabsToPrefsAs(QStringLiteral("LastWindowTemp"));
    iRTab->StoreTabsToPrefsAs(QStringLiteral("LastWindowTempR"));
    NMain* main = NMain::Shared();
    if (!iSettingsSaved_) {
        // The last window is kept under number 1, while any other window removes its own settings.
        // The count is read before WindowWillClose and DocumentClosed tell the application about
        // this window.
        if (main && main->NumberOfMainWindows() == 1)
            SaveWindowSettings(1);
        else
            SaveWindowSettings(iWindowNumber_, true);
    }
    if (main) main->WindowWillClose();
    for (NTabs* tabs : {iLTab, iRTab})
        for (NFileBrowser* pane : tabs->Browsers()) {
            // Background work is stopped while the panes still exist. Clearing the client's
            // handler keeps a connection that outlives the window from calling back into it.
            PaneSeam::ReleaseTimersAndThreads(pane);
            PaneSeam::StopLocalCopier(pane);
            if (CFtpClient* client = PaneSeam::Client(pane)) client->SetCocoaHandler(nullptr, nullptr);
        }
    iClosed = true;
    QPointer<NDocument> document = iDocument;
    // The document drops the window before it is reported closed, and the destructor then finds
    // that WC() is no longer this window. DocumentClosed comes last with a pointer checked again,
    // in case the document has gone by then.
    if (document) document->SetWC(nullptr);
    // This runs inside closeEvent, so the object has to live until the event is done; deleteLater
    // leaves the deletion to the event loop.
    deleteLater();
    if (main && document) main->DocumentClosed(document);
}

void WndController::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && iDocument) {
        if (isMinimized()) {
            iDocument->SetUpdateMiniTitle(true);
        } else {
            iDocument->SetUpdateMiniTitle(false);
        }
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        if (NMain* main = NMain::Shared(); main && iDocument) main->DocumentActivated(iDocument);
        if (iDocument) iDocument->WindowDidBecomeKey();
    }
}

bool WndController::event(QEvent* event) {
    if (event->type() == QEvent::Resize && iDocument) iDocument->WindowDidResize();
    // A key of a menu item is judged as the item is when its menu opens: on the state of this
    // very moment, not on the last scheduled validation.
    if (event->type() == QEvent::ShortcutOverride) ValidateMenus();
    return QMainWindow::event(event);
}

bool WndController::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends ShortcutOverride before it matches a key to a shortcut, and a disabled action's
    // shortcut does not fire, so the states must be current by now. The type test comes before the
    // static_cast because objects that are not widgets pass through an application filter too.
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()) {
        // Once per key: the event goes to the focus widget first, then up to its parents.
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        // With a focus widget only its own copy of the event counts; without one, the window's
        // does. Keys of other windows fail the window() test, and the filter does not consume the
        // event.
        if (widget->window() == this && (focus ? widget == focus : widget == this)) ValidateMenus();
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Menus
// ---------------------------------------------------------------------------------------------------

void WndController::ScheduleMenuValidation() {
    // Requests made before the event loop turns share one run. The flag is cleared before
    // ValidateMenus, so a request made during validation starts a new one.
    if (iMenuValidationPending) return;
    iMenuValidationPending = true;
    QPointer<WndController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->iMenuValidationPending = false;
        self->ValidateMenus();
    });
}

void WndController::ValidateMenus() {
    NMain* main = NMain::Shared();
    if (!main) return;
    for (QAction* top : menuBar()->actions()) {
        QMenu* menu = top->menu();
        if (!menu) continue;
        for (QAction* item : menu->actions()) {
            if (item->isSeparator()) continue;
            item->setEnabled(main->validateMenuItem(item));
        }
        if (iDocument) {
            iDocument->UpdateTraceState(menu);
        }
    }
}

void WndController::BuildContextMenu() {
    // The pane's commands on the rows the menu was opened on; Copy there has tag 18.
    struct Entry {
        const char* key;
        const char* action;
        // Tags tell apart items with the same action: CopyCommand: runs with 21 or 22, which
        // ConfirmCopy receives, and copy: with 18 makes PerformPaneCommand call CopyItems(true).
        int tag;
    };
    const Entry entries[] = {{MLOC("MenuDownload"), "UploadDownload:", 1},
                             {MLOC("MenuCopyD"), "CopyCommand:", 21},
                             {MLOC("MenuMove"), "CopyCommand:", 22},
                             {nullptr, nullptr, 0},
                             {MLOC("MenuCut"), "cut:", 5},
                             {MLOC("MenuCopy"), "copy:", 18},
                             {MLOC("MenuPaste"), "paste:", 7},
                             {nullptr, nullptr, 0},
                             {MLOC("MenuRename"), "RenameItem:", 2},
                             {MLOC("MenuDuplicate"), "MakeDuplicate:", 3},
                             {MLOC("NewFolder1"), "NewFolder:", 17},
                             {MLOC("MenuDelete"), "DeleteItem:", 4},
                             {nullptr, nullptr, 0},
                             {MLOC("MenuRefresh"), "Refresh:", 11}};
    for (const Entry& entry : entries) {
        if (!entry.key) {
            iCtxMenu->addSeparator();
            continue;
        }
        QAction* item = iCtxMenu->addAction(Localization::Text(QString::fromLatin1(entry.key)));
        item->setProperty("action", QString::fromLatin1(entry.action));
        item->setProperty("titleKey", QString::fromLatin1(entry.key));
        NAppHelpUi::SetTag(item, entry.tag);
        // The item is validated again on the click, since the panes can change while the menu is
        // open.
        connect(item, &QAction::triggered, this, [this, item] {
            if (iDocument && iDocument->validateMenuItem(item)) PerformCommand(item);
        });
    }
    connect(iCtxMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* item : iCtxMenu->actions())
            if (!item->isSeparator()) item->setEnabled(iDocument && iDocument->validateMenuItem(item));
    });
}

bool WndController::HasCommand(const QString& action) const {
    // The list has to match the names that PerformCommand and PerformPaneCommand handle, so a new
    // command goes into both places. It says only that a name is known, not that the command
    // applies now.
    static const QStringList kCommands = {
        QStringLiteral("CloseTab"),        QStringLiteral("ChangeTab:"),
        QStringLiteral("ToggleDrawer:"),   QStringLiteral("ChangeTwoOneBrowser:"),
        QStringLiteral("performClose:"),   QStringLiteral("QuickConnect:"),
        QStringLiteral("DisconnectFtp:"),  QStringLiteral("StopFtp:"),
        QStringLiteral("Refresh:"),        QStringLiteral("GoToFolder:"),
        QStringLiteral("RenameItem:"),     QStringLiteral("NewFolder:"),
        QStringLiteral("DeleteItem:"),     QStringLiteral("ShowTrace:"),
        QStringLiteral("UploadDownload:"), QStringLiteral("CopyCommand:"),
        QStringLiteral("MakeAlias:"),      QStringLiteral("UploadItems:"),
        QStringLiteral("UpDownCopy:"),     QStringLiteral("NewTab:"),
        QStringLiteral("MakeDuplicate:"),  QStringLiteral("cut:"),
        QStringLiteral("copy:"),           QStringLiteral("paste:"),
        QStringLiteral("ShowContextMenu:"),
        QStringLiteral("selectAll:")};
    return kCommands.contains(action);
}

bool WndController::PerformCommand(QAction* item) {
    const QString action = item->property("action").toString();
    const int tag = NAppHelpUi::Tag(item);
    if (action == QLatin1String("CloseTab")) {
        CloseTab();
    } else if (action == QLatin1String("ChangeTab:")) {
        NFileBrowser* pane = iDocument ? iDocument->SelectedBrowser() : nullptr;
        NTabs* tabs = PaneSeam::Tabs(pane);
        if (!tabs) tabs = iLTab;
        tabs->ChangeTabToNext(tag != 2);
    } else if (action == QLatin1String("ToggleDrawer:")) {
        // The view menu's items: 7 preview, 8 sidebar, 4 transfers.
        const int bits = tag == 7   ? kPreviewDrawer
                         : tag == 8 ? kSidebarDrawer
                         : tag == 4 ? kTransferDrawer
                                    : 0;
        if (bits) ToggleDrawer(bits);
    } else if (action == QLatin1String("ChangeTwoOneBrowser:")) {
        ChangeTwoOneBrowser();
    } else if (action == QLatin1String("performClose:")) {
        // close() may run the whole closing sequence here. The object lives on until the event
        // loop deletes it, so the scheduling below still has a valid this.
        close();
    } else if (iDocument && PerformPaneCommand(action, tag)) {
        // A command of the document.
    } else {
        return false;
    }
    ScheduleMenuValidation();
    return true;
}

bool WndController::PerformPaneCommand(const QString& action, int tag) {
    NDocument* document = iDocument;
    if (action == QLatin1String("QuickConnect:")) {
        document->QuickConnect();
    } else if (action == QLatin1String("DisconnectFtp:")) {
        document->DisconnectFtp();
    } else if (action == QLatin1String("StopFtp:")) {
        document->StopFtp();
    } else if (action == QLatin1String("Refresh:")) {
        NFileBrowser* pane = document->SelectedBrowser();
        // With no selected pane the left one is used, here and for GoToFolder: and CopyCommand:.
        document->RefreshBrowser(pane ? pane : document->LeftBrowser(), true);
    } else if (action == QLatin1String("GoToFolder:")) {
        NFileBrowser* pane = document->SelectedBrowser();
        if (!pane) pane = document->LeftBrowser();
        // Tags 100, 101 and 1 move from the folder shown now; the others name a place by a
        // four-character code, as the bytes 0x63 0x75 0x73 0x72 spell 'cusr'. An unknown tag
        // returns false, so PerformCommand reports the command as not handled although HasCommand
        // knows its name.
        switch (tag) {
        case 100:
            document->GoBack(pane);
            break;
        case 101:
            document->GoForward(pane);
            break;
        case 1:
            document->GoFolderUp(pane);
            break;
        case 2:
            document->SetFolder(0x7364736B /* 'sdsk' */, pane);
            break;
        case 3:
            document->SetFolder(0x63757372 /* 'cusr' */, pane);
            break;
        case 4:
            document->SetFolder(0x61707073 /* 'apps' */, pane);
            break;
        case 5:
            document->SetFolder(0x70646F63 /* 'pdoc' */, pane);
            break;
        case 6:
            document->SetFolder(0x646F6373 /* 'docs' */, pane);
            break;
        case 7:
            document->SetFolder(0x6465736B /* 'desk' */, pane);
            break;
        case 10:
            document->SetFolder(0x69737364 /* 'issd' */, pane);
            break;
        default:
            return false;
        }
    } else if (action == QLatin1String("RenameItem:")) {
        document->RenameItem();
    } else if (action == QLatin1String("NewFolder:")) {
        document->NewFolder();
    } else if (action == QLatin1String("DeleteItem:")) {
        document->DeleteItem();
    } else if (action == QLatin1String("ShowTrace:")) {
        document->ShowTrace();
    } else if (action == QLatin1String("UploadDownload:")) {
        document->UploadDownload();
    } else if (action == QLatin1String("UploadItems:")) {
        document->UploadItems();
    } else if (action == QLatin1String("UpDownCopy:")) {
        document->UpDownCopy();
    } else if (action == QLatin1String("CopyCommand:")) {
        NFileBrowser* pane = document->SelectedBrowser();
        document->ConfirmCopy(pane ? pane : document->LeftBrowser(), tag);
    } else if (action == QLatin1String("MakeAlias:")) {
        document->MakeAlias();
    } else if (action == QLatin1String("MakeDuplicate:")) {
        document->MakeDuplicate();
    } else if (action == QLatin1String("cut:")) {
        document->CutItems();
    } else if (action == QLatin1String("copy:")) {
        document->CopyItems(tag == 18);
    } else if (action == QLatin1String("paste:")) {
        document->PasteItems();
    } else if (action == QLatin1String("ShowContextMenu:")) {
        document->ShowContextMenu();
    } else if (action == QLatin1String("NewTab:")) {
        document->NewTab();
    } else if (action == QLatin1String("selectAll:")) {
        document->SelectAll();
    } else {
        return false;
    }
    return true;
}

QMenu* WndController::GetButtonMenuFor(NMenuButton* button) {
    // The sidebar favourites (22) and the Google Drive views (12, 13) come with their own work.
    const int tag = button ? button->property("tag").toInt() : 0;
    return iDocument ? iDocument->GetMenuFor(tag) : nullptr;
}

QMenu* WndController::FavorMenuFor(NFavorButton* button) {
    if (!button) return nullptr;
    // The menu is built on the first request and then shared by the buttons that ask for it; its
    // parent, the window, deletes it. Tag 1 adds a folder and tag 2 arranges.
    if (!iFavorMenu) {
        iFavorMenu = new QMenu(this);
        iFavorMenu->setObjectName(QStringLiteral("FavorMenu"));
        for (auto [tag, key] : {std::pair{1, MLOC("FavAdd")}, std::pair{2, MLOC("FavArrange")}}) {
            QAction* item = iFavorMenu->addAction(Localization::Text(QString::fromLatin1(key)));
            item->setProperty("tag", tag);
        }
    }
    // The items act on the button that asked last.
    QPointer<NFavorButton> target(button);
    for (QAction* item : iFavorMenu->actions()) {
        // The connection made for the previous button is removed first. Otherwise, after button A
        // and then button B had asked, one click would act on both.
        item->disconnect(this);
        item->setEnabled(button->validateMenuItem(item));
        // The weak pointer covers a button deleted while the menu is open, and the second
        // validation covers one whose state has changed since.
        connect(item, &QAction::triggered, this, [target, item] {
            if (!target || !target->validateMenuItem(item)) return;
            if (item->property("tag").toInt() == 1)
                target->AddFavorFolder();
            else
                target->ArrangeFavors();
        });
    }
    return iFavorMenu;
}
