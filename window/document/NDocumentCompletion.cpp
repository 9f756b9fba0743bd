// The end of every remote command of a pane (message 4): what follows it, the error shown, the
// listing handed to the pane, the disconnected state, and the controls brought up to date.
#include "common/alerts/NAlertFactory.h"
#include "common/alerts/NQuestion.h"
#include "common/base/NAppHelp.h"
#include "common/prefs/NPrefs.h"
#include "common/util/NAppHelpUi.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/FtpError.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CFileInfoList.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/CString.h"
#include "panes/NBackFwd.h"
#include "panes/NBrowserView.h"
#include "panes/NCounterItem.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "viewers/NTrace.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

namespace {

QString Text(const char* key) {
    return Localization::Text(QLatin1String(key));
}

// The path without one trailing separator of the server's path form (never the root itself).
QByteArray WithoutTrailingSeparator(QByteArray path, int pathType) {
    // One trailing separator is dropped, of the kind the server's path form uses: "/pub/" becomes
    // "/pub" and "C:\pub\" becomes "C:\pub". "/" stays because its length is 1. A DOS path of
    // exactly three characters such as "C:\" stays too, as cutting it would leave a bare drive.
    const char separator = pathType == kPathDos ? '\\' : '/';
    if (path.size() > 1 && path.endsWith(separator) && !(pathType == kPathDos && path.size() == 3))
        path.chop(1);
    return path;
}

// These four codes mean the session is gone whatever command was running. FtpClosedErr is not
// among them because its meaning depends on the command, so FinishAsyncCommand tests it
// separately.
bool IsLostConnection(int error) {
    return error == FtpSendErr || error == FtpRecvErr || error == FtpAbortErr || error == FtpAbortErr2;
}

} // namespace

// The pane is looked up by pointer in the tab lists of both sides and none of its members is read.
// The check therefore has to come before the first use of a pane that may have been released while
// its command ran.
bool NDocument::IsPaneOfWindow(NFileBrowser* pane) const {
    if (!pane || !iWC) return false;
    for (NTabs* tabs : {iWC->LTab(), iWC->RTab()})
        if (tabs && tabs->Browsers().contains(pane)) return true;
    return false;
}

// ===== Command completion
// ===================================================================================

