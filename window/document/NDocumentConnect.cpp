// Connecting a pane, starting its remote commands and receiving its worker's messages.
#include "clients/s3/CAmazonS3.h"
#include "clients/sftp/SCFtpClient.h"
#include "clients/webdav/WebDav.h"
#include "common/base/NAppHelp.h"
#include "common/prefs/NPrefs.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/CTextConverter.h"
#include "engine/text/TextEncoding.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "sites/NNewAddrBook.h"
#include "viewers/NTrace.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QComboBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace {

// Where a path of the address begins: after a '.' of the host part, a '/' that is not the last
// character.
bool AddressNamesAPath(const QByteArray& address) {
    const qsizetype dot = address.indexOf('.');
    const qsizetype slash = address.lastIndexOf('/');
    return dot < slash && slash != address.size() - 1;
}

// Completes the record's address in place: "dav.example.com" with the tail "/files" becomes
// "dav.example.com/files". That result names a path, so a later connect with the same record
// leaves it alone.
void AppendToAddress(CServerInfo* record, const QByteArray& tail) {
    QByteArray address = record->iAddr.CreateCFData();
    if (AddressNamesAPath(address)) return;
    // An empty address gets no separator, so the result is then just the tail without its leading
    // slashes.
    if (!address.isEmpty() && !address.endsWith('/')) address.append('/');
    QByteArray rest = tail;
    while (rest.startsWith('/'))
        rest.remove(0, 1);
    address.append(rest);
    record->iAddr = XString(address.constData());
}

} // namespace

// ===== Connecting a pane ===============================================================================

void NDocument::CorrectWebDavAddress(CServerInfo* record) {
    if (!record) return;
    AppendToAddress(record, record->iRemote.ToXString().CStr());
}

// Differs from CorrectWebDavAddress only in the source of the path: the user name is appended
// here, the remote folder there.
void NDocument::CorrectiDiskAddress(CServerInfo* record) {
    if (!record) return;
    AppendToAddress(record, record->iUser.CreateCFData());
}

// Picks the client class by protocol number and hands its ownership to the caller. The editable
// flag may be null; it is cleared first and set only in the default branch, so the caller can tell
// a plain CFtpClient from the specialised ones.
CThreadPtr<CFtpClient> NDocument::NewClientForProtocol(int protocol, bool* editable) {
    if (editable) *editable = false;
    switch (protocol) {
    case 1:
        return CThread::Create<SCFtpClient>();
    case 4:
    case 10:
        return CThread::Create<WebDav>();
    case 11:
        return CThread::Create<CAmazonS3>();
    default:
        // FTP (and FTP over TLS for 2). Protocols whose clients this build lacks connect as FTP
        // would; their sites cannot be made here yet.
        if (editable) *editable = true;
        return CThread::Create<CFtpClient>();
    }
}

