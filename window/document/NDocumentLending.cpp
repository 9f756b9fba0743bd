// A pane's connection lent to the transfer queue and taken back. A server that allows one
// connection turns the queue's own away; the queue then borrows an idle pane's logged-in client
// and the pane keeps a stand-in that only knows the session (it runs nothing). The pane's next
// command takes the client back from the queue's pool when the queue no longer uses it.
//
// A client changes hands only while no worker runs on it, and always on the main thread: the
// pane lends it idle, and the pool gives it back idle. Nothing here waits for a worker.
#include "common/alerts/NAlertFactory.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/pool/NClient.h"
#include "engine/pool/NClientManager.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/CTextConverter.h"
#include "engine/text/TextEncoding.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "transfers/NMTM.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace {

QString Text(const char* key) {
    return Localization::Text(QLatin1String(key));
}

NClientManager* QueuePool() {
    NMTM* mtm = NMTM::Shared();
    return mtm ? mtm->iCM() : nullptr;
}

} // namespace

NFileBrowser* NDocument::PaneToLend(const CServerInfo& site) const {
    if (!iWC || iWindowIsClosing_) return nullptr;
    for (NTabs* tabs : {iWC->LTab(), iWC->RTab()}) {
        if (!tabs) continue;
        for (NFileBrowser* pane : tabs->Browsers()) {
            // A pane lends one client at a time: its stand-in has nothing to lend.
            if (!pane->iStolenFtpWithPath.isEmpty() || pane->Locked()) continue;
            if (!IsBrowserConnected(pane, &site, true)) continue;
            CFtpClient* client = pane->Client();
            // Not even a closing worker may still hold it.
            if (!client->IsIdle() || client->WorkerActive()) continue;
            if (!NClient::SessionServes(*client, site)) continue;
            return pane;
        }
    }
    return nullptr;
}

CThreadPtr<CFtpClient> NDocument::LendClient(NFileBrowser* pane) {
    if (!pane || !pane->Client()) return {};
    // Taking it out stops the pane's watch on its socket: the queue's worker reads it now.
    CThreadPtr<CFtpClient> lent = pane->TakeClient();
    QString folder = pane->RemotePath();
    if (folder.isEmpty()) folder = QString::fromUtf8(lent->iCurrentPath.CStr());
    if (folder.isEmpty()) folder = QStringLiteral("/");
    pane->iStolenFtpWithPath = folder;
    if (pane->iNoopTimer) {
        pane->iNoopTimer->stop();
        pane->iNoopTimer->deleteLater();
        pane->iNoopTimer = nullptr;
    }
    ConnectFtpClient(pane, nullptr, kForLending);
    if (CFtpClient* standIn = pane->Client()) standIn->CopySessionState(*lent);
    return lent;
}

bool NDocument::IsLentToQueue(const CServerInfo& site) const {
    NClientManager* pool = QueuePool();
    int state = 0;
    return pool && pool->RetainClientGrabBackState(site, this, &state) && state != 0;
}

void NDocument::AdoptGrabbedBackClient(std::shared_ptr<NClient>& pooled, NFileBrowser* pane) {
    if (!pooled || !pane) return;
    CThreadPtr<CFtpClient> back = pooled->TakeFtp();
    if (NClientManager* pool = QueuePool()) pool->DeallocClient(pooled);
    pooled.reset();
    if (!back) return;
    // A pane's client again: its records are the pane's, and a full server is waited for.
    back->iHistory = true;
    back->iEndOnBusyGreeting = false;
    if (const CServerInfo* site = pane->ConnectInfo()) {
        back->iSiteToUnicode =
            CTextConverter::Make(StringEncoding(site->iUnicode), CTextConverter::Direction::Decode);
        back->iUnicodeToSite = CTextConverter::Make(StringEncoding(site->iUnicode), CTextConverter::Direction::Encode,
                                                    CTextConverter::Invalid::Fail);
    }
    // The stand-in owns no connection; letting go of it ends nothing on the server.
    if (CThreadPtr<CFtpClient> standIn = pane->TakeClient()) standIn->iConnected.Set(false);
    pane->SetClient(std::move(back));
    const QString folder = pane->iStolenFtpWithPath;
    if (!folder.isEmpty()) {
        pane->SetChangeDirAfterLogin(folder);
        pane->SetRemotePath(folder);
    }
    pane->iStolenFtpWithPath.clear();
    pane->iConnectType = kReconnect;
    InitFtp(pane);
    pane->Client()->SetTraceLevel(3);
}

