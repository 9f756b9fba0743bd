/*
 * Keeps track of the active pane on each side of a browser window and answers which pane is
 * selected, connected, or free for a new connection. Construction, makeWindowControllers and
 * Initialize run in that order, and a step prepared by ReadFromFile is queued by Initialize. Many
 * answers depend on the window controller's collapsed side, so most methods first check that iWC
 * still exists. The panes are held as plain pointers, which NFileBrowserDeallocated must clear
 * when a pane goes. On closing, folders are remembered before the clients are detached and
 * disconnected.
 */
#include "window/document/NDocument.h"

#include "app/NMain.h"
#include "common/prefs/NPrefs.h"
#include "common/alerts/NCustomAlert.h"
#include "common/util/NAppHelpUi.h"
#include "engine/core/CPortComm.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/pool/NClientManager.h"
#include "panes/NBackFwd.h"
#include "panes/NFileBrowser.h"
#include "panes/NPaneDocument.h"
#include "panes/NTypeHeadOutline.h"
#include "panes/PaneSeam.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "transfers/NMTM.h"
#include "viewers/NTrace.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NServerPath.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <atomic>

namespace {

// Session numbers of the windows: 1, 2, 3, ... for every document initialised in this run.
std::atomic<int> gSessionCounter{0};

// The address without a port written behind the host.
QByteArray HostPart(const QByteArray& address) {
    // The cut is at the first colon: host:2121 gives host, and an address without a colon comes
    // back whole.
    const qsizetype colon = address.indexOf(':');
    return colon < 0 ? address : address.left(colon);
}

} // namespace

NDocument::NDocument() : iCM(std::make_unique<NClientManager>()) {
    // The panes' messages name the pane; the window closes before the document goes.
    if (NPrefs* prefs = NPrefs::Shared()) iSynchroBrowsing_ = prefs->SynchroBrowsing();
    // Queued, so Activate runs from the event loop after construction; it copes with a window that
    // does not exist yet.
    if (NMain* main = NMain::Shared(); main && main->iObserverMode())
        QTimer::singleShot(0, this, [this] { Activate(); });
    InstallHandlers();
}

// The controller is deleted in the body, while the document's members still exist for it to reach.
// iWC is a QPointer, so a window already destroyed leaves null and the delete does nothing.
NDocument::~NDocument() {
    Free();
    delete iWC.data();
}

void NDocument::Activate() {
    if (NMain* main = NMain::Shared()) main->setIObserverMode(false);
    if (iWC) iWC->activateWindow();
}

// The new controller is not stored here. Initialize needs iWC to be set by the time it runs, and
// the destructor deletes the controller through it.
void NDocument::makeWindowControllers() {
    if (iIShouldBeClosed_) return;
    new WndController(this);
}

void NDocument::Initialize() {
    if (!iWC) {
        qWarning("Error initializing document window.");
        return;
    }
    iPVDrawerIsOpen = (iWC->iWndDrawerState() & WndController::kPreviewDrawer) != 0;
    iAddingDnDItems_ = false;
    // The counter is raised first, so the first document gets 1 and 0 remains the value of one not
    // initialised.
    iSession = ++gSessionCounter;
    iWindowIsClosing_ = false;
    iLocalErrors.clear();
    if (iReadFromUrlSelector) {
        // The step is moved out and the member cleared, so it runs once even if Initialize is
        // called again. The timer lets window setup finish first.
        auto step = std::move(iReadFromUrlSelector);
        iReadFromUrlSelector = nullptr;
        QTimer::singleShot(0, this, step);
    }
}

// --- Panes -------------------------------------------------------------------------------------------------

void NDocument::SetLeftBrowser(NFileBrowser* pane) {
    // The active panes are linked as opposites in both directions, and the other side's tab bar is
    // then given the new pane. SetRightBrowser mirrors this, so the links are complete whichever
    // side is set first.
    iLBrws = pane;
    PaneSeam::SetOpposite(pane, iRBrws);
    if (iRBrws) PaneSeam::SetOpposite(iRBrws, pane);
    if (iWC && iWC->RTab()) iWC->RTab()->ChangeAllReferencesTo(nullptr, pane);
}

void NDocument::SetRightBrowser(NFileBrowser* pane) {
    iRBrws = pane;
    PaneSeam::SetOpposite(pane, iLBrws);
    if (iLBrws) PaneSeam::SetOpposite(iLBrws, pane);
    if (iWC && iWC->LTab()) iWC->LTab()->ChangeAllReferencesTo(nullptr, pane);
}

NFileBrowser* NDocument::Browser(int side) const {
    if (side == kLeftSide) return iLBrws;
    if (side == kRightSide) return iRBrws;
    return nullptr;
}

