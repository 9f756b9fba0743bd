// What a browser window asks of the file panes, and nothing more: the view of a new tab with its
// file pane, and the facts of a pane that the window's document, tab bars and title read, keep
// and restore. The panes implement these functions over their own NBrowserView (one tab) and
// NFileBrowser (the pane); the window holds only pointers to them.
#pragma once

#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>

class CFtpClient;
class CServerInfo;
class NBrowserView;
class NFileBrowser;
class NPaneDocument;
class NTabs;
class QMenu;
class QObject;
class QWidget;

namespace PaneSeam {

// Pane types.
constexpr int kRemote = 1, kLocal = 2, kRemoteSearch = 3, kLocalSearch = 4, kBatch = 8;

// What a tab bar passes for a new tab (NBrowserView InitWithTarget:menu:side:local:path:prefix:).
struct TabRequest {
    QObject* target = nullptr; // the window controller
    QMenu* menu = nullptr;     // the window's pane context menu
    int side = 1;              // 1 left, 2 right
    bool local = true;
    QString path;         // local folder ("" shows the computer) or remote folder
    int windowNumber = 0; // names the column-layout prefix
    QWidget* parent = nullptr;
    NPaneDocument* document = nullptr; // the window's services for its panes (none: the tab's own)
};

// --- The view of one tab ---------------------------------------------------------------------
// Makes a tab's view with its file pane; null when no pane could be made. `prefix` receives the
// pane's column-layout prefix ("L" or "R" followed by the window number).
NBrowserView* NewBrowserView(const TabRequest& request, QString* prefix);
// The tab is closed: the view and its panes go.
void DeleteBrowserView(NBrowserView* view);
// The widget that fills the tab (iView).
QWidget* ContentView(NBrowserView* view);
// iFBrowser: the file pane; FBrowser: the batch pane while the tab shows it, else the file pane.
NFileBrowser* FileBrowser(NBrowserView* view);
NFileBrowser* CurrentBrowser(NBrowserView* view);

// --- A pane ----------------------------------------------------------------------------------
// The pane's outline view (Browser): it takes the keyboard focus.
QWidget* Outline(NFileBrowser* pane);
// The width the pane's list needs to show its columns whole with the Name column at ease.
int ColumnsWidth(NFileBrowser* pane);
int Type(NFileBrowser* pane);
// iCurrentPathString: the local folder ("" when it shows the computer).
QString CurrentPath(NFileBrowser* pane);
void SetCurrentPath(NFileBrowser* pane, const QString& path);
// iRemotePath: the remote folder ("" when none).
QString RemotePath(NFileBrowser* pane);
// iConnectInfo: the pane's site record, or null.
const CServerInfo* ConnectInfo(NFileBrowser* pane);
// Copies the record into the pane and prepares its name converters (InitConverters).
void SetConnectInfo(NFileBrowser* pane, const CServerInfo& record);
// iFtp: the pane's protocol client, or null.
CFtpClient* Client(NFileBrowser* pane);
// iAsyncCommand: the command running on the pane's client, 0 for none.
int AsyncCommand(NFileBrowser* pane);
bool Locked(NFileBrowser* pane);
// iLocalCopyInProgress, iLocalZipInProgress.
bool LocalCopyInProgress(NFileBrowser* pane);
bool LocalZipInProgress(NFileBrowser* pane);
// Whether a local pane lists the inside of an archive (ContainsZipListing), and whether that
// archive came from a remote site (iRemoteZip).
bool ContainsZipListing(NFileBrowser* pane);
bool RemoteZip(NFileBrowser* pane);
// iOppositeBrowser and iTabs.
NFileBrowser* Opposite(NFileBrowser* pane);
void SetOpposite(NFileBrowser* pane, NFileBrowser* opposite);
NTabs* Tabs(NFileBrowser* pane);
void SetTabs(NFileBrowser* pane, NTabs* tabs);
// Expanded rows as relative name paths, and the scroll point of the outline.
QStringList SaveExpandedItems(NFileBrowser* pane);
void RestoreExpandedItems(NFileBrowser* pane, const QStringList& items);
QPointF ScrollPosition(NFileBrowser* pane);
void SetScrollPosition(NFileBrowser* pane, const QPointF& position);
// The pane's column layout in its own form, and its restoration for a tab index.
QVariant GetLayoutWithPrefix(NFileBrowser* pane, const QString& prefix);
void RestoreLayoutWithPrefix(NFileBrowser* pane, const QString& prefix, int index);
// Grid lines (1 columns, 2 rows) and alternating row colours of the outline.
void SetGridStyle(NFileBrowser* pane, int mask);
void SetAlternatingRows(NFileBrowser* pane, bool alternating);
void ThemeHasChanged(NFileBrowser* pane, bool dark);
// The window closes: the pane stops its timers and threads, and its local copier lets go of
// the window and stops.
void ReleaseTimersAndThreads(NFileBrowser* pane);
void StopLocalCopier(NFileBrowser* pane);

} // namespace PaneSeam