void NDocument::FinishAsyncCommand(NFileBrowser* pane) {
    if (iWindowIsClosing_) return;
    if (!IsPaneOfWindow(pane)) {
        qWarning("Error: Released browser.");
        return;
    }
    // Any finished command ends the running keep-alive timer. The pointer has to become null here,
    // because ArmKeepAlive at the end of this method starts a new timer only when there is none.
    if (pane->iNoopTimer) {
        pane->iNoopTimer->stop();
        pane->iNoopTimer->deleteLater();
        pane->iNoopTimer = nullptr;
    }
    const int running = pane->iAsyncCommand;
    switch (running) {
    case 4:
    case 5:
    case 6:
    case 13:
    case 16:
    case 17:
    case 22:
        pane->TransferFromBrwsFinished();
        pane->iConnecting = false;
        break;
    default:
        break;
    }
    // For these four commands the progress value and the transfer icon stay as they are. The
    // others have both reset, and from 2 upwards they get the status text as well: 5 resets and
    // sets the text, while 1 only resets.
    if (running == 3 || running == 4 || running == 6 || running == 9) {
        SetStatusKey(pane, MLOC("StatCON0"));
    } else {
        if (NBrowserView* tab = pane->BrowserTab()) tab->SetProgressValue(-1);
        pane->SetTransferIcon(QString());
        if (running >= 2) SetStatusKey(pane, MLOC("StatCON0"));
    }
    CFtpClient* client = pane->Client();
    if (!client) return;

    const int command = pane->iAsyncCommand;
    // The number is saved and the field set to 0 before anything can follow. Later steps call
    // methods that return no result, such as RefreshBrowser, and read a nonzero iAsyncCommand as
    // the sign that a new command has started.
    pane->iAsyncCommand = 0;
    const int error = client->iLastError;
    // This catches a failed command that was not in the list above while the pane was still
    // connecting, so that iConnecting does not stay set.
    if (error != 0 && pane->iConnecting) {
        pane->TransferFromBrwsFinished();
        pane->iConnecting = false;
    }
    if (command != YNMR_CMD_NOOP) pane->ClearTimeStrings();
    if (command == YNMR_CMD_RELAY || command == YNMR_CMD_RELAYLIST) pane->TransferFromBrwsFinished();
    // The pane on the other side is refreshed if it shows a local folder. This happens before the
    // error is looked at, so it is done after a failed download too.
    if (command == YNMR_CMD_GET)
        if (NFileBrowser* opposite = pane->iOppositeBrowser; opposite && opposite->Type() == 2)
            RefreshBrowser(opposite, true);

    // Every way out from here on has to call this once, as its last step. It passes the saved
    // command and error, because a follow-up command may have changed the fields in the pane and
    // the client by then.
    auto finished = [&] {
        if (iCommandFinished) iCommandFinished(pane, command, error);
    };

    // --- Error classes ----------------------------------------------------------------------------
    if (error == FtpLogin5Err) {
        // Refused because the queue holds this pane's own connection: it comes back, or the
        // user is told that it is busy.
        if (HaveGrabbedClient(pane)) {
            pane->Unlock();
            UpdateControlItems(pane);
            finished();
            return;
        }
        SheetContext context;
        context.owner = pane;
        context.command = command;
        context.flag = true;
        pane->Unlock();
        CString user;
        // The server's text is passed on only from six characters upwards. A reply that is little
        // more than its code, such as "530 " with four characters, is replaced by an empty string.
        const QString serverText = QString::fromUtf8(client->iReply.GetText());
        ShowLoginFailed(pane, context, QString::fromUtf8(client->iUser.CStr()),
                        QString::fromUtf8(client->iPassword.CStr()),
                        serverText.size() >= 6 ? serverText : QString());
        finished();
        return;
    }
    // Failure to connect is offered for retry here only if the command was the connect itself.
    // FtpLogin4Err takes this path for every command. A listing that ends with FtpConnErr goes on
    // to the common path and is handled in its own case there.
    if (((error == FtpConnErr || error == FtpConn0Err) && command == YNMR_CMD_CONNECT) ||
        error == FtpLogin4Err) {
        CString text;
        client->GetErrorMessage(text);
        const QString message = QStringLiteral("Connection error\n") +
                                (error == FtpLogin4Err ? Text(MLOC("FtpLogin4Err")) : text.Value());
        SheetContext context;
        context.owner = pane;
        context.command = command;
        NQuestion::SetButtonOKTemp(QStringLiteral(MLOC("BtnRetry")));
        SetStatusKey(pane, MLOC("StatNOTCONN"));
        pane->Unlock();
        // Answer 1 asks ReconnectAnswer to connect again, and every other answer is passed on as
        // 2. The context is captured by value, so the callback does not depend on the local
        // variable.
        NoteSheet(NQuestion::ShowSheet(
            message, 0x402, NQuestion::kIconCaution, SheetWindow(),
            [this, context](int answer) { ReconnectAnswer(context, answer == 1 ? 1 : 2); }));
        finished();
        return;
    }
    // A closed session counts as lost except after commands 0, 1 and 3, which go on to the common
    // path. The codes of IsLostConnection count for every command.
    if ((error == FtpClosedErr && command != 0 && command != 1 && command != 3) || IsLostConnection(error)) {
        // A keep-alive of an idle pane found the session ended: nothing waits to be repeated,
        // and the pane shows that it is not connected rather than connecting again unasked.
        if (command == YNMR_CMD_NOOP &&
            (client->GetStoredCommand() == 0 || client->GetStoredCommand() == YNMR_CMD_NOOP)) {
            pane->Unlock();
            SessionEndedByServer(pane);
            finished();
            return;
        }
        SheetContext context;
        context.owner = pane;
        context.command = command;
        // Only FtpAbortErr clears the flag. FtpAbortErr2, although also an abort, leaves it set
        // like the send and receive errors.
        context.flag = error != FtpAbortErr;
        switch (command) {
        case 10:
        case 11:
        case 22:
        case 33:
        case 34:
        case 36:
        case 37:
            SetProgressForCopy(false, pane);
            break;
        default:
            break;
        }
        // The value is read before Unlock and ReconnectAnswer run, so the notice below depends on
        // the command that failed and not on the state those calls leave in the pane.
        const bool replaying = pane->iMakeingStoredCmd;
        pane->Unlock();
        // The connection is gone: reconnect at once, with the command kept for its replay.
        ReconnectAnswer(context, 1);
        if (replaying) {
            QMessageBox* box =
                NAlertFactory::AlertWithMessageText(Text(MLOC("FtpClosedErr")), Text(MLOC("BtnOK")),
                                                    QString(), QString(), Text(MLOC("MsgReconnect2")));
            if (box && SheetWindow()) {
                // setParent replaces the window flags, so the present ones are passed again
                // together with Qt::Sheet. The box is opened without blocking and deletes itself
                // on closing.
                box->setParent(SheetWindow(), box->windowFlags() | Qt::Sheet);
                box->setWindowModality(Qt::WindowModal);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->open();
            }
        }
        // A value still 0 means that ReconnectAnswer has started no command, so the pane is shown
        // as not connected. Otherwise the status belongs to the new attempt.
        if (pane->iAsyncCommand == 0) SetStatusKey(pane, MLOC("StatNOTCONN"));
        finished();
        return;
    }

    // --- Common path --------------------------------------------------------------------------------
    pane->iMakeingStoredCmd = false;
    const CServerInfo* site = pane->ConnectInfo();
    // True for a login with protocol 4 whose address has no folder part: the first dot lies behind
    // the last slash, or the slash ends the address. "a.b" gives dot 1 and slash -1, so true;
    // "a.b/" has its slash at 3 of 4 characters, so true; "a.b/c" gives dot 1, slash 3 and length
    // 5, so false. Such a failed login raises no alert because the LOGIN case below tries once
    // more with another address.
    const bool webDavHostOnly = command == YNMR_CMD_LOGIN && site && site->iProtocol == 4 && [&] {
        const QByteArray address = site->iAddr.CreateCFData();
        const qsizetype dot = address.indexOf('.');
        const qsizetype slash = address.lastIndexOf('/');
        return dot > slash || slash == address.size() - 1;
    }();
    // The lock is read before any follow-up can change it. The keep-alive case needs it to decide
    // whether the controls have to be brought up to date.
    const bool wasLocked = pane->Locked();
    if (!webDavHostOnly) {
        // An alert starts from an error in the range up to 25 that is not FtpFileFound. The switch
        // then silences it for single commands, partly depending on the reply class or on a
        // running iSynchroSteps count.
        bool alert = error != 0 && error != FtpFileFound && error <= 25;
        switch (command) {
        case 0:
        case 5:
        case 13:
        case 15:
        case 18:
        case 19:
        case 28:
        case 30:
        case 40:
        case 44:
        case 45:
            alert = false;
            break;
        case 25:
            if (client->iReply.iClass == 5) alert = false;
            break;
        case 16:
            if (error == FtpUserErr) alert = false;
            break;
        case 4:
        case 7:
            if (client->iSynchroSteps > 0) alert = false;
            break;
        default:
            break;
        }
        // A reply of class 2 silences the alert even if the client has an error code set.
        if (client->iReply.iClass == 2) alert = false;
        // The flag is set while an alert of this pane is open, so further errors do not stack a
        // second one on top of it.
        if (alert && !pane->iIsReportingError) ErrorAlert(pane, command);
    }

    // Each case sets this when it has started the next command of the chain. At the end it decides
    // whether the pane is idle, and so whether the keep-alive and the idle watch may start.
    bool followUp = false;
    switch (command) {
    case YNMR_CMD_CONNECT:
        if (error != 0) {
            SetDisconnectedState(pane);
            // The login that would act on this request does not take place, so the request is
            // dropped and cannot affect a later connection.
            pane->iClearPassword = false;
        } else {
            Connected(pane, &followUp);
        }
        break;
    case YNMR_CMD_LOGIN:
        // The password in the record is replaced as soon as the login has ended, whether it
        // succeeded or not. It cannot be done earlier, because Connected reads it from the same
        // record to start the login.
        if (pane->iClearPassword) {
            if (CServerInfo* record = pane->ConnectInfo()) record->iPass = XString("");
            pane->iClearPassword = false;
        }
        if (error != 0) {
            // The user name becomes a folder of the address and the connection starts again: "a.b"
            // with user "u" becomes "a.b/u". In that form webDavHostOnly is false, so a second
            // failure reaches SetDisconnectedState instead of starting another round.
            if (webDavHostOnly && pane->ConnectInfo()) {
                CServerInfo* record = pane->ConnectInfo();
                QByteArray address = record->iAddr.CreateCFData();
                if (!address.endsWith('/')) address.append('/');
                address.append(record->iUser.CreateCFData());
                record->iAddr = XString(address.constData());
                followUp = BeginAsyncCommand(YNMR_CMD_CONNECT,
                                             CommandParameter::Strings({record->iAddr, XString("")}), pane);
            } else {
                SetDisconnectedState(pane);
            }
        } else {
            LoggedIn(pane, &followUp);
        }
        // After a reconnect with a command waiting to be repeated, the selection is restored, so
        // that it is in place when the repeat runs. The keep-alive does not count as a waiting
        // command.
        if (pane->Client() && pane->Client()->GetStoredCommand() != 0 &&
            pane->Client()->GetStoredCommand() != YNMR_CMD_NOOP && pane->iConnectType == kReconnect)
            pane->RestoreSelectRemoteOn();
        break;
    case YNMR_CMD_LIST:
    case YNMR_CMD_RELIST:
        if (error == FtpConnErr) {
            // The reply is read before SetDisconnectedState is called, since that disconnects the
            // client it belongs to.
            const QString reply = QString::fromUtf8(client->iReply.GetText());
            NQuestion::ShowSheet(reply.isEmpty() ? Text(MLOC("MsgNoList"))
                                                 : Text(MLOC("MsgNoList2")).arg(reply),
                                 NQuestion::kYes, NQuestion::kIconStop, SheetWindow());
            SetDisconnectedState(pane);
        } else if (error != 0 && client->iSynchroSteps > 0 && !pane->RemotePath().isEmpty()) {
            // The failed listing is not applied. The pane asks the server to change back to the
            // folder it still shows, whose path has not been touched yet.
            followUp = BeginAsyncCommand(
                YNMR_CMD_CWD, CommandParameter::Path(pane->RealFileName(pane->RemotePath())), pane);
            UpdateControlItems(pane);
        } else {
            // The listing done.
            pane->SetRemotePath(pane->DecodeRemoteText(
                WithoutTrailingSeparator(client->iCurrentPath.CreateCFData(), client->iPathType)));
            // True means that the folder's path came with the listing, so it can be taken over at
            // once. False means that a PWD was needed, and FinishPwdCommand runs when that command
            // ends. Listings with an error not handled above pass through here as well.
            if (FinishLISTCommand(pane, &followUp, command, client->iListing)) {
                if (site && site->iProtocol == 12) followUp = false;
                FinishPwdCommand(pane, error);
                UpdateControlItems(pane);
            } else {
                UpdateControlItems(pane);
            }
            // With a PWD still to come the folder is known after it.
            if (!followUp) ListFromServerOnFirstVisit(pane, &followUp);
        }
        break;
    case YNMR_CMD_LISTDIR:
        pane->SubfolderListingReady(error != 0);
        if (pane->IsStoredSelectionInternally()) pane->RestoreSelectionInternally();
        UpdateControlItems(pane);
        break;
    case YNMR_CMD_CWD:
        CancelShowProgress(pane);
        if (error != 0) {
            // The history entry of a folder that could not be opened is marked as not valid. A
            // listing is then requested all the same, so the pane does not stop at the failed
            // change.
            if (NBackFwd* history = pane->BackFwd())
                history->SetFolderAsNotValid(client->iCmdPath.CreateCFData());
            NPrefs* prefs = NPrefs::Shared();
            followUp = BeginAsyncCommand(YNMR_CMD_LIST,
                                         prefs && prefs->OfflineBrws() ? CommandParameter::Path(XString("O"))
                                                                       : CommandParameter::Path(XString("")),
                                         pane);
            if (!followUp) UpdateControlItems(pane);
        } else {
            AfterChangeOfFolder(pane, command, true, &followUp);
        }
        break;
    case YNMR_CMD_CDUP:
    case YNMR_CMD_MKD:
        if (command == YNMR_CMD_CDUP) CancelShowProgress(pane);
        ListingAfterChange(pane, &followUp);
        break;
    case YNMR_CMD_PWD:
        CancelShowProgress(pane);
        FinishPwdCommand(pane, error);
        UpdateControlItems(pane);
        // This is the second half of a listing that arrived without its path. The LIST case left
        // the flag set because a PWD was to follow, and the check for a first visit is made only
        // now that the folder is known.
        if (pane->iListingMayBeCached) ListFromServerOnFirstVisit(pane, &followUp);
        break;
    case YNMR_CMD_GET:
    case YNMR_CMD_PUT:
    case YNMR_CMD_PUTEDIT:
    case YNMR_CMD_RELAY:
    case YNMR_CMD_RELAYLIST:
        TransferTail(pane, command, error, &followUp);
        break;
    case YNMR_CMD_DELETE:
    case YNMR_CMD_MOVE:
        if (error != 0 && error != FtpUserErr) {
            CString text;
            client->GetErrorMessage(text);
            NQuestion::ShowSheet(Text(MLOC("MsgCantRmFD")).arg(text.Value()), NQuestion::kYes,
                                 NQuestion::kIconStop, SheetWindow());
        }
        // The row to select next is worked out from the rows still shown. It has to be noted
        // before TransferTail starts the listing, whose completion replaces them.
        if (NFileBrowserRow* after = pane->GetItemSelAfterRemoving()) pane->SetSelectRemoteOn(after->iName);
        TransferTail(pane, command, error, &followUp);
        break;
    case YNMR_CMD_RENAME:
        pane->iUseOfflineBrowsing = false;
        // A rename without error is normally shown by changing the names in place and sorting
        // again, without a listing. An error, a VMS path form or a pending refresh makes the pane
        // read the folder again.
        if (error != 0 || client->iPathType == kPathVms || pane->iNeedRefresh) {
            pane->iNeedRefresh = false;
            RefreshBrowser(pane);
            followUp = pane->iAsyncCommand != 0;
        } else {
            pane->UpdateNames();
            pane->ReSort();
            UpdateControlItems(pane);
        }
        break;
    case YNMR_CMD_FOLDERSIZE: {
        // The queue may have been emptied while the size was being counted. There is then no row
        // to give the result to, and only the timer and the controls are left to settle.
        if (pane->CounterListSize() == 0) {
            pane->StopCounterTimer();
            UpdateControlItems(pane);
            break;
        }
        // The finished folder is entry 0 of the queue, and the next one moves up when it is
        // removed. The pointer must not be used after RemoveCounterListItem.
        NCounterItem* item = pane->CounterListItem(0);
        if (error != 0)
            pane->ChangeSizeItem(item->iDisplayedName, QStringLiteral("-"));
        else
            pane->ChangeSizeItem(item->iDisplayedName, client->iResult.CreateCFData(), true);
        pane->RemoveCounterListItem();
        if (pane->CounterListSize() > 0) {
            // With A, B and C queued and a stop requested during A, A has been given its result
            // above while B and C get "-". The rows are sorted by size once, when the whole queue
            // has ended, and not after each folder.
            if (client->StopRequested()) {
                for (int i = 0; i < pane->CounterListSize(); ++i)
                    pane->ChangeSizeItem(pane->CounterListItem(i)->iDisplayedName, QStringLiteral("-"));
                pane->ReSortIfSortedBy(2);
                pane->StopCounterTimer();
                UpdateControlItems(pane);
            } else {
                followUp = BeginAsyncCommand(YNMR_CMD_FOLDERSIZE,
                                             CommandParameter::Path(pane->CounterListItem(0)->iPath), pane);
                if (!followUp) UpdateControlItems(pane);
            }
        } else {
            pane->ReSortIfSortedBy(2);
            pane->StopCounterTimer();
            UpdateControlItems(pane);
        }
        break;
    }
    case YNMR_CMD_CHMOD:
    case YNMR_CMD_CHOWN:
    case YNMR_CMD_PERMMASK:
        if (pane->iNeedRefresh) {
            RefreshBrowser(pane);
            followUp = pane->iAsyncCommand != 0;
        } else {
            UpdateControlItems(pane);
        }
        break;
    case YNMR_CMD_REPEAT:
        UpdateControlItems(pane);
        followUp = BeginAsyncCommand(YNMR_CMD_LIST, CommandParameter::Path(XString("")), pane);
        break;
    case YNMR_CMD_ENTER:
        pane->iLogin = false;
        pane->iCwdOnLink = true;
        // Only an error with a reply of class 5 counts as a refusal. Any other outcome goes on to
        // list the folder and drops the marker in iAcct, so the next login does not send this
        // command again.
        if (error == 0 || client->iReply.iClass != 5) {
            client->ForgetCurrentFolder();
            pane->iCwdOnLink = false;
            if (CServerInfo* record = pane->ConnectInfo()) record->iAcct = XString("");
            followUp = BeginAsyncCommand(YNMR_CMD_LIST, CommandParameter::Path(XString("")), pane);
        } else {
            pane->iUseOfflineBrowsing = false;
            UpdateControlItems(pane);
        }
        break;
    case YNMR_CMD_CWDPWD:
        CancelShowProgress(pane);
        FinishPwdCommand(pane, error);
        // The success argument is false whatever the result was. AfterChangeOfFolder reads
        // iLastError for this command to learn whether it failed.
        AfterChangeOfFolder(pane, command, false, &followUp);
        break;
    case YNMR_CMD_NOOP: {
        // A keep-alive may have been sent to test the session before a real command. If such a
        // command is stored, it is repeated now that the session has answered.
        const int stored = client->GetStoredCommand();
        if (stored != 0 && stored != YNMR_CMD_NOOP) followUp = BeginAsyncCommand(YNMR_CMD_REPEAT, {}, pane);
        if (!followUp && wasLocked) UpdateControlItems(pane);
        break;
    }
    case YNMR_CMD_RAW:
        UpdateControlItems(pane);
        break;
    default:
        UpdateControlItems(pane);
        break;
    }
    // iAsyncCommand is looked at besides followUp, so that a command started by one of the called
    // methods without setting followUp still counts as activity.
    ArmKeepAlive(pane, followUp || pane->iAsyncCommand != 0, command);
    if (!followUp && pane->iAsyncCommand == 0) WatchIdleConnection(pane);
    finished();
}