// The controller's code is compared directly with kLeftSide and kRightSide, so its collapsed codes
// must keep the same values, 5 and 10; otherwise no collapsed pane would be found.
NFileBrowser* NDocument::CollapsedBrws() const {
    if (!iWC) return nullptr;
    const int side = iWC->CollapsedSide();
    return side == kLeftSide || side == kRightSide ? Browser(side) : nullptr;
}

// Tries three sources in turn: the shown pane when one side is collapsed, the pane whose outline
// has the focus, then the pane that had it last. Null when none applies.
NFileBrowser* NDocument::SelectedBrowser() const {
    if (!iWC) return nullptr;
    if (NFileBrowser* collapsed = CollapsedBrws()) return PaneSeam::Opposite(collapsed);
    QWidget* focus = iWC->focusWidget();
    // The in-place rename field sits inside the outline it renames in.
    for (int depth = 0; focus && depth < 3; ++depth, focus = focus->parentWidget()) {
        // Looks at the focus widget and up to two of its parents. The null tests keep a side
        // without a pane from being taken for a match.
        if (iLBrws && focus == PaneSeam::Outline(iLBrws)) return iLBrws;
        if (iRBrws && focus == PaneSeam::Outline(iRBrws)) return iRBrws;
    }
    if (iLastResponder_) {
        NTabs* tabs = PaneSeam::Tabs(iLastResponder_);
        // The last pane may sit in a tab that is no longer in front, so its tab bar is asked for
        // the current pane.
        return tabs ? tabs->CurrentFBrowser(iLastResponder_) : iLastResponder_;
    }
    return nullptr;
}

// Falls back to the left pane when nothing is selected, so a connection from the site manager
// still has a target.
NFileBrowser* NDocument::GetBrowserForConnectFromAB() const {
    if (!iWC) return nullptr;
    NFileBrowser* pane = SelectedBrowser();
    return pane ? pane : iLBrws;
}

// A null pane means the default target. A pane that is remote already, or is busy with a local
// copy or archive, is refused.
bool NDocument::AllowNewConnection(NFileBrowser* pane) const {
    if (!pane) pane = GetBrowserForConnectFromAB();
    if (!pane) return false;
    if (PaneSeam::LocalCopyInProgress(pane) || PaneSeam::LocalZipInProgress(pane)) return false;
    return PaneSeam::Type(pane) == PaneSeam::kLocal;
}

// The right side is tried first, so it wins when both are local.
NFileBrowser* NDocument::GetAnyLocalBrowser() const {
    if (iRBrws && PaneSeam::Type(iRBrws) == PaneSeam::kLocal) return iRBrws;
    if (iLBrws && PaneSeam::Type(iLBrws) == PaneSeam::kLocal) return iLBrws;
    return nullptr;
}

// The three members are plain pointers and would dangle if a pane were destroyed without this
// call.
void NDocument::NFileBrowserDeallocated(NFileBrowser* pane) {
    // The queue's rows of the pane go on without it.
    if (NMTM* mtm = NMTM::Shared()) mtm->RemoveFileBrowser(pane);
    if (iLBrws == pane) iLBrws = nullptr;
    if (iRBrws == pane) iRBrws = nullptr;
    if (iLastResponder_ == pane) iLastResponder_ = nullptr;
}

void NDocument::BrowserRemoteDisconnected(NFileBrowser* pane) {
    NMTM* mtm = NMTM::Shared();
    if (!pane || !mtm) return;
    // Takes the pane out of the queue and returns the rows it still had there; they decide whether
    // the user is told that the transfers go on.
    const NMTM::Rows rows = mtm->RemoveFileBrowser(pane);
    if (pane->Type() == 1 && !rows.empty()) {
        QPointer<NDocument> self(this);
        QPointer<NFileBrowser> shown(pane);
        // Queued, so TransferFinishedFromTM below runs before the sheet appears. Window and pane
        // may be gone by then, hence the two guarded pointers.
        QTimer::singleShot(0, this, [self, shown] {
            if (self && shown) self->TransferInProgressNotify(shown);
        });
    }
    pane->TransferFinishedFromTM(true, nullptr);
}