bool NDocument::TakeBackLentClient(ECommands command, const CommandParameter& parameter, NFileBrowser* pane) {
    NClientManager* pool = QueuePool();
    const CServerInfo* site = pane->ConnectInfo();
    std::shared_ptr<NClient> pooled = pool && site ? pool->RetainClientCanCreate(*site, this, false) : nullptr;
    if (!pooled) {
        ShowOneLimitAlert(pane);
        return false;
    }
    const QString folder = pane->iStolenFtpWithPath;
    AdoptGrabbedBackClient(pooled, pane);
    if (command == YNMR_CMD_CWD) return BeginAsyncCommand(YNMR_CMD_CWD, parameter, pane);
    // Back in the folder first; the command itself follows when the change of folder ends.
    pane->Client()->HoldCommand(command, parameter);
    pane->StoreSelectRemoteOn();
    return BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(pane->RealFileName(folder)), pane);
}

void NDocument::ShowOneLimitAlert(NFileBrowser* pane) {
    QMessageBox* box = NAlertFactory::AlertWithMessageText(Text(MLOC("OneLimitMsg1")), Text(MLOC("ABConnect")),
                                                           Text(MLOC("BtnCancel")), QString(),
                                                           Text(MLOC("OneLimitMsg2")));
    if (!OpenAlertSheet(box, QStringLiteral("OneLimitMsg1"))) return;
    QPointer<NFileBrowser> target(pane);
    connect(box, &QMessageBox::finished, this, [this, target, box](int) {
        if (NAlertFactory::ResultCode(box->clickedButton()) != 1000 || !target || iWindowIsClosing_) return;
        // The lent client stays with the queue; the pane opens a connection of its own.
        target->iConnectType = kReconnect;
        target->iStolenFtpWithPath.clear();
        if (CFtpClient* standIn = target->Client()) standIn->iConnected.Set(false);
        target->SetChangeDirAfterLogin(target->RemotePath());
        ConnectFtpClient(target, nullptr, kReconnect);
    });
}

bool NDocument::OpenAlertSheet(QMessageBox* box, const QString& name) {
    if (!box || !SheetWindow()) {
        delete box;
        return false;
    }
    box->setObjectName(name);
    box->setParent(SheetWindow(), box->windowFlags() | Qt::Sheet);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    NoteSheet(box);
    box->open();
    return true;
}

bool NDocument::HaveGrabbedClient(NFileBrowser* pane) {
    NClientManager* pool = QueuePool();
    const CServerInfo* site = pane ? pane->ConnectInfo() : nullptr;
    if (!pool || !site) return false;
    int state = 0;
    std::shared_ptr<NClient> pooled = pool->RetainClientGrabBackState(*site, this, &state);
    // A worker still ending a command holds it as much as a task does.
    if (state == 2 && (!pooled->iFtp() || !pooled->iFtp()->IsIdle() || pooled->iFtp()->WorkerActive())) state = 1;
    if (state == 2) {
        QString folder = site->iRemote.Value();
        if (folder.isEmpty()) folder = pane->RemotePath();
        if (folder.isEmpty()) folder = QString::fromUtf8(pooled->iFtp()->iCurrentPath.CStr());
        if (folder.isEmpty()) folder = QStringLiteral("/");
        AdoptGrabbedBackClient(pooled, pane);
        pane->SetChangeDirAfterLogin(QString());
        BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(pane->RealFileName(folder)), pane);
        return true;
    }
    if (state == 1) {
        const QString address = QString::fromUtf8(site->iAddr.CStr());
        QMessageBox* box = NAlertFactory::AlertWithMessageText(
            Text(MLOC("ConnLimit0")), Text(MLOC("BtnOK")), QString(), QString(),
            Text(MLOC("ConnLimit1")).arg(address));
        if (box) box->setIcon(QMessageBox::Information);
        OpenAlertSheet(box, QStringLiteral("ConnLimit0"));
        pane->SetChangeDirAfterLogin(QString());
        // The pane's next command takes the lent client back, once the queue is done with it.
        QString folder = pane->RemotePath();
        if (folder.isEmpty()) folder = site->iRemote.Value();
        if (folder.isEmpty()) folder = QStringLiteral("/");
        pane->iStolenFtpWithPath = folder;
        CFtpClient* client = pane->Client();
        if (client && !client->WorkerActive()) {
            // Its command has ended: what the refusal left open is closed here and now.
            if (client->iConnected.Get()) client->DisconnectNow();
            // Still showing the server's folder, the pane keeps the refused client as its stand-in
            // (it runs nothing before the lent one is back), so that its commands stay on offer.
            if (pane->iConnectType == kReconnect) client->iConnected.Set(true);
        } else if (client) {
            client->Disconnect(true);
        }
        if (pane->iConnectType != kReconnect) SetDisconnectedState(pane);
        return true;
    }
    return false;
}
