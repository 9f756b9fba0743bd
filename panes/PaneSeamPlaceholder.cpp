// Stand-in panes until the file panes exist: a local tab shows its folder in a plain file-system
// view, a remote tab an empty list. The file panes replace this file with the real panes.
#include "engine/records/CServerInfo.h"
#include "panes/PaneSeam.h"
#include "platform/Localization.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <memory>

// Shares its name with the real pane class, and the functions below share theirs with
// PaneSeam.cpp, so a program can link only one of the two. The members are public because those
// functions read and set them directly.
class NFileBrowser {
public:
    int type = PaneSeam::kLocal;
    QString currentPath;
    QString remotePath;
    std::unique_ptr<CServerInfo> connectInfo;
    // Borrowed, like `tabs` below: the setters store the pointer as given and nothing here deletes
    // it.
    NFileBrowser* opposite = nullptr;
    NTabs* tabs = nullptr;
    // The outline and the model are Qt children of the tab's widget, so they are valid until that
    // widget is deleted. The model stays null for a remote tab.
    QTreeView* outline = nullptr;
    QFileSystemModel* model = nullptr;
    // Only remembers what RestoreExpandedItems was given, for SaveExpandedItems to hand back; the
    // tree itself is not expanded.
    QStringList expanded;
};

// Not a widget, unlike the view in PaneSeam.cpp: it holds the widget by plain pointer and owns the
// pane record.
class NBrowserView {
public:
    QWidget* view = nullptr;
    std::unique_ptr<NFileBrowser> pane;
};

