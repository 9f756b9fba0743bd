// The window's way to its panes: thin calls on the tab views and panes.
#include "panes/PaneSeam.h"

#include "engine/ftp/CFtpClient.h"
#include "engine/records/CServerInfo.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"

namespace PaneSeam {

// Unpacks the request into the constructor's arguments; `prefix` goes along untouched for the
// constructor to use.
NBrowserView* NewBrowserView(const TabRequest& request, QString* prefix) {
    return new NBrowserView(request.target, request.menu, request.side, request.local, request.path,
                            request.windowNumber, request.document, prefix, request.parent);
}

// Deleting null does nothing. A widget's destructor takes it out of its parent, so the parent will
// not delete the view a second time.
void DeleteBrowserView(NBrowserView* view) {
    delete view;
}

// The tab view is itself the widget, so this only converts the pointer: null stays null, and the
// result lives exactly as long as the view.
QWidget* ContentView(NBrowserView* view) {
    return view;
}

NFileBrowser* FileBrowser(NBrowserView* view) {
    return view ? view->iFBrowser() : nullptr;
}

NFileBrowser* CurrentBrowser(NBrowserView* view) {
    return view ? view->FBrowser() : nullptr;
}

// The conversion to QWidget needs the complete outline class, which is why its header is included
// above.
QWidget* Outline(NFileBrowser* pane) {
    return pane ? pane->Browser() : nullptr;
}

int ColumnsWidth(NFileBrowser* pane) {
    return pane ? pane->ColumnsWidth() : 0;
}

// A null pane answers 0, which is none of the pane types (1, 2, 3, 4, 8), so a comparison with any
// of them fails.
int Type(NFileBrowser* pane) {
    return pane ? pane->Type() : 0;
}

QString CurrentPath(NFileBrowser* pane) {
    if (!pane) return {};
    const QString path = pane->iCurrentPathString();
    // A null path is swapped for a non-null string, so a null result from this function means that
    // there was no pane.
    return path.isNull() ? QString(QLatin1String("")) : path;
}

void SetCurrentPath(NFileBrowser* pane, const QString& path) {
    if (pane) pane->setICurrentPathString(path);
}

QString RemotePath(NFileBrowser* pane) {
    return pane ? pane->RemotePath() : QString();
}

const CServerInfo* ConnectInfo(NFileBrowser* pane) {
    return pane ? pane->ConnectInfo() : nullptr;
}

void SetConnectInfo(NFileBrowser* pane, const CServerInfo& record) {
    if (pane) pane->SetConnectInfo(record);
}

CFtpClient* Client(NFileBrowser* pane) {
    return pane ? pane->Client() : nullptr;
}

// 0 stands both for a missing pane and for a pane with no command running.
int AsyncCommand(NFileBrowser* pane) {
    return pane ? pane->iAsyncCommand : 0;
}

bool Locked(NFileBrowser* pane) {
    return pane && pane->Locked();
}

bool LocalCopyInProgress(NFileBrowser* pane) {
    return pane && pane->iLocalCopyInProgress;
}

bool LocalZipInProgress(NFileBrowser* pane) {
    return pane && pane->iLocalZipInProgress;
}

bool ContainsZipListing(NFileBrowser* pane) {
    return pane && pane->ContainsZipListing();
}

bool RemoteZip(NFileBrowser* pane) {
    return pane && pane->iRemoteZip;
}

NFileBrowser* Opposite(NFileBrowser* pane) {
    return pane ? pane->iOppositeBrowser.data() : nullptr;
}

void SetOpposite(NFileBrowser* pane, NFileBrowser* opposite) {
    if (pane) pane->iOppositeBrowser = opposite;
}

NTabs* Tabs(NFileBrowser* pane) {
    return pane ? pane->iTabs : nullptr;
}

void SetTabs(NFileBrowser* pane, NTabs* tabs) {
    if (pane) pane->iTabs = tabs;
}

QStringList SaveExpandedItems(NFileBrowser* pane) {
    return pane ? pane->SaveExpandedItems() : QStringList();
}

void RestoreExpandedItems(NFileBrowser* pane, const QStringList& items) {
    if (pane) pane->RestoreExpandedItems(items);
}

QPointF ScrollPosition(NFileBrowser* pane) {
    return pane ? pane->ScrollPosition() : QPointF();
}

void SetScrollPosition(NFileBrowser* pane, const QPointF& position) {
    if (pane) pane->SetScrollPosition(position);
}

// A null pane gives an invalid QVariant, which callers can tell from a stored layout with
// isValid().
QVariant GetLayoutWithPrefix(NFileBrowser* pane, const QString& prefix) {
    if (!pane) return {};
    return pane->GetLayoutWithPrefix(prefix);
}

void RestoreLayoutWithPrefix(NFileBrowser* pane, const QString& prefix, int index) {
    if (!pane) return;
    pane->RestoreLayoutWithPrefix(prefix, index);
    // Comes after the restoration so that this call finds the restored columns in place.
    pane->SetNewColumnsViewAndFit(false);
}

// Every mask from 0 to 3 is accepted and changes nothing, whatever the pane.
void SetGridStyle(NFileBrowser*, int) {
    // The outline draws no grid lines of its own: the style's row separation stands in.
}

void SetAlternatingRows(NFileBrowser* pane, bool alternating) {
    if (pane && pane->Browser()) pane->Browser()->setAlternatingRowColors(alternating);
}

// The theme goes to the tab view the pane belongs to, not to the pane itself; a pane without a tab
// view is skipped.
void ThemeHasChanged(NFileBrowser* pane, bool dark) {
    if (pane && pane->BrowserTab()) pane->BrowserTab()->ThemeHasChanged(dark);
}

void ReleaseTimersAndThreads(NFileBrowser* pane) {
    if (pane) pane->ReleaseTimersAndThreads();
}

void StopLocalCopier(NFileBrowser* pane) {
    if (pane) pane->StopLocalCopier();
}

} // namespace PaneSeam