// Prepares the pane's client and then starts CONNECT through BeginAsyncCommand. Only kReconnect
// keeps an existing client; the other types replace it. kForLending stops once the client is
// configured, leaving the pane's rows, type and connect type untouched.
void NDocument::ConnectFtpClient(NFileBrowser* pane, const CServerInfo* record, int type) {
    if (!pane) return;
    // A pane with a running command refuses the connect silently. A keep-alive does not count as
    // running.
    if (pane->iAsyncCommand != 0 && pane->iAsyncCommand != YNMR_CMD_NOOP) return;
    // From here on the work is done on the record the pane holds. The address corrections and the
    // remote folder set below therefore change that record.
    if (record) pane->SetConnectInfo(*record);
    CServerInfo* site = pane->ConnectInfo();
    // A connection of its own: a client the pane lent stays with the queue.
    if (type == kQuickConnect || type == kNewConnection || type == kRestoredTab) pane->iStolenFtpWithPath.clear();

    if (!(type == kReconnect && pane->Client())) {
        // The old client goes; letting go of it waits for nothing (its worker ends the
        // connection by itself).
        if (pane->Client()) {
            // The handler is detached before the client is released, because its worker may still
            // be closing the connection and should not report to this pane any more.
            pane->Client()->SetCocoaHandler(nullptr, nullptr);
            pane->TakeClient().reset();
        }
        // The check at the top let through nothing but a NOOP, and that belonged to the client
        // just released.
        pane->iAsyncCommand = 0;
        if (site) {
            bool editable = false;
            // The address must be complete before the host text is read from it further down, so
            // the path is added here, while the new client is being chosen.
            if (site->iProtocol == 4) {
                site->iSetPerm = false;
                CorrectWebDavAddress(site);
            } else if (site->iProtocol == 10) {
                site->iSetPerm = false;
                CorrectiDiskAddress(site);
            }
            // Without a record no client is made. The code below therefore tests client and site
            // separately.
            pane->SetClient(NewClientForProtocol(site->iProtocol, &editable));
            if (editable) pane->SetEditable(true);
        }
        InitFtp(pane);
        if (type != kForLending) {
            // The local rows go: until the first listing the pane shows the site's nothing.
            if (pane->Type() != 1) pane->RemoveAllRows();
            // A new connection in place of the old: the queue lets go of the pane.
            if (pane->Type() == 1) BrowserRemoteDisconnected(pane);
            pane->SetType(1);
            // The window has one transcript view. Traces that write to it are detached before this
            // pane's trace gets it, otherwise two sessions would mix their text there.
            ClearTraceAssigments();
            iTrace = pane->Trace();
            if (iTrace && iWC) iTrace->SetTextField(iWC->iTextView1());
        }
    }
    if (type != kForLending) pane->iConnectType = type;

    CFtpClient* client = pane->Client();
    if (client) {
        // Ends what the client still has open; a worker does it, so the connect below waits
        // behind it instead of here.
        pane->StopIdleWatch();
        client->Disconnect(true);
        // Passive mode is the default when there is no record; the other two options are then off.
        client->iPassive = site ? site->iPassive : true;
        client->iPercentDecode = site && site->iPercent;
        client->iListLa = site && site->iListLa;
        // A client meant for lending is now configured. No CONNECT is started from here, and the
        // pane's selection, timer and title stay as they are.
        if (type == kForLending) return;
    }

    // The remembered row is used only if it is set and its flag was raised for this connect;
    // otherwise ".." is selected. The flag is lowered right after, so it serves one connect.
    if (pane->iSelectRemoteOn.isEmpty() || !pane->iUseSelectRemoteOn)
        pane->SetSelectRemoteOn(QStringLiteral(".."));
    pane->iUseSelectRemoteOn = false;
    if (pane->iNoopTimer) {
        pane->iNoopTimer->stop();
        pane->iNoopTimer->deleteLater();
        pane->iNoopTimer = nullptr;
    }

    // The text passed to CONNECT is the site's address or, with a firewall, the firewall's address
    // in its place.
    QByteArray host = site ? site->iAddr.CreateCFData() : QByteArray();
    // A firewall text kept in the secret store is read by the client on its worker.
    if (site && site->iFire != 0 && !site->iProxy.IsEmpty() && !CFtpClient::IsSecretReference(site->iProxy)) {
        QByteArray proxy = site->iProxy.CreateCFData();
        // The site's port is carried over to the firewall text: "ftp.example.com:2121" with the
        // proxy "gate.example.com" gives "gate.example.com:2121". The search starts at 1, so a
        // colon in first position is not taken for a port. Without a port the proxy text is used
        // unchanged.
        const qsizetype colon = host.indexOf(':', 1);
        if (colon > 0) proxy.append(host.mid(colon));
        host = proxy;
    }

    pane->SetType(1);
    if (pane->iPathSelector) WndController::SetRootItemInCombo(pane->iPathSelector);
    if (type == kReconnect) {
        // A reconnect should come back to the folder the pane was showing, not to the site's start
        // folder. An empty path leaves the record's folder in place.
        if (site && !pane->RemotePath().isEmpty()) site->iRemote.AssignCFString(pane->RemotePath());
    }
    const char* security = "";
    // The empty text stands for all protocols other than 2.
    if (site && site->iProtocol == 2) security = site->iOSType == 10 ? "SSL2" : "SSL";

    // A reconnect keeps the pane's converters. The client's own pair below is rebuilt on each
    // connect, as the client may be new or the record's encoding changed.
    if (type != kReconnect) pane->InitConverters();
    if (client && site) {
        client->iSiteToUnicode =
            CTextConverter::Make(StringEncoding(site->iUnicode), CTextConverter::Direction::Decode);
        // Encoding is set to fail on a character the site's encoding cannot hold, so that a name
        // is not sent to the server in an altered form.
        client->iUnicodeToSite = CTextConverter::Make(
            StringEncoding(site->iUnicode), CTextConverter::Direction::Encode, CTextConverter::Invalid::Fail);
    }
    if (NTrace* trace = pane->Trace()) trace->SetTitle(site ? site->iName.Value() : QString());
    if (client) {
        client->SetTraceLevel(3);
        // InitFtp did this for a new client, but a reconnect that kept its client skipped InitFtp,
        // so the record and the handler are set here for both cases.
        if (site) client->SetServerInfo(site);
        client->SetCocoaHandler(this, pane);
        // The server is full with the connection this pane lent: no use retrying it, the refusal
        // takes the lent one back instead (HaveGrabbedClient).
        client->iEndOnBusyGreeting = site && IsLentToQueue(*site);
    }
    // The host comes first and the security text second. If the pane has lent its client,
    // BeginAsyncCommand goes to TakeBackLentClient instead of connecting.
    BeginAsyncCommand(YNMR_CMD_CONNECT,
                      CommandParameter::Strings({XString(host.constData()), XString(security)}), pane);
}