void NDocument::TransferInProgressNotify(NFileBrowser* pane) {
    UserDefaults& defaults = UserDefaults::Standard();
    // Once the user has ticked the suppression box, the notice stays away.
    if (!pane || defaults.Bool(QStringLiteral("noNeedTinPMessage"))) return;
    QWidget* window = SheetWindow();
    if (!window) return;
    auto* alert = new NCustomAlert();
    alert->setMessageText(Localization::Text(QStringLiteral(MLOC("TMTrans2"))));
    alert->setInformativeText(Localization::Text(QStringLiteral(MLOC("TransWait2"))));
    alert->addButtonWithTitle(Localization::Text(QStringLiteral(MLOC("BtnOK"))));
    alert->addButtonWithTitle(Localization::Text(QStringLiteral(MLOC("BtnTQ"))));
    alert->setShowsSuppressionButton(true);
    alert->beginSheetModalForWindow(window, [alert](int answer) {
        // The box is stored whichever button closes the sheet, so an unticked box writes false.
        UserDefaults::Standard().SetValue(QStringLiteral("noNeedTinPMessage"),
                                          alert->suppressionButton()->isChecked());
        // The second button is named for the transfer manager: it shows it.
        if (answer == NCustomAlert::kFirstButton + 1)
            if (NMTM* mtm = NMTM::Shared()) mtm->Show(nullptr);
    });
    if (alert->window()) alert->window()->setObjectName(QStringLiteral("TransferInProgressNotify"));
}

// The effective state, not the stored wish: it needs both sides shown, at least one remote pane
// and no lock. The setter's value is kept meanwhile and counts again once the conditions are met.
bool NDocument::iSynchroBrowsing() const {
    if (iWC && iWC->CollapsedSide() != WndController::kNoneCollapsed) return false;
    if (PaneSeam::Type(iLBrws) != PaneSeam::kRemote && PaneSeam::Type(iRBrws) != PaneSeam::kRemote)
        return false;
    if (iSynchroBrowsingLocked) return false;
    return iSynchroBrowsing_;
}

// --- Connection queries --------------------------------------------------------------------------------

bool NDocument::IsBrowserConnected(NFileBrowser* pane, const CServerInfo* server, bool ready) const {
    if (!pane || !server) return false;
    // With ready set, a pane whose connection is running a command does not count.
    if (ready && PaneSeam::AsyncCommand(pane) != 0) return false;
    const CServerInfo* record = PaneSeam::ConnectInfo(pane);
    CFtpClient* client = PaneSeam::Client(pane);
    if (!record || PaneSeam::Type(pane) != PaneSeam::kRemote || !client) return false;
    const QByteArray a = record->iAddr.CStr();
    const QByteArray b = server->iAddr.CStr();
    // Addresses are compared by host, leaving the port aside: host and host:21 match.
    if (a != b && HostPart(a) != HostPart(b)) return false;
    if (!client->iConnected.Get()) return false;
    // The protocol is asked of the live client and not of the pane's record.
    if (!client->ServesProtocol(server->iProtocol)) return false;
    return QByteArray(record->iUser.CStr()) == QByteArray(server->iUser.CStr());
}

// Searches the left tabs, then the right. A null path takes the first match, and a pane already in
// the wanted folder is returned at once. Otherwise the last matching pane comes back although it
// shows another folder, so a caller that needs the folder must compare it.
NFileBrowser* NDocument::IsConnectedWithReady(const CServerInfo* server, bool ready, const char* path) const {
    if (!iWC) return nullptr;
    NFileBrowser* last = nullptr;
    for (NTabs* tabs : {iWC->LTab(), iWC->RTab()}) {
        if (!tabs) continue;
        for (NFileBrowser* pane : tabs->Browsers()) {
            if (!IsBrowserConnected(pane, server, ready)) continue;
            if (ready && PaneSeam::Locked(pane)) continue;
            if (!path) return pane;
            if (PaneSeam::RemotePath(pane) == QString::fromUtf8(path)) return pane;
            last = pane;
        }
    }
    return last;
}

// --- Window chrome -------------------------------------------------------------------------------------

void NDocument::UpdateTraceState(QMenu* menu) const {
    // Items are found by tag, so they can be reordered or retitled freely; other tags keep their
    // check mark.
    if (!menu || !iWC) return;
    const int state = iWC->iWndDrawerState();
    for (QAction* item : menu->actions()) {
        switch (NAppHelpUi::Tag(item)) {
        case 4:
            item->setChecked(state & WndController::kTransferDrawer);
            break;
        case 5:
            // Checked while both sides are shown, unlike the other three, which follow a drawer's
            // bit.
            item->setChecked(iWC->CollapsedSide() == WndController::kNoneCollapsed);
            break;
        case 7:
            item->setChecked(state & WndController::kPreviewDrawer);
            break;
        case 8:
            item->setChecked(state & WndController::kSidebarDrawer);
            break;
        default:
            break;
        }
    }
}

int NDocument::TransferType() {
    const qint64 type = UserDefaults::Standard().Integer(QStringLiteral("transferType"));
    // A stored 0 or 7 gives 1, while 2 stays 2.
    return type < 1 || type > 3 ? 1 : int(type);
}

