// Drops and pastes onto a pane: the pane has checked them; here they become the window's
// transfers (local copies by the copier, uploads, downloads and relays through the queue).
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserRow.h"
#include "panes/NTypeHeadOutline.h"
#include "sites/NNewAddrBook.h"
#include "sites/store/NServerNode1.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QMenu>
#include <QPointer>
#include <QTimer>

bool NDocument::HandDrop(NFileBrowser* target, const NDropRequest& request) {
    if (!target || !IsPaneOfWindow(target)) return false;
    switch (request.kind) {
    case NDropRequest::kLocalToLocal:
        return CopyLocalFilesToLocalFromArray(request.paths, request.row, target, request.moveFlag, request.keys);
    case NDropRequest::kLocalToRemote:
        return CopyLocalFilesToRemoteFromArray(request.paths, request.row, target, request.cut);
    case NDropRequest::kRemoteToLocal:
        if (!request.source || request.folder.isEmpty()) return false;
        return CopyRemoteFilesToLocal(request.rows, request.source, request.folder, request.srcDir, request.cut);
    case NDropRequest::kRemoteToRemote:
        if (!request.source) return false;
        return CopyRemoteFilesToRemoteFromArray(request.rows, request.source, request.row, target, request.srcDir,
                                                request.cut);
    case NDropRequest::kSite: {
        // A stored site comes by its URI and opens with its stored password; a record that lives
        // nowhere else (a peer's site) brings its attributes along.
        CServerInfo record;
        const QString uri = request.site.value(QStringLiteral("URIRepresentation")).toString();
        if (!uri.isEmpty()) {
            if (NNewAddrBook* book = NNewAddrBook::Shared())
                record = book->CServerInfoOfOryginal(book->GetEntryForObjectURL(QUrl(uri)));
        } else {
            record = NServerNode1::FromMap(request.site).CServerInfo();
        }
        if (record.iAddr.IsEmpty()) return false;
        OpenSite(record, target);
        return true;
    }
    }
    return false;
}

void NDocument::CutItems() {
    if (NFileBrowser* pane = SelectedBrowser()) pane->CutItems();
}

void NDocument::CopyItems(bool contextMenu) {
    if (NFileBrowser* pane = SelectedBrowser()) pane->CopyItems(contextMenu);
}

void NDocument::PasteItems() {
    if (NFileBrowser* pane = SelectedBrowser()) pane->PasteItems();
}

void NDocument::ShowContextMenu() {
    NFileBrowser* pane = SelectedBrowser();
    QPointer<NTypeHeadOutline> outline = pane ? pane->Browser() : nullptr;
    if (!outline || !iWC || !iWC->CtxMenu()) return;
    // After the key that asked for it has been let go, which would close the menu at once.
    QPointer<QMenu> menu = iWC->CtxMenu();
    QTimer::singleShot(0, this, [outline, menu] {
        if (!outline || !menu) return;
        // At the current row, or the top of the list without one.
        QPoint at(outline->viewport()->width() / 4, 4);
        const QModelIndex current = outline->currentIndex();
        if (current.isValid()) at = outline->visualRect(current).center();
        outline->PopUpContextMenu(menu, at);
    });
}