// Gives a client the minimum it needs before use: a trace level, a receiver for its messages, the
// site record and an offline cache, which the client then owns. Without a client only the
// stored-command flag is reset.
void NDocument::InitFtp(NFileBrowser* pane) {
    if (!pane) return;
    pane->iMakeingStoredCmd = false;
    CFtpClient* client = pane->Client();
    if (!client) return;
    client->SetTraceLevel(2);
    client->SetCocoaHandler(this, pane);
    if (pane->ConnectInfo()) client->SetServerInfo(pane->ConnectInfo());
    client->SetOfflineCache(std::make_unique<DBOfflineBrowser>(false));
    pane->SetPlacardInfo2(true);
}

// Passes the pane's own record with kReconnect, so a client that is still there is reused and the
// current remote folder is kept.
void NDocument::ConnectFtpClientForBrowser(NFileBrowser* pane) {
    if (pane) ConnectFtpClient(pane, pane->ConnectInfo(), kReconnect);
}

void NDocument::DelayedConnectFtpClientForBrowser(NFileBrowser* pane) {
    if (pane) ConnectFtpClient(pane, pane->ConnectInfo(), kRestoredTab);
}

void NDocument::ConnectFtpClientLater(NFileBrowser* pane, const CServerInfo& record, int type,
                                      int milliseconds) {
    // Both the pane and the caller's record may be gone when the timer fires. The guarded pointer
    // then reads as null, and the shared copy keeps the record alive for as long as the lambda
    // exists. With the document as context, the call is also dropped if the document is destroyed.
    QPointer<NFileBrowser> target(pane);
    auto copy = std::make_shared<CServerInfo>(record);
    QTimer::singleShot(milliseconds, this, [this, target, copy, type] {
        if (target && !iWindowIsClosing_) ConnectFtpClient(target, copy.get(), type);
    });
}

// Accepts only the panes shown at left and right. The transcript view follows the pane that was
// last active; if its trace is already the current one, nothing is moved.
void NDocument::BecomeFirstResponder(NFileBrowser* pane) {
    if (!iWC || !pane || (pane != iLBrws && pane != iRBrws)) return;
    iLastResponder_ = pane;
    if (iTrace == pane->Trace()) return;
    ClearTraceAssigments();
    iTrace = pane->Trace();
    if (iTrace) iTrace->SetTextField(iWC->iTextView1());
}

// Goes through the tabs of both sides, not just the visible panes, since a trace in a background
// tab may still hold the view. Traces that write elsewhere keep their target.
void NDocument::ClearTraceAssigments() {
    if (!iWC) return;
    for (NTabs* tabs : {iWC->LTab(), iWC->RTab()}) {
        if (!tabs) continue;
        for (NFileBrowser* pane : tabs->Browsers())
            if (NTrace* trace = pane->Trace(); trace && trace->AlternateEdit() == iWC->iTextView1())
                trace->SetTextField(nullptr);
    }
    iTrace = nullptr;
}

// ===== Starting remote commands =========================================================================