// The rows of a cached listing show at once; on the first visit of the folder in this session
// the server's listing follows and is merged in (the cache may hold an older session's view).
void NDocument::ListFromServerOnFirstVisit(NFileBrowser* pane, bool* followUp) {
    const bool mayBeCached = pane->iListingMayBeCached;
    // The flag describes one listing only, so it is used up here even if the method returns
    // without a refresh.
    pane->iListingMayBeCached = false;
    const QString folder = pane->RemotePath();
    if (folder.isEmpty() || pane->Type() != 1) return;
    // The set has to be read before the folder is added to it. The entry also ends the chain: when
    // the listing started below is complete, this method finds the folder in the set and does not
    // refresh again.
    const bool fresh = pane->iServerListedFolders.contains(folder);
    pane->iServerListedFolders.insert(folder);
    if (!mayBeCached || fresh || *followUp) return;
    RefreshBrowser(pane);
    *followUp = pane->iAsyncCommand != 0;
}

void NDocument::ArmKeepAlive(NFileBrowser* pane, bool followUp, int command) {
    // No timer is set while another command follows, nor after the connect and the login, since
    // the session is not yet ready for use at that point. One that is already running is kept.
    if (!pane || followUp || command == YNMR_CMD_CONNECT || command == YNMR_CMD_LOGIN || pane->iNoopTimer)
        return;
    const CServerInfo* site = pane->ConnectInfo();
    if (!site || !site->iKeepAlive || site->iKeepSec <= 0 || pane->Type() != 1 || !pane->Client()) return;
    auto* timer = new QTimer(this);
    // The timer belongs to the document and can outlive the pane. The QPointer becomes null when
    // the pane is deleted, and the timeout then does nothing.
    QPointer<NFileBrowser> target(pane);
    connect(timer, &QTimer::timeout, this, [this, target] {
        if (target) NoopTimer(target);
    });
    // The interval is given in milliseconds, so 30 seconds become 30000. The timer repeats, but
    // each finished command stops it and a new one starts from zero, so it measures the time since
    // the last command.
    timer->start(int(site->iKeepSec) * 1000);
    pane->iNoopTimer = timer;
}