// Item tags must equal the transfer types. Items with another tag are unchecked, so the marks act
// as a single choice.
void NDocument::UpdateTT(QMenu* menu) const {
    if (!menu) return;
    const int type = TransferType();
    for (QAction* item : menu->actions())
        item->setChecked(NAppHelpUi::Tag(item) == type);
}

void NDocument::MakeCurrent() {
    if (!iWC) return;
    // activateWindow works only on a visible window, so show comes first.
    iWC->show();
    iWC->raise();
    iWC->activateWindow();
    if (NMain* main = NMain::Shared()) main->DocumentActivated(this);
}

// --- Opening ---------------------------------------------------------------------------------------------

bool NDocument::ReadFromFile(const QString& path, const QString&) {
    // A folder is noted, and its step waits in iReadFromUrlSelector for Initialize. Anything else,
    // a missing path included, marks the document for closing, so makeWindowControllers builds no
    // window; the answer is true in both cases.
    if (QFileInfo(path).isDir()) {
        iReadFromUrlPath_ = path;
        iReadFromUrlSelector = [this] { RFUOpenFolder(); };
        return true;
    }
    // Internet Location files, new-connection files, encrypted files and the hex editor come
    // with the outside commands and the viewers.
    iIShouldBeClosed_ = true;
    return true;
}

// Runs from the event loop after Initialize, so the path can still be read while the window is
// built and is gone for tabs made later.
void NDocument::RFUOpenFolder() {
    // The pane opens its folder when it is made (the tabs load the folder's path).
    iReadFromUrlPath_.clear();
}

// --- Closing -------------------------------------------------------------------------------------------

bool NDocument::WindowShouldClose(bool) {
    // Set before anything is torn down, so code that asks iWindowIsClosing during the steps below
    // sees it.
    iWindowIsClosing_ = true;
    for (auto& pending : iPendingRefresh)
        pending.second->stop();
    if (NPrefs* prefs = NPrefs::Shared()) {
        // The folders are read while the panes are still connected, before the loop below
        // disconnects them.
        prefs->SetCurrDirSpecL(PaneSeam::CurrentPath(iLBrws));
        prefs->SetCurrDirSpecR(PaneSeam::CurrentPath(iRBrws));
    }
    for (NFileBrowser* pane : {iLBrws, iRBrws}) {
        if (!pane) continue;
        if (CFtpClient* client = PaneSeam::Client(pane)) {
            // The handler is removed before the disconnect, so the worker's last messages do not
            // reach a pane of a closing window.
            client->SetCocoaHandler(nullptr, nullptr);
            if (PaneSeam::Type(pane) == PaneSeam::kRemote) client->DisconnectNow();
        }
        PaneSeam::StopLocalCopier(pane);
    }
    return true;
}

// Writes one list of tab layouts per side, or removes both. Window 2 uses the keys L2Browser3 and
// R2Browser3, with L2 and R2 as prefixes for the panes' own layouts.
void NDocument::SaveWindowSettings(int number, bool remove) {
    if (!iWC) return;
    UserDefaults& defaults = UserDefaults::Standard();
    const QString left = QStringLiteral("L%1Browser3").arg(number);
    const QString right = QStringLiteral("R%1Browser3").arg(number);
    if (remove) {
        defaults.Remove(left);
        defaults.Remove(right);
        return;
    }
    for (auto [tabs, key, prefix] : {std::tuple{iWC->LTab(), left, QStringLiteral("L%1").arg(number)},
                                     std::tuple{iWC->RTab(), right, QStringLiteral("R%1").arg(number)}}) {
        QVariantList layouts;
        if (tabs)
            for (NFileBrowser* pane : tabs->Browsers()) {
                const QVariant layout = PaneSeam::GetLayoutWithPrefix(pane, prefix);
                // A pane without a layout still adds an empty map, so the list keeps one entry per
                // tab in tab order.
                layouts << (layout.isValid() ? layout : QVariant(QVariantMap()));
            }
        defaults.SetValue(key, layouts);
    }
}

// The flag makes a second call harmless, as the destructor calls this too.
void NDocument::Free() {
    if (iFreed) return;
    iFreed = true;
    iLocalErrors.clear();
}

// --- Menu commands -------------------------------------------------------------------------------------

bool NDocument::HasCommand(const QString& action) const {
    // Commands belong to the controller; without a window the answer is false, here and in
    // PerformCommand.
    return iWC && iWC->HasCommand(action);
}

bool NDocument::PerformCommand(QAction* item) {
    return iWC && iWC->PerformCommand(item);
}