bool NDocument::BeginAsyncCommand(ECommands command, const CommandParameter& parameter, NFileBrowser* pane) {
    // True means the command was started or stored behind a running keep-alive; on the paths
    // handled here, false means the pane and its display did not enter a new command.
    if (!pane) return false;
    CFtpClient* client = pane->Client();
    const CServerInfo* site = pane->ConnectInfo();
    // This comes before the busy and client tests, because a pane whose client is lent out must
    // first get it back; the command and its parameter are handed on for that.
    if (!pane->iStolenFtpWithPath.isEmpty()) return TakeBackLentClient(command, parameter, pane);
    if (site && site->iProtocol == 12 &&
        (command == YNMR_CMD_GET || command == YNMR_CMD_GETEDIT || command == YNMR_CMD_SYNGET ||
         command == YNMR_CMD_RELAYLIST || command == YNMR_CMD_QGET))
        return false;
    // A keep-alive does not hold a command back: the client runs it when the NOOP ends.
    if (pane->iAsyncCommand != 0 && pane->iAsyncCommand != YNMR_CMD_NOOP) return false;
    if (!client) return false;
    client->SetCocoaHandler(this, pane);

    // The command BeginCommand will display. For REPEAT this is the stored command, so the pane
    // shows the work actually being redone.
    int started = command;
    if (command == YNMR_CMD_CONNECT) {
        // Set on each CONNECT, also to false, so a reused client does not keep the setting of an
        // earlier record.
        client->SetPeerLogin(site && QByteArray(site->iAcct.CStr()) == CFtpClient::kPeerLoginMarker);
    }
    if (command == YNMR_CMD_REPEAT) {
        // The listed commands are not repeated. The check stands before the pane is changed, so a
        // refusal leaves no trace.
        const int stored = client->GetStoredCommand();
        switch (stored) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 28:
            return false;
        default:
            break;
        }
        pane->iMakeingStoredCmd = true;
        if (!client->BeginAsyncCommand(YNMR_CMD_REPEAT)) return false;
        // The pane notes the stored command rather than REPEAT, so the code that tests
        // iAsyncCommand, such as the progress display, treats it like a first run.
        pane->iAsyncCommand = stored;
        started = stored;
    } else {
        if (!client->BeginAsyncCommand(command, parameter)) {
            // The client is still busy with the keep-alive, so the command is stored and counts as
            // accepted. The pane goes on recording NOOP, and BeginCommand is not called here.
            if (pane->iAsyncCommand == YNMR_CMD_NOOP) {
                client->StoreCommand();
                return true;
            }
            return false;
        }
        pane->iAsyncCommand = command;
        if (command == YNMR_CMD_LIST) pane->iListingMayBeCached = parameter.String(0) == XString("O");
        // With synchronised browsing locked, a folder change marks one step on the client. The
        // finish message takes it off again after FinishAsyncCommand has run.
        if ((command == YNMR_CMD_CWD || command == YNMR_CMD_CDUP) && iSynchroBrowsingLocked)
            client->iSynchroSteps = 1;
    }
    pane->iListOfflineOptimize = false;
    // iAsyncCommand must be set before this call, since SetProgressForCopy reads it to choose
    // between a percentage and an open-ended bar.
    BeginCommand(started, pane);
    if (iWC) iWC->ScheduleMenuValidation();
    return true;
}

void NDocument::SetStatusKey(NFileBrowser* pane, const char* key) {
    if (pane) pane->SetStatusText(Localization::Text(QLatin1String(key)));
}