void NDocument::ErrorAlert(NFileBrowser* pane, int command) {
    CFtpClient* client = pane->Client();
    if (!client) return;
    CString errorText;
    client->GetErrorMessage(errorText);
    QString details = errorText.Value();
    if (details.isEmpty()) {
        details = QStringLiteral("Check the folder permissions");
        if (client->iCurrentPathKnown)
            details +=
                QStringLiteral(":\n%1").arg(pane->DecodeRemoteText(client->iCurrentPath.CreateCFData()));
    }
    const bool listing = command == YNMR_CMD_LIST || command == YNMR_CMD_RELIST;
    // The flag is set before the box exists and has to be cleared on both ways out: at once if no
    // sheet can be shown, otherwise when the sheet is closed. Left set, it would silence all later
    // alerts of this pane.
    pane->iIsReportingError = true;
    QMessageBox* box = NAlertFactory::AlertWithMessageText(
        listing ? Text(MLOC("MsgNoList")) : QStringLiteral("The request failed:"), Text(MLOC("BtnOK")),
        Text(MLOC("ADisc")), QString(), details);
    if (!box || !SheetWindow()) {
        pane->iIsReportingError = false;
        return;
    }
    box->setParent(SheetWindow(), box->windowFlags() | Qt::Sheet);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<NFileBrowser> target(pane);
    // Both paths are copied now, because the client may be in another folder by the time the user
    // closes the sheet.
    const QByteArray home = pane->iRemoteHome;
    const QByteArray current = client->iCurrentPath.CreateCFData();
    connect(box, &QMessageBox::finished, this, [this, target, box, command, home, current](int) {
        if (!target) return;
        target->iIsReportingError = false;
        const int answer = NAlertFactory::ResultCode(box->clickedButton());
        // OK after a failed relisting goes back one folder. After a failed first listing it does
        // so only if the login folder is known and differs from the one that failed, since going
        // back could otherwise lead to the same folder again.
        if (answer == 1000) {
            if (command == YNMR_CMD_RELIST)
                GoBackFolder(target);
            else if (command == YNMR_CMD_LIST && !home.isEmpty() && home != current)
                GoBackFolder(target);
        } else if (answer == 1001) {
            // The disconnect waits for the event loop, so it runs after the handler of the closing
            // sheet has returned. The pane is checked again because it may be gone by then.
            QTimer::singleShot(0, this, [this, target] {
                if (target) Stop(target, true);
            });
        }
    });
    NoteSheet(box);
    box->open();
}

