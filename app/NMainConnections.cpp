// Where a site or a local folder opens: the window enumerator and MakeConnection.
#include "app/NMain.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/GDriveExtension.h"
#include "panes/NFileBrowser.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QFileInfo>

// Chooses the pane in which a site or folder opens, and finds a pane that can lend its connection.
// The window walk copies the documents that have a controller into weak pointers and steps through
// them with one shared cursor, so a second start in the middle of a walk would reset the first.
// MakeConnection uses that walk to look for a reusable window, falls back to a new tab and then to
// a new window, and finally hands the chosen pane to its document, which connects it or lists the
// folder.
int NMain::StartWindowEnumerator() {
    iWindows.clear();
    for (NDocument* doc : iDocuments)
        if (doc->WC()) iWindows << doc;
    iWndEnumerator = 0;
    return int(iWindows.size());
}

NDocument* NMain::GetLastEnumeratedDocument(WndController** controller) {
    while (iWndEnumerator < iWindows.size()) {
        NDocument* doc = iWindows[iWndEnumerator++];
        // A document destroyed since the snapshot reads as null here, and one may have lost its
        // controller meanwhile; both are passed over without ending the walk.
        if (!doc || !doc->WC()) continue;
        if (controller) *controller = doc->WC();
        return doc;
    }
    if (controller) *controller = nullptr;
    return nullptr;
}

void NMain::ReleaseWindowEnumerator() {
    iWindows.clear();
    iWndEnumerator = 0;
}

NFileBrowser* NMain::MakeConnection(const CServerInfo* server, const QString& pathIn, bool folder,
                                    bool createNew, NFileBrowser* pane) {
    NDocument* document = nullptr;
    NFileBrowser* target = nullptr;
    if (!createNew) {
        StartWindowEnumerator();
        while (NDocument* doc = GetLastEnumeratedDocument())
            if (doc->AllowNewConnection(pane)) {
                document = doc;
                break;
            }
        ReleaseWindowEnumerator();
        if (document) {
            document->MakeCurrent();
            // A pane given by the caller wins for sites and folders alike; without one the
            // document names the pane.
            target = server || !pane ? (pane ? pane : document->GetBrowserForConnectFromAB()) : pane;
            if (!target) target = document->LeftBrowser();
        }
    }
    if (!document) {
        NDocument* front = nullptr;
        for (NDocument* doc : iDocuments)
            if (doc->WC()) {
                front = doc;
                break;
            }
        if (front && !pane) pane = front->GetBrowserForConnectFromAB();
        // The given pane's own document replaces the front one, so the tab is added to the window
        // that holds the pane.
        if (auto* own = pane ? dynamic_cast<NDocument*>(pane->Document()) : nullptr) front = own;
        if (front && pane && pane->iTabs) {
            document = front;
            const QString title =
                server ? (server->iShortName.IsEmpty() ? server->iName.Value() : server->iShortName.Value())
                       : QFileInfo(pathIn).fileName();
            target = pane->iTabs->AddTab(title, !server, server ? QString() : pathIn);
            front->MakeCurrent();
        } else {
            ++iLastOpenedDocNumber;
            document = MakeDocument();
            if (!document) return nullptr;
            target = document->GetBrowserForConnectFromAB();
        }
        if (!target) target = document->LeftBrowser();
    }
    if (!target) return nullptr;

    QString path = pathIn;
    if (server) {
        // The file name must be taken before path is cut down to its parent, since both come from
        // the same string. For a path like /pub/a.txt the name is a.txt and the folder /pub.
        if (!path.isEmpty() && !folder) {
            const PathType type = GDriveExtension::GuessPathType(path);
            target->SetSelectRemoteOn(GDriveExtension::LastRemotePathComponent(path, type));
            path = GDriveExtension::SuperRemotePathComponent(path, type);
            target->iUseSelectRemoteOn = true;
        }
        // Set before connecting, so the folder is in place whenever the login completes.
        target->SetChangeDirAfterLogin(path);
        document->ConnectFtpClient(target, server, NDocument::kNewConnection);
        return target;
    }
    // A local file is split the same way: /home/a/b.txt lists /home/a with b.txt as the name to
    // select, while a folder passes ".." instead.
    if (folder)
        document->RefreshBrowserAndCombo(target, path, QStringLiteral(".."));
    else
        document->RefreshBrowserAndCombo(target, QFileInfo(path).path(), QFileInfo(path).fileName());
    return target;
}

CThreadPtr<CFtpClient> NMain::TryToGrabClient(const CServerInfo& site) {
    for (NDocument* doc : iDocuments) {
        if (!doc->WC()) continue;
        if (NFileBrowser* pane = doc->PaneToLend(site)) return doc->LendClient(pane);
    }
    return {};
}