// Sets up what the pane shows for a command that has just started: lock, icon, progress, status
// text. It starts nothing on the client itself.
void NDocument::BeginCommand(int command, NFileBrowser* pane) {
    if (!pane) return;
    // A worker holds the connection now.
    pane->StopIdleWatch();
    // A real command gives the idle watch a fresh allowance of probes. A NOOP must not, since the
    // NOOPs are what is being counted.
    if (command != YNMR_CMD_NOOP) pane->iIdleProbes = 0;
    if (command != YNMR_CMD_NOOP && pane->iNoopTimer) {
        pane->iNoopTimer->stop();
        pane->iNoopTimer->deleteLater();
        pane->iNoopTimer = nullptr;
    }
    // Commands that LocksPane does not name are still locked if their number is above 45.
    if (LocksPane(command) || command > 45) pane->Lock();
    pane->iNoData = 0;
    const CServerInfo* site = pane->ConnectInfo();
    auto progress = [&] { SetProgressForCopy(true, pane); };
    auto animated = [&] { pane->TransferStartedFromTM(false, true); };
    auto plain = [&] { pane->TransferStartedFromTM(false, false); };
    auto delayed = [&] {
        // Drops a timer still pending for this pane, so iShowProgress holds no more than one for
        // it.
        CancelShowProgress(pane);
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        QPointer<NFileBrowser> target(pane);
        connect(timer, &QTimer::timeout, this, [this, target, timer] {
            iShowProgress.remove(target.data());
            timer->deleteLater();
            if (target) ShowProgress(target);
        });
        iShowProgress.insert(pane, timer);
        // The bar and the lock come after half a second. If CancelShowProgress is called sooner,
        // the pane shows neither for a quick command.
        timer->start(500);
    };
    switch (command) {
    case YNMR_CMD_CONNECT:
    case YNMR_CMD_RECONNECT:
        // A new session: every folder's cached listing may be older than it.
        pane->iServerListedFolders.clear();
        pane->iConnecting = true;
        if (NTabs* tabs = pane->iTabs; tabs && site)
            tabs->SetTitleForTabWithBrowser(pane, site->iShortName.IsEmpty() ? site->iName.Value()
                                                                             : site->iShortName.Value());
        pane->SetTransferIcon(QStringLiteral("connectIco"));
        progress();
        SetStatusKey(pane, MLOC("StatCONN"));
        animated();
        // A RECONNECT shares this case but does not add to the recent connections.
        if (command == YNMR_CMD_CONNECT && site)
            if (NNewAddrBook* book = NNewAddrBook::Shared()) book->StoreRecentConnection(*site);
        break;
    case YNMR_CMD_LOGIN:
        pane->SetTransferIcon(QStringLiteral("connectIco"));
        progress();
        animated();
        SetStatusKey(pane, MLOC("StatLOGN"));
        break;
    case YNMR_CMD_LIST:
    case YNMR_CMD_LISTDIR:
    case YNMR_CMD_RELIST:
        animated();
        pane->SetTransferIcon(QStringLiteral("listIco"));
        progress();
        SetStatusKey(pane, MLOC("StatLIST"));
        break;
    case YNMR_CMD_CWD:
    case YNMR_CMD_CWDPWD:
        delayed();
        SetStatusKey(pane, MLOC("StatCWD"));
        break;
    case YNMR_CMD_CDUP:
        delayed();
        SetStatusKey(pane, MLOC("StatCDUP"));
        break;
    case YNMR_CMD_PWD:
        delayed();
        SetStatusKey(pane, MLOC("StatPWD"));
        break;
    case YNMR_CMD_GET:
    case YNMR_CMD_RELAYLIST:
        pane->SetTransferIcon(QStringLiteral("downIco"));
        progress();
        SetStatusKey(pane, MLOC("StatGET"));
        // GET shares the icon and text but does not report a transfer start here; PUT and RELAY
        // below are split in the same way.
        if (command == YNMR_CMD_RELAYLIST) plain();
        break;
    case YNMR_CMD_PUT:
    case YNMR_CMD_RELAY:
        pane->SetTransferIcon(QStringLiteral("upIco"));
        progress();
        SetStatusKey(pane, MLOC("StatPUT"));
        if (command == YNMR_CMD_RELAY) plain();
        break;
    case YNMR_CMD_MKD:
        progress();
        SetStatusKey(pane, MLOC("StatMKD"));
        break;
    case YNMR_CMD_DELETE:
        pane->SetTransferIcon(QStringLiteral("deleteIco"));
        progress();
        animated();
        SetStatusKey(pane, MLOC("StatRMV"));
        break;
    case YNMR_CMD_RENAME:
        progress();
        SetStatusKey(pane, MLOC("StatREN"));
        break;
    case YNMR_CMD_MOVE:
        progress();
        SetStatusKey(pane, MLOC("StatMOV"));
        break;
    case YNMR_CMD_FOLDERSIZE:
        animated();
        progress();
        SetStatusKey(pane, MLOC("StatSIZE"));
        break;
    case YNMR_CMD_SIZE:
    case YNMR_CMD_SIZES:
        progress();
        SetStatusKey(pane, MLOC("StatSIZE"));
        break;
    case YNMR_CMD_FIND:
        progress();
        animated();
        SetStatusKey(pane, MLOC("StatFIND"));
        break;
    case YNMR_CMD_CHMOD:
    case YNMR_CMD_PERMMASK:
        progress();
        SetStatusKey(pane, MLOC("StatPERM"));
        break;
    case YNMR_CMD_CHOWN:
        progress();
        SetStatusKey(pane, MLOC("StatOGSET"));
        break;
    case YNMR_CMD_SETDEFPERM:
        progress();
        SetStatusKey(pane, MLOC("StatSDEFP"));
        break;
    case YNMR_CMD_GETDEFPERM:
        progress();
        SetStatusKey(pane, MLOC("StatGDEFP"));
        break;
    case YNMR_CMD_GETEDIT:
        pane->SetTransferIcon(QStringLiteral("downIco"));
        plain();
        SetStatusKey(pane, MLOC("StatGETBBE"));
        break;
    case YNMR_CMD_PUTEDIT:
        pane->SetTransferIcon(QStringLiteral("upIco"));
        SetStatusKey(pane, MLOC("StatPUTBBE"));
        break;
    case YNMR_CMD_ENTER:
        progress();
        SetStatusKey(pane, MLOC("StatCDIFDIR"));
        break;
    // A keep-alive changes the status text only; it shows no icon or progress bar.
    case YNMR_CMD_NOOP:
        SetStatusKey(pane, MLOC("StatNOOP"));
        break;
    case YNMR_CMD_RAW:
    case YNMR_CMD_RAW2:
        progress();
        SetStatusKey(pane, MLOC("StatRAWCMD"));
        break;
    case YNMR_CMD_INFO:
        delayed();
        SetStatusKey(pane, MLOC("StatGetInfo"));
        break;
    case YNMR_CMD_LINKS:
        delayed();
        SetStatusKey(pane, MLOC("StatGetLinks"));
        break;
    default:
        break;
    }
}