void NDocument::Connected(NFileBrowser* pane, bool* followUp) {
    pane->SetPlacardInfo2(true);
    const CServerInfo* site = pane->ConnectInfo();
    if (!site) return;
    QByteArray user = site->iUser.CreateCFData();
    // Through this kind of proxy the real host travels in the user name: user "u" and address
    // "h:2121" give "u@h", with the port cut off. The search for the colon starts at the second
    // character, so the host part is never empty.
    if (site->iFire != 0 && !site->iProxy.IsEmpty()) {
        QByteArray host = site->iAddr.CreateCFData();
        const qsizetype colon = host.indexOf(':', 1);
        if (colon > 0) host = host.left(colon);
        user += '@' + host;
    }
    // The program's own peer server is not part of this build: its log-in is never asked for.
    const XString account = site->iProtocol == 11 ? site->iRemote.ToXString() : site->iAcct;
    *followUp = BeginAsyncCommand(
        YNMR_CMD_LOGIN, CommandParameter::Strings({XString(user.constData()), site->iPass, account}), pane);
    // Without a login the open connection is of no use, so the pane goes back to its local state.
    if (!*followUp) {
        pane->iClearPassword = false;
        SetDisconnectedState(pane);
    }
}

void NDocument::LoggedIn(NFileBrowser* pane, bool* followUp) {
    CFtpClient* client = pane->Client();
    CServerInfo* site = pane->ConnectInfo();
    if (!client || !site) return;
    if (UserDefaults::Standard().Bool(QStringLiteral("notifLogged"))) {
        const QString where =
            site->iName.IsEmpty()
                ? QString::fromUtf8(site->iAddr.CStr())
                : QStringLiteral("%1 (%2)").arg(site->iName.Value(), QString::fromUtf8(site->iAddr.CStr()));
        NAppHelpUi::NotifyWithTitle(Text(MLOC("GrowlLogToSrv")), where);
    }
    if (site->iProtocol == 4) client->iPercentDecode = false;
    if (site->iSetPerm) client->SetUploadPermissions(site->iPermVal);
    // This is the login folder that GoBackFolder and ErrorAlert use later. It has to be taken from
    // iResult before the next command starts, as that may overwrite the result.
    pane->iRemoteHome =
        site->iProtocol == 11 ? QByteArray(site->iRemote.ToXString().CStr()) : client->iResult.CreateCFData();
    SetStatusKey(pane, MLOC("StatCHKST"));
    // The site's local folder is opened on the other side only for a new connection. After a
    // reconnect or for a restored tab, the folder the user has there is left alone.
    if (pane->iConnectType != kReconnect && pane->iConnectType != kRestoredTab && site->iLocalSet &&
        !site->iLocal.IsEmpty()) {
        NFileBrowser* opposite = pane->iOppositeBrowser;
        if (opposite && opposite->Type() == 2)
            RefreshBrowserAndCombo(
                opposite,
                NAppHelp::StringByResolvingSymlinksAndAliasesFor(QString::fromUtf8(site->iLocal.CStr())),
                QStringLiteral(".."));
    }
    pane->iLogin = true;
    if (site->iRemote.IsEmpty() && pane->iChangeDirAfterLogin.isEmpty()) {
        site->iAcct = QByteArray(site->iAcct.CStr()) == "." ? XString("") : site->iAcct;
        *followUp = BeginAsyncCommand(YNMR_CMD_LIST, CommandParameter::Path(XString("P")), pane);
    } else {
        // A folder requested for after the login takes precedence over the one stored with the
        // site.
        const QString target =
            !pane->iChangeDirAfterLogin.isEmpty() ? pane->iChangeDirAfterLogin : site->iRemote.Value();
        bool ok = false;
        const QByteArray encoded = EncodeForServer(pane, target, &ok);
        if (ok) {
            // A "." in iAcct is a marker and not an account: the path then goes through ENTER,
            // which finds out from the reply whether it can be listed.
            const int command = QByteArray(site->iAcct.CStr()) == "." ? YNMR_CMD_ENTER : YNMR_CMD_CWDPWD;
            *followUp =
                BeginAsyncCommand(command, CommandParameter::Path(XString(encoded.constData())), pane);
        }
        // The request is good for one login only. It is cleared even if the path could not be
        // encoded, so a later connection does not repeat it.
        pane->SetChangeDirAfterLogin(QString());
    }
    if (!*followUp) {
        UpdateControlItems(pane);
        pane->RemoveAllRows();
    }
}