namespace PaneSeam {

NBrowserView* NewBrowserView(const TabRequest& request, QString* prefix) {
    auto* tab = new NBrowserView;
    tab->pane = std::make_unique<NFileBrowser>();
    NFileBrowser* pane = tab->pane.get();
    pane->type = request.local ? kLocal : kRemote;
    tab->view = new QWidget(request.parent);
    auto* layout = new QVBoxLayout(tab->view);
    layout->setContentsMargins(0, 0, 0, 0);
    pane->outline = new QTreeView(tab->view);
    pane->outline->setObjectName(QStringLiteral("PaneOutline"));
    // Lets the tree take one row's height for all of them instead of measuring each, which matters
    // in large folders.
    pane->outline->setUniformRowHeights(true);
    pane->outline->setAlternatingRowColors(true);
    pane->outline->setFrameShape(QFrame::NoFrame);
    layout->addWidget(pane->outline);
    if (request.local) {
        pane->currentPath = request.path;
        pane->model = new QFileSystemModel(tab->view);
        // NoDot hides "." but leaves ".." in the list.
        pane->model->setFilter(QDir::AllEntries | QDir::NoDot | QDir::AllDirs);
        pane->outline->setModel(pane->model);
        // The root index must belong to the view's model, so setModel has to come first.
        // setRootPath starts the loading and returns the index of the folder.
        pane->outline->setRootIndex(pane->model->setRootPath(request.path));
        pane->outline->header()->resizeSection(0, 230);
    } else {
        pane->remotePath = request.path;
    }
    // The caller may pass null when it needs no prefix. Side 2 in window 3 gives "R3"; any side
    // other than 1 counts as right.
    if (prefix)
        *prefix = (request.side == 1 ? QStringLiteral("L") : QStringLiteral("R")) +
                  QString::number(request.windowNumber);
    return tab;
}

void DeleteBrowserView(NBrowserView* view) {
    if (!view) return;
    // The outline and the model go with the widget as its children; the pane record goes with the
    // tab on the next line.
    delete view->view;
    delete view;
}

QWidget* ContentView(NBrowserView* view) {
    return view ? view->view : nullptr;
}

NFileBrowser* FileBrowser(NBrowserView* view) {
    return view ? view->pane.get() : nullptr;
}

// There is no batch pane here, so the current pane is the file pane.
NFileBrowser* CurrentBrowser(NBrowserView* view) {
    return FileBrowser(view);
}

QWidget* Outline(NFileBrowser* pane) {
    return pane ? pane->outline : nullptr;
}

int Type(NFileBrowser* pane) {
    return pane ? pane->type : 0;
}

QString CurrentPath(NFileBrowser* pane) {
    return pane ? pane->currentPath : QString();
}

// Only the stored text changes; the outline keeps showing the folder it was opened on.
void SetCurrentPath(NFileBrowser* pane, const QString& path) {
    if (pane) pane->currentPath = path;
}

QString RemotePath(NFileBrowser* pane) {
    return pane ? pane->remotePath : QString();
}

const CServerInfo* ConnectInfo(NFileBrowser* pane) {
    return pane ? pane->connectInfo.get() : nullptr;
}

void SetConnectInfo(NFileBrowser* pane, const CServerInfo& record) {
    // The copy is made before the old record is freed, so the pane's own record may be passed in.
    // Pointers obtained earlier from ConnectInfo end here.
    if (pane) pane->connectInfo = std::make_unique<CServerInfo>(record);
}

// With no client there is also no command, lock or transfer, so this and the next functions answer
// with constants.
CFtpClient* Client(NFileBrowser*) {
    return nullptr;
}

int AsyncCommand(NFileBrowser*) {
    return 0;
}

bool Locked(NFileBrowser*) {
    return false;
}

bool LocalCopyInProgress(NFileBrowser*) {
    return false;
}

bool LocalZipInProgress(NFileBrowser*) {
    return false;
}

bool ContainsZipListing(NFileBrowser*) {
    return false;
}

bool RemoteZip(NFileBrowser*) {
    return false;
}

NFileBrowser* Opposite(NFileBrowser* pane) {
    return pane ? pane->opposite : nullptr;
}

void SetOpposite(NFileBrowser* pane, NFileBrowser* opposite) {
    if (pane) pane->opposite = opposite;
}

NTabs* Tabs(NFileBrowser* pane) {
    return pane ? pane->tabs : nullptr;
}

void SetTabs(NFileBrowser* pane, NTabs* tabs) {
    if (pane) pane->tabs = tabs;
}

QStringList SaveExpandedItems(NFileBrowser* pane) {
    return pane ? pane->expanded : QStringList();
}

void RestoreExpandedItems(NFileBrowser* pane, const QStringList& items) {
    if (pane) pane->expanded = items;
}

QPointF ScrollPosition(NFileBrowser* pane) {
    if (!pane || !pane->outline) return {};
    return QPointF(pane->outline->horizontalScrollBar()->value(),
                   pane->outline->verticalScrollBar()->value());
}

void SetScrollPosition(NFileBrowser* pane, const QPointF& position) {
    if (!pane || !pane->outline) return;
    // The fraction is cut off (12.7 becomes 12), and the scroll bar clamps the value to its
    // present range, so a position set before the rows are loaded can end up shorter.
    pane->outline->horizontalScrollBar()->setValue(int(position.x()));
    pane->outline->verticalScrollBar()->setValue(int(position.y()));
}

QVariant GetLayoutWithPrefix(NFileBrowser* pane, const QString&) {
    if (!pane || !pane->outline) return QVariant();
    // The header's state becomes a byte array in the variant; the prefix plays no part.
    return pane->outline->header()->saveState();
}

void RestoreLayoutWithPrefix(NFileBrowser*, const QString&, int) {}

void SetGridStyle(NFileBrowser*, int) {}

void SetAlternatingRows(NFileBrowser* pane, bool alternating) {
    if (pane && pane->outline) pane->outline->setAlternatingRowColors(alternating);
}

void ThemeHasChanged(NFileBrowser*, bool) {}

void ReleaseTimersAndThreads(NFileBrowser*) {}

void StopLocalCopier(NFileBrowser*) {}

} // namespace PaneSeam