bool NDocument::BrowserSupportsSegmenting(NFileBrowser* pane) const {
    // Segmenting needs a remote pane with protocol 0. A restart capability that is not yet known
    // counts as usable; only a definite No rules it out.
    if (!pane || pane->Type() != 1 || !pane->Client() || !pane->ConnectInfo()) return false;
    return pane->Client()->iRestState != CFtpClient::Capability::No && pane->ConnectInfo()->iProtocol == 0;
}

// ===== Worker messages ===================================================================================

void NDocument::CocoaResponseHandler(const PortMessage& message) {
    // The cast gives null for a context that is not a pane. Such messages are dropped, as are
    // those for a pane whose handler is no longer active.
    auto* pane = dynamic_cast<NFileBrowser*>(message.context);
    if (!pane || !pane->iHandlerActive_()) return;
    const QByteArray payload = message.data.value_or(QByteArray());
    switch (message.id) {
    case kMsgQuestion: {
        // The payload holds two raw pointers, the sender and then its data: 16 bytes with 8-byte
        // pointers. They are copied out with memcpy because a byte array does not promise pointer
        // alignment.
        if (payload.size() < qsizetype(2 * sizeof(void*))) return;
        CPortComm* sender = nullptr;
        const void* data = nullptr;
        std::memcpy(&sender, payload.constData(), sizeof sender);
        std::memcpy(&data, payload.constData() + sizeof(void*), sizeof data);
        if (!sender) return;
        if (sender->Kind() == kPortCommLocal)
            ShowLocalCopierMessage(pane, data, sender);
        else
            ShowFtpClientMessage(pane, sender->Kind(), data, sender);
        break;
    }
    case kMsgFinished: {
        CPortComm* sender = nullptr;
        if (payload.size() >= qsizetype(sizeof sender))
            std::memcpy(&sender, payload.constData(), sizeof sender);
        if (!sender) {
            qWarning("CPortComm is NULL!");
            return;
        }
        // A local copy does not run on the pane's client, so it must be handled before the
        // comparison with that client below.
        if (sender->Kind() == kPortCommLocal) {
            LocalCopyFinished(pane);
            return;
        }
        CFtpClient* client = pane->Client();
        if (sender != client) return; // a client the pane has let go of
        // A message 4 while the client is busy ended an earlier run (a keep-alive that a
        // command followed, a close that a connect followed); the running command reports
        // itself. Without a command of the pane there is nothing to finish.
        if (!client->IsIdle() || client->WorkerActive() || pane->iAsyncCommand == 0) return;
        // Puts the plain site name back in the window title, in place of the name with a
        // percentage that SetProgress wrote.
        if (iUpdateMiniTitle && pane->ConnectInfo()) {
            SetMiniTitle(pane, pane->ConnectInfo()->iName.Value());
            pane->pMiniTitle = pane->ConnectInfo()->iName.Value();
        }
        pane->pTransImage.clear();
        FinishAsyncCommand(pane);
        // The client is fetched again because FinishAsyncCommand may have replaced or released it.
        if (CFtpClient* still = pane->Client(); still && still->iSynchroSteps > 0) --still->iSynchroSteps;
        break;
    }
    case kMsgFileProgress:
    case kMsgListProgress:
    case kMsgFileProgressRate:
    case kMsgListProgressRate:
        SetProgress(message.id, payload, pane);
        break;
    case kMsgStatusText:
        if (!payload.isEmpty()) SetName(QString::fromUtf8(payload), pane);
        break;
    case kMsgTranscript:
        if (NTrace* trace = pane->Trace()) trace->AppendText(payload);
        break;
    case kMsgRateNoSize: {
        // A rate without a known size is shown only while one of these commands runs; for others
        // the message is ignored.
        switch (pane->iAsyncCommand) {
        case 10:
        case 11:
        case 22:
        case 23:
        case 35:
        case 36:
        case 37:
            break;
        default:
            return;
        }
        if (payload.size() < 8) return;
        // The upper 32 bits are the rate and bits 16 to 31 the seconds left. 0x00000400003C0000
        // gives a rate of 1024 and 60 seconds.
        uint64_t word = 0;
        std::memcpy(&word, payload.constData(), 8);
        // The current icon is remembered before the delay icon replaces it, and only the first
        // time; a second pass would remember the delay icon itself. SetProgress puts the
        // remembered one back.
        if (pane->pTransImage.isEmpty()) {
            pane->RememberTransferIcon();
            pane->SetTransferIcon(QStringLiteral("delayIco"));
        }
        pane->SetRate(ConvertTransRate(uint32_t(word >> 32)));
        pane->SetTimeLeft(ConvertTimeLeft(uint16_t((word >> 16) & 0xFFFF)));
        break;
    }
    default:
        break;
    }
}