void NDocument::AfterChangeOfFolder(NFileBrowser* pane, int command, bool success, bool* followUp) {
    CFtpClient* client = pane->Client();
    CServerInfo* site = pane->ConnectInfo();
    const bool fileMarker = site && QByteArray(site->iAcct.CStr()) == ".";
    // Without the marker the pane stops here and starts no listing. With it, the last part of the
    // remote path is noted for selection and the listing goes ahead: "pub/a.txt" selects "a.txt",
    // and a path without a slash is taken whole, since -1 + 1 gives 0.
    if (pane->iStopAfterCwd) {
        if (!fileMarker) {
            UpdateControlItems(pane);
            pane->iStopAfterCwd = false;
            pane->iLogin = false;
            return;
        }
        const QString remote = site->iRemote.Value();
        pane->SetSelectRemoteOn(remote.mid(remote.lastIndexOf(QLatin1Char('/')) + 1));
    }
    EnableDosDrive(pane, client && client->iPathType == kPathDos &&
                             !pane->GetDriveLetterFromRemotePath().isEmpty());
    // After a reconnect the stored command is repeated instead of listing the folder; the
    // completion of REPEAT starts a listing itself. If the repeat cannot start, the normal listing
    // below is used.
    if (client) {
        const int stored = client->GetStoredCommand();
        if (stored != 0 && stored != YNMR_CMD_NOOP && pane->iConnectType == kReconnect) {
            *followUp = BeginAsyncCommand(YNMR_CMD_REPEAT, {}, pane);
            if (*followUp) {
                pane->iLogin = false;
                return;
            }
        }
    }
    // When the folder change failed outside a login, the cached listing is switched off, so
    // ListingAfterChange asks the server. The test needs iLogin as it was during the command,
    // which is why the flag is cleared only afterwards.
    if (command == YNMR_CMD_CWDPWD && !success && client && client->iLastError != 0 && !pane->iLogin) {
        pane->iListOfflineOptimize = false;
        pane->iUseOfflineBrowsing = false;
        UpdateControlItems(pane);
    }
    pane->iLogin = false;
    ListingAfterChange(pane, followUp);
}