// Joins this pane's part with the one the other pane stored, so both show in one window title. An
// empty part on the other side leaves just this one. The part is stored at the end for the other
// pane's next update.
void NDocument::SetMiniTitle(NFileBrowser* pane, const QString& part) {
    if (!iWC || !pane) return;
    NFileBrowser* other = pane == iLBrws ? iRBrws : iLBrws;
    QString title = part;
    if (other && !other->pMiniTitle.isEmpty()) {
        const QString left = pane == iLBrws ? part : other->pMiniTitle;
        const QString right = pane == iLBrws ? other->pMiniTitle : part;
        title = QStringLiteral("%1 | %2").arg(right, left);
    }
    iWC->setWindowTitle(title);
    pane->pMiniTitle = part;
}

void NDocument::SetProgress(unsigned id, const QByteArray& payload, NFileBrowser* pane) {
    if (!pane || payload.size() < 4) return;
    // Regular progress has resumed after a stretch without sizes, so the icon saved at that point
    // returns.
    if (!pane->pTransImage.isEmpty()) {
        pane->SetTransferIcon(pane->pTransImage);
        pane->pTransImage.clear();
    }
    uint32_t w = 0;
    std::memcpy(&w, payload.constData(), 4);
    // The low 16 bits carry percentages and the high 16 the seconds left. 0x003C2A10 means 60
    // seconds, 42 percent overall (0x2A) and 16 percent for the file (0x10). A low half of 0xFFFF
    // means no percentage at all.
    if ((w & 0xFFFF) != 0xFFFF) {
        int percent = -1;
        if (id == kMsgListProgress || id == kMsgListProgressRate) {
            const int overall = int((w >> 8) & 0xFF);
            // 255 marks an unknown overall value; percent then stays at -1 and both bar and title
            // are left alone. File messages update the title but not the bar.
            if (overall != 255) {
                percent = overall;
                if (NBrowserView* tab = pane->BrowserTab()) tab->SetProgressValue(percent);
            }
        } else {
            percent = int(w & 0xFF);
        }
        if (percent >= 0 && iUpdateMiniTitle) {
            const QString name = pane->Type() == 1 && pane->ConnectInfo()
                                     ? pane->ConnectInfo()->iName.Value()
                                     : Localization::Text(QStringLiteral(MLOC("MainTitle")));
            SetMiniTitle(pane, QStringLiteral("%1 (%2%)").arg(name).arg(percent));
            pane->pProgress = percent;
        }
    }
    const uint16_t seconds = uint16_t(w >> 16);
    // These two kinds carry no rate, so they end here. 65535 seconds means the time is unknown,
    // and the time shown before stays.
    if (id == kMsgFileProgress || id == kMsgListProgress) {
        if (seconds != 65535) pane->SetTimeLeft(ConvertTimeLeft(seconds));
        return;
    }
    // For a list, an unknown time drops the rate as well, so the pane keeps its earlier pair of
    // values.
    if (id == kMsgListProgressRate && seconds == 65535) return;
    if (payload.size() < 8) return;
    uint32_t rate = 0;
    // The rate fills the second four bytes, after the word with the percentages and the time.
    std::memcpy(&rate, payload.constData() + 4, 4);
    pane->SetRate(ConvertTransRate(rate));
    pane->SetTimeLeft(ConvertTimeLeft(seconds));
}

void NDocument::SetName(const QString& text, NFileBrowser* pane) {
    if (!pane) return;
    pane->SetStatusText(text);
    // A new status text starts a new item, so the time and rate of the previous one are blanked.
    pane->SetTimeStrings(Localization::Text(QStringLiteral(MLOC("TimeLeft"))), QString(), QString());
}

// With flag set, the bar starts at 0 and stays there if percentages are expected: for GET, and
// outside panes of type 2 for PUT or when sizes are calculated beforehand. Otherwise, and with
// flag false, it gets -1.
void NDocument::SetProgressForCopy(bool flag, NFileBrowser* pane) {
    if (!pane) return;
    NBrowserView* tab = pane->BrowserTab();
    if (!tab) return;
    if (flag) {
        tab->SetProgressValue(0);
        const bool knowsSizes = pane->iAsyncCommand == YNMR_CMD_GET;
        NPrefs* prefs = NPrefs::Shared();
        if (knowsSizes ||
            (pane->Type() != 2 && ((prefs && prefs->PreCalcSize()) || pane->iAsyncCommand == YNMR_CMD_PUT)))
            return;
    }
    tab->SetProgressValue(-1);
}