void NDocument::ListingAfterChange(NFileBrowser* pane, bool* followUp) {
    CFtpClient* client = pane->Client();
    if (!client) return;
    if (pane->iCwdOnLink) client->ForgetCurrentFolder();
    pane->iCwdOnLink = false;
    if (pane->iListOfflineOptimize) {
        // With the path known no command is needed. It is copied to iResult because
        // FinishPwdCommand reads the folder from there, just as after a real PWD. If the path is
        // not known, a PWD is sent first.
        if (client->iCurrentPathKnown) {
            if (NBrowserView* tab = pane->BrowserTab()) tab->SetProgressValue(-1);
            pane->SetTransferIcon(QString());
            client->iResult = client->iCurrentPath;
            FinishPwdCommand(pane, 0);
            UpdateControlItems(pane);
            return;
        }
        *followUp = BeginAsyncCommand(YNMR_CMD_PWD, {}, pane);
        if (!*followUp) UpdateControlItems(pane);
        pane->iUseOfflineBrowsing = false;
        return;
    }
    // The count is raised only while it is already above 0, so a listing outside such a sequence
    // does not start one.
    if (client->iSynchroSteps > 0) ++client->iSynchroSteps;
    NPrefs* prefs = NPrefs::Shared();
    const bool offline = pane->iUseOfflineBrowsing && prefs && prefs->OfflineBrws();
    *followUp = BeginAsyncCommand(YNMR_CMD_LIST, CommandParameter::Path(XString(offline ? "O" : "")), pane);
    if (!*followUp) UpdateControlItems(pane);
}

void NDocument::TransferTail(NFileBrowser* pane, int command, int error, bool* followUp) {
    // The user is notified only of a transfer without error, and only when no window of the
    // program is active.
    if (error == 0 && (command == 10 || command == 11 || command == 36) &&
        UserDefaults::Standard().Bool(QStringLiteral("notifTransfer2")) && !QApplication::activeWindow()) {
        const CServerInfo* site = pane->ConnectInfo();
        NAppHelpUi::NotifyWithTitle(Text(command == 10   ? MLOC("GrowlDownload")
                                         : command == 11 ? MLOC("GrowlUpload")
                                                         : MLOC("GrowlTransfer")),
                                    site ? site->iName.Value() : QString());
    }
    UpdateControlItems(pane);
    // A RELAY leaves this pane's folder as it was, so it is listed again only if a refresh is
    // pending. The other commands that arrive here go into the block regardless.
    if (pane->iNeedRefresh || command != YNMR_CMD_RELAY) {
        pane->iUseOfflineBrowsing = false;
        if (command == YNMR_CMD_PUTEDIT) {
            *followUp = BeginAsyncCommand(YNMR_CMD_LIST, CommandParameter::Path(XString("")), pane);
        } else {
            // The selection has to be saved before the listing replaces the rows;
            // FinishLISTCommand puts it back. PUTEDIT does not save it, and RELAYLIST saves it
            // without starting a listing here.
            pane->SaveSelectionInternally();
            if (command != YNMR_CMD_RELAYLIST)
                *followUp = BeginAsyncCommand(YNMR_CMD_LIST, CommandParameter::Path(XString("")), pane);
        }
    }
    if (CServerInfo* site = pane->ConnectInfo())
        site->iAcct = QByteArray(site->iAcct.CStr()) == "." ? XString("") : site->iAcct;
}

// ===== Listing completion
// ======================================================================================

bool NDocument::FinishLISTCommand(NFileBrowser* pane, bool* nextCmd, int command, CFileInfoList& listing) {
    pane->iUseOfflineBrowsing = false;
    pane->SetZipIndicators(listing);
    const QString select = pane->iSelectRemoteOn;
    // LIST replaces all rows, while RELIST merges the new entries into those present.
    if (command == YNMR_CMD_LIST) {
        // Handed over, not copied: a copy of a long listing would hold the main thread.
        auto copy = std::make_shared<CFileInfoList>();
        copy->Swap(listing);
        pane->RemoveAllRows();
        // ".." stands for the parent entry and not for a file in the listing, so it is passed on
        // as no selection.
        pane->AddFileListToBrowser(copy, select == QLatin1String("..") ? QString() : select);
        if (pane->IsStoredSelectionInternally()) pane->RestoreSelectionInternally();
    } else {
        // The open subfolders are noted before the merge and then requested again one by one, with
        // a marker in front of the path, so that their contents are renewed too.
        const QStringList expanded = pane->SaveExpandedItems();
        pane->MergeRow(pane->pParentRow(), &listing);
        for (const QString& path : expanded)
            pane->ListingRequest(QString::fromLatin1(NFileBrowser::kRefreshMarker) + path);
        if (pane->IsStoredSelectionInternally()) pane->RestoreSelectionInternally();
    }
    // The name was meant for this listing only; kept, it would select a row in the next folder.
    pane->iSelectRemoteOn.clear();
    listing.RemoveAll();
    pane->iNeedRefresh = false;
    // A caller that passes null wants the rows only, and no command is started for it.
    if (!nextCmd) return true;
    CFtpClient* client = pane->Client();
    // A result in iResult means that the path came with the listing. Without one it has to be
    // asked for with PWD, and false is returned even if that command could not start.
    if (!client || !client->iResult.IsEmpty()) {
        *nextCmd = false;
        return true;
    }
    client->ForgetCurrentFolder();
    *nextCmd = BeginAsyncCommand(YNMR_CMD_PWD, {}, pane);
    if (*nextCmd) {
        if (NBrowserView* tab = pane->BrowserTab()) tab->SetProgressValue(-1);
        pane->SetTransferIcon(QString());
    } else {
        UpdateControlItems(pane);
    }
    return false;
}

void NDocument::FinishPwdCommand(NFileBrowser* pane, int lastError) {
    CFtpClient* client = pane->Client();
    if (!client) return;
    // FtpReplyErr and FtpUserErr do not make the path worthless, so the method goes on with what
    // iResult holds. After any other error the folder counts as unknown.
    if (lastError != 0 && lastError != FtpReplyErr && lastError != FtpUserErr) {
        pane->SetRemotePath(QString());
        return;
    }
    const QByteArray folder = WithoutTrailingSeparator(client->iResult.CreateCFData(), client->iPathType);
    // An empty result keeps the path the pane already has. The path pop-up is filled after this,
    // since it shows the pane's remote path.
    if (!folder.isEmpty()) pane->SetRemotePath(pane->DecodeRemoteText(folder));
    WndController::SetRemoteComboPath(pane);
    if (client->iPathType == kPathDos) {
        // A server taken for DOS whose path has no drive letter is classified again: a path such
        // as "/pub" makes it Unix, anything else goes back to kPathGuess. The drive stays enabled
        // only with a letter.
        if (!pane->GetDriveLetterFromRemotePath().isEmpty()) {
            EnableDosDrive(pane, true);
        } else {
            client->iPathType = pane->RemotePath().startsWith(QLatin1Char('/')) ? kPathUnix : kPathGuess;
            EnableDosDrive(pane, false);
        }
    } else {
        EnableDosDrive(pane, false);
    }
}

// ===== Disconnected state and control items
// ======================================================================

void NDocument::SetDisconnectedState(NFileBrowser* pane) {
    if (!pane) return;
    if (NBrowserView* tab = pane->BrowserTab()) tab->SetProgressValue(-1);
    pane->SetTransferIcon(QString());
    if (NTrace* trace = pane->Trace()) trace->SetTitle(Text(MLOC("TranscriptTitle")));
    pane->SetStatusText(QString());
    pane->SetChangeDirAfterLogin(QString());
    // A pane that is already local needs no more than the display reset above. This also makes it
    // harmless to call the method twice.
    if (pane->Type() == 2) return;
    pane->StopIdleWatch();
    if (CFtpClient* client = pane->Client()) {
        // A worker ends the connection; nothing here waits for it to be closed.
        client->Disconnect(true);
    }
    pane->iRemoteHome.clear();
    if (pane->iNoopTimer) {
        pane->iNoopTimer->stop();
        pane->iNoopTimer->deleteLater();
        pane->iNoopTimer = nullptr;
    }
    pane->iAsyncCommand = 0;
    pane->iConnecting = false;
    pane->SetPlacardInfo2(false);
    BrowserRemoteDisconnected(pane);
    pane->TransferFromBrwsFinished();
    pane->RemoveAllRows();
    pane->CanFavor(true);
    EnableDosDrive(pane, false);
    if (pane->iPathSelector) pane->iPathSelector->clear();
    pane->Unlock();
    CancelShowProgress(pane);
    pane->SetRemotePath(QString());
    // The type has to change before the window is asked for remaining remote panes, or this one
    // would still be counted and the modified mark would stay.
    pane->SetType(2);
    if (iWC && !iWC->AreThereAnyRemoteBrowsers()) iWC->setWindowModified(false);
    if (NTabs* tabs = pane->iTabs) {
        const QString folder = pane->iCurrentPathString();
        // The tab takes the last part of the local path, "docs" for "/home/docs". A root such as
        // "/" has no last part and is shown whole, and the computer's name stands in for an empty
        // path.
        tabs->SetTitleForTabWithBrowser(pane, folder.isEmpty() ? NAppHelp::ComputerName()
                                              : QFileInfo(folder).fileName().isEmpty()
                                                  ? folder
                                                  : QFileInfo(folder).fileName());
    }
    // The pane shows its local folder again.
    ShowLocalFolder(pane, pane->iCurrentPathString(), QStringLiteral(".."), false);
    if (iWC) {
        iWC->SetWindowTitle();
        iWC->ScheduleMenuValidation();
    }
}

void NDocument::UpdateControlItems(NFileBrowser* pane) {
    if (!pane) return;
    CFtpClient* client = pane->Client();
    const bool connected = client && client->iConnected.Get();
    // Only a connected remote pane is unlocked here. For any other pane just the progress, the
    // icon and the menus are brought up to date, so a lost connection does not release the lock by
    // this way.
    if (connected && pane->Type() == 1) {
        SetStatusKey(pane, MLOC("StatCON0"));
        pane->CanGoUp(!client->IsTopFolderText(pane->RealFileName(pane->RemotePath()).CStr()));
        pane->CanFavor(pane->ConnectInfo() && pane->ConnectInfo()->GetABObject());
        pane->Unlock();
        if (iWC) iWC->setWindowModified(true);
    }
    if (NBrowserView* tab = pane->BrowserTab()) tab->SetProgressValue(-1);
    pane->SetTransferIcon(QString());
    if (iWC) iWC->ScheduleMenuValidation();
}

void NDocument::EnableDosDrive(NFileBrowser* pane, bool enable) {
    // The drive pop-up of DOS-type servers: the state is kept; the path pop-up shows the drive.
    if (pane) pane->iDosDriveEnabled = enable;
}

void NDocument::GoBackFolder(NFileBrowser* pane) {
    if (!pane) return;
    // The history is tried first. If it has nowhere to go, the pane changes to the login folder,
    // provided that one is known and is not already shown.
    if (pane->BackFwd() && pane->BackFwd()->GoBack()) return;
    if (!pane->iRemoteHome.isEmpty() &&
        pane->RemotePath() != QStringLiteral("/") + QString::fromUtf8(pane->iRemoteHome))
        BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(XString(pane->iRemoteHome.constData())), pane);
}

QByteArray NDocument::EncodeForServer(NFileBrowser* pane, const QString& text, bool* ok) const {
    const XString encoded = pane->RealFileName(text);
    // The path is usable only if it could be converted and has at most 4095 bytes. The bytes are
    // returned in either case, so a caller has to look at ok before sending them.
    if (ok) *ok = !encoded.IsNull() && encoded.Length() < 4096;
    return QByteArray(encoded.CStr());
}