void NDocument::CancelShowProgress(NFileBrowser* pane) {
    // Taking the entry removes it from the map and yields null if there is none, so calling this
    // without a pending timer does no harm.
    if (QTimer* timer = iShowProgress.take(pane)) {
        timer->stop();
        timer->deleteLater();
    }
}

void NDocument::ShowProgress(NFileBrowser* pane) {
    // Half a second has passed since the command began, so the pane must be confirmed as part of
    // this window before its members are used.
    if (!IsPaneOfWindow(pane)) {
        qWarning("ErrorSP: Released browser.");
        return;
    }
    if (!pane->iHandlerActive_()) return;
    SetProgressForCopy(false, pane);
    pane->Lock();
}

void NDocument::NoopTimer(NFileBrowser* pane) {
    // A timer tick may arrive after the pane lost its client or while the window closes; it is
    // then ignored.
    if (iWindowIsClosing_ || !pane || !pane->ConnectInfo() || !pane->Client()) return;
    const int protocol = pane->ConnectInfo()->iProtocol;
    if (protocol == 0 || protocol == 1 || protocol == 2) BeginAsyncCommand(YNMR_CMD_NOOP, {}, pane);
}

// ===== The idle control connection =====================================================================

namespace {

// Keep-alives the watch may start in a row for text the server sent unasked; after that it waits
// for the next command (a server that keeps talking is not answered with a stream of NOOPs).
constexpr int kIdleProbeLimit = 2;

bool KeepsAControlConnection(const CServerInfo* site) {
    return site && (site->iProtocol == 0 || site->iProtocol == 1 || site->iProtocol == 2);
}

} // namespace

// Watches the control socket between commands, so that a session the server ends is noticed
// without waiting for the next command. The old watch is stopped first, which keeps it to one per
// pane.
void NDocument::WatchIdleConnection(NFileBrowser* pane) {
    if (!pane) return;
    pane->StopIdleWatch();
    CFtpClient* client = pane->Client();
    // No worker holds the client now: its socket is the owner's to look at.
    if (iWindowIsClosing_ || pane->Type() != 1 || pane->iAsyncCommand != 0 || !client ||
        !KeepsAControlConnection(pane->ConnectInfo()) || !client->iConnected.Get() || client->WorkerActive())
        return;
    const int socket = client->iControlSocket;
    if (socket < 0) return;
    // The notifier is a child of the pane and goes away with it. The socket number is captured so
    // that the slot can tell whether the client has since moved to another connection.
    auto* watch = new QSocketNotifier(socket, QSocketNotifier::Read, pane);
    QPointer<NFileBrowser> target(pane);
    connect(watch, &QSocketNotifier::activated, this, [this, target, socket] {
        if (target) IdleConnectionStirred(target, socket);
    });
    pane->iIdleWatch = watch;
}

void NDocument::IdleConnectionStirred(NFileBrowser* pane, int socket) {
    // The notifier would keep firing as long as unread bytes are waiting, so it is stopped before
    // anything else. WatchIdleConnection makes a new one where it is wanted.
    pane->StopIdleWatch();
    CFtpClient* client = pane->Client();
    // The conditions are tested again because a command may have started, or the client changed,
    // since the watch was set.
    if (iWindowIsClosing_ || !pane->iHandlerActive_() || pane->Type() != 1 || pane->iAsyncCommand != 0 ||
        !client || client->WorkerActive() || client->iControlSocket != socket || !client->iConnected.Get())
        return;
    char byte = 0;
    // Peeking leaves the byte in the socket for the client to read, and MSG_DONTWAIT keeps the
    // window from blocking if nothing is there after all.
    const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Nothing to read yet, or the call was interrupted: a false alarm, so the watch is set again.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        WatchIdleConnection(pane);
        return;
    }
    if (got <= 0) {
        // End of file or a reset: the server ended the session.
        SessionEndedByServer(pane);
        return;
    }
    // Text the server sent unasked ("421 Timeout." before it closes): an FTP keep-alive reads it
    // and ends as the server's text says. SSH traffic is read with the next command.
    if (pane->ConnectInfo()->iProtocol == 1 || pane->iIdleProbes >= kIdleProbeLimit) return;
    // Counted before the NOOP starts; BeginCommand leaves the count alone for a NOOP. With a limit
    // of 2, a third unasked text in a row starts no further probe.
    ++pane->iIdleProbes;
    BeginAsyncCommand(YNMR_CMD_NOOP, {}, pane);
}

// Reached from the idle watch with no command running, so the pane is set to disconnected directly
// instead of through FinishAsyncCommand.
void NDocument::SessionEndedByServer(NFileBrowser* pane) {
    SetDisconnectedState(pane);
    SetStatusKey(pane, MLOC("StatNOTCONN"));
}

