// Worker replies of queued tasks: the end of a command with its result, the worker's questions
// and notices, progress, transcript lines, the offline cache and the refresh of the panes that
// show a changed folder. Everything runs on the main thread; a worker that asked waits until
// its row's task answers.
#include "common/prefs/NPrefs.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/CPortComm.h"
#include "engine/core/EngineClock.h"
#include "engine/core/FtpError.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/pool/NClient.h"
#include "engine/pool/NClientManager.h"
#include "engine/pool/NFtpTask.h"
#include "engine/text/CTextConverter.h"
#include "engine/text/ServerUrl.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "transfers/NMTM.h"

#include <QFile>
#include <QTimer>
#include <cstring>
#include <map>

namespace {

bool DefaultsBool(const char* key) {
    return UserDefaults::Standard().Bool(QString::fromLatin1(key));
}

// Reads four bytes at the offset in the machine's own byte order; memcpy is used because the
// payload has no promised alignment. A payload that ends before at + 4 gives 0, so a caller cannot
// tell a short message from a real zero.
uint32_t Word32(const QByteArray& payload, int at) {
    uint32_t value = 0;
    if (payload.size() >= at + 4) std::memcpy(&value, payload.constData() + at, 4);
    return value;
}

// Same rule as Word32 for the first eight bytes: fewer than eight read as 0.
uint64_t Word64(const QByteArray& payload) {
    uint64_t value = 0;
    if (payload.size() >= 8) std::memcpy(&value, payload.constData(), 8);
    return value;
}

bool IsDeleteCommand(int command) {
    return command == YNMR_CMD_QDELETE || command == YNMR_CMD_QDELDIR;
}

// The offline cache's key of a site.
DBOfflineBrowser::Site CacheSiteOf(const CServerInfo& server) {
    DBOfflineBrowser::Site site;
    site.protocol = server.iProtocol;
    XString text = server.iAddr;
    text.Trim();
    XString host, user, portText;
    // The flag goes into DecomposeServerUrl by address and is not read afterwards; what the key
    // keeps from the address is the host, the user and the port text.
    bool sftp = server.iProtocol == 1;
    if (DecomposeServerUrl(text.CStr(), &host, &sftp, &user, nullptr, nullptr, &portText))
        site.host = host;
    else
        site.host = text;
    // The user set on the server entry wins; the one written inside the address is taken only when
    // that entry has none.
    site.user = server.iUser.IsEmpty() ? user : server.iUser;
    long port = portText.IsEmpty() ? 0 : std::strtol(portText.CStr(), nullptr, 10);
    // A missing, unreadable or out-of-range port falls back to the default of the protocol, so the
    // same site gives the same key with or without its port written out. With protocol 1, an
    // address without a port gives 0 and then 22, and a written 70000 is above 65534 and gives 22
    // as well.
    if (port < 1 || port > 65534)
        port = server.iProtocol == 1 ? 22 : server.iProtocol == 2 && server.iOSType == 10 ? 990 : 21;
    site.port = static_cast<int>(port);
    return site;
}

} // namespace

// Gives null for a null task and for a task whose Info is not a queue row. The handlers below take
// null as "not ours" and return without touching anything.
NMTMRow* NMTM::RowOf(NFtpTask* task) const {
    return task ? dynamic_cast<NMTMRow*>(task->Info()) : nullptr;
}

// Answers through the task rather than through a stored channel. A row that remembers no channel
// passes the check with whatever client its task holds now; false means nothing was sent.
bool NMTM::Reply(NMTMRow* row, int code, const QByteArray& text) {
    if (!row || !row->iTask()) return false;
    NClient* client = row->iTask()->iClient();
    CPortComm* asking = client ? static_cast<CPortComm*>(client->iFtp()) : nullptr;
    // Only the client that asked, and only while it still belongs to the row's task.
    if (!asking || (row->PortComm() && row->PortComm() != asking)) return false;
    return row->iTask()->Reply(code, text);
}

// ===== The end of a command ================================================================================

void NMTM::PutBack(NMTMRow* row) {
    // Deletes wait for their turn at any hour; other commands outside the scheduled range go to
    // kScheduled instead of kWaiting.
    if (IsDeleteCommand(row->iCommand))
        row->SetState(NMTMRow::kWaiting);
    else
        row->SetState(InsideSchedRange(nullptr) ? NMTMRow::kWaiting : NMTMRow::kScheduled);
}

// Grants one retry for a lost connection, with iPutBackOnce as its memory. The first loss sets the
// flag, queues the row again and returns true. A second loss finds the flag set, clears it, ends
// the row in kError and returns false, which tells the caller to report the failure. Clearing it
// there gives a row that is started again later its one retry back.
bool NMTM::PutBackAfterLoss(NMTMRow* row) {
    if (!row->iPutBackOnce) {
        row->iPutBackOnce = true;
        row->setIConnClosed(true);
        PutBack(row);
        return true;
    }
    row->iPutBackOnce = false;
    row->setIConnClosed(false);
    row->iHaveErrors = true;
    row->SetState(NMTMRow::kError);
    return false;
}

// Turns the result of a command into the row's next state, then refreshes the panes, posts a
// notice and lets the queue go on. The result is false on every path. The row is retained for the
// whole call because several branches take it out of its parent, which may hold the last other
// reference.
bool NMTM::FtpTask_CommandFinished(int code, NFtpTask* sender) {
    NMTMRow* found = RowOf(sender);
    if (!found) return false;
    const RowPtr row = Retained(found);
    QString noticeKey;
    QString description;

    if (code == FtpLogin5Err && iStarting == row.get() && row->iPutBackOnce) {
        // The row's connection was lost and the pool has none of the site left to wait for:
        // Start tries once more on a new connection.
        iNoClientDuringStart = true;
        // Leaves before the task count is lowered and before the row's state changes, so the
        // second attempt finds the row as it was.
        return false;
    }
    if (row->IsGroup()) {
        row->pName = row->iGroupName;
        // Has to run before Incomplete, which reads the children's states and turns those neither
        // finished nor skipped into errors.
        row->SetFinsihedChildrenAsDone(sender->LastParam4());
    }
    row->UpdateTasksCount(-1);
    // The item a folder's first step set aside waits with the row until the folder's items ended.
    row->HoldReplacedLocalItem(sender->TakeReplacedLocalItem());
    // FtpTask_WFRMessage sets this flag when a connection breaks in mid-transfer. It is read once
    // and cleared here, so a retry of the row does not start with the old failure.
    const bool connectionFailed = row->iConnectionFailed;
    row->iConnectionFailed = false;

    // Stays silent while the row still has its retry. Only when PutBackAfterLoss gives up are the
    // notice key and text filled in; they are posted after the switch.
    const auto lostConnection = [&] {
        if (PutBackAfterLoss(row.get())) return;
        if (DefaultsBool("notifTransferErr")) {
            noticeKey = QStringLiteral("GrowlTaskErr");
            description = row->pFileName;
        }
    };

    switch (code) {
    case FtpLogin5Err:
    case FtpClosedErr:
    // The engine reports a connection cut under a transfer as a failed send or receive on the
    // control or the data connection: a lost connection all the same.
    case FtpSendErr:
    case FtpRecvErr:
    case FtpSendDataErr:
    case FtpRecvDataErr:
        lostConnection();
        break;
    // Ending with an "exists" code means the item was left alone, so the row counts as skipped and
    // not as failed.
    case FtpDirExistErr:
    case FtpFileExistErr:
        Refresh(row.get());
        row->SetState(NMTMRow::kSkipped);
        break;
    case FtpUserErr:
    case FtpAbortErr: {
        // A stop by the user also ends the retry bookkeeping: a later start of this row begins
        // with its full retry.
        row->setIConnClosed(false);
        row->iPutBackOnce = false;
        const RowPtr folder = row->FolderItemPtr();
        if (folder) {
            // The folder may be removed from the queue within the 200 ms, so the timer holds it
            // weakly and does nothing if it has gone.
            std::weak_ptr<NMTMRow> weak = folder;
            QTimer::singleShot(200, this, [this, weak] {
                if (const RowPtr alive = weak.lock()) Refresh(alive.get());
            });
        }
        RemoveOfflineInfoFor(row.get());
        // Stopping one item of a folder stops the whole folder. With iCancelForAll set on it,
        // ShowFtpClientMessage answers questions from the folder's other items with a stop instead
        // of opening more sheets.
        if (folder) {
            folder->MTMRowStop();
            row->SetChildrenAsAborted();
            folder->iCancelForAll = true;
            row->SetState(NMTMRow::kAborted);
        } else if (row->IsGroup()) {
            row->SetChildrenAsAborted(sender->LastParam4());
            row->SetState(NMTMRow::kAborted);
        } else if (row->IsFolderTask()) {
            // A pending time of 99 with no children left ends the folder as finished; with
            // children left, or with any other value, it ends as aborted.
            row->SetChildrenAsAborted(sender->LastParam4());
            // Stopped because all its contents were done.
            if (row->iPendingTime == 99 && row->RawChildren().empty())
                row->SetState(NMTMRow::kFinished);
            else
                row->SetState(NMTMRow::kAborted);
        } else {
            row->SetState(NMTMRow::kAborted);
        }
        break;
    }
    case 6: {
        // The log-in was refused and may be tried once more.
        row->setIConnClosed(false);
        // Cleared because a refused log-in is no lost connection and must not use up the row's one
        // retry.
        row->iPutBackOnce = false;
        const CServerInfo* site = row->Site();
        if (site && iPool && iPool->IsThereAnyConnectedClient(*site)) {
            // This path returns without reaching StartNextTask. With no client active the row is
            // therefore started right here; otherwise it goes back into the queue and waits for
            // its turn.
            if (iPool->NumberOfActiveClients() == 0)
                Start(row.get());
            else
                PutBack(row.get());
            UpdateStatusNow();
            return false;
        }
        sender->setILogin5(true);
        row->AppendTrace(QByteArray(1, char(6)) + "Trying to use the Main Window FTP client.\n");
        // The pane is remembered across Start and set on the row again when Start succeeds. A
        // QPointer is used because it turns null if the pane is destroyed in between.
        QPointer<NFileBrowser> pane = row->iBrowser();
        if (Start(row.get())) {
            row->setIBrowser(pane);
            return false;
        }
        row->SetState(NMTMRow::kError);
        lostConnection();
        break;
    }
    case FtpNoErr:
        // Both conditions are needed. If the connection broke but each item still arrived or was
        // skipped, nothing is left to repeat and the row goes on to the normal success path.
        if (connectionFailed && Incomplete(row.get(), sender)) {
            // The connection failed under the transfer and the worker went on without it.
            lostConnection();
            break;
        }
        HandleFinishedSuccess(row.get(), sender);
        break;
    // Any other code is final: no retry, the retry flag is cleared, and the reason is noted on the
    // row. ReasonOf prefers the server's own words to the general text of the code.
    default:
        row->setIConnClosed(false);
        row->iPutBackOnce = false;
        row->iHaveErrors = true;
        row->NoteError(ReasonOf(code, sender, row.get()));
        row->SetState(NMTMRow::kError);
        if (DefaultsBool("notifTransferErr")) {
            noticeKey = QStringLiteral("GrowlTaskErr");
            description = row->pFileName;
        }
        break;
    }

    if (code != FtpNoErr) {
        // A failed file also counts as ended for its folder, so the parent has to check whether it
        // was the last one; without this the folder could wait for an item that will not run
        // again.
        if (row->iItemKind == NMTMRow::kFileTask && row->InFolderTask())
            if (NMTMRow* parent = row->iParent()) ItemFolderFinishedInParent(parent);
        // An upload or delete that failed may already have changed part of the remote folder, so
        // its panes are refreshed too. This also covers rows that were just put back for a retry.
        if (row->iKind == NMTMRow::kUpload || row->iKind == NMTMRow::kDelete)
            Refresh(row.get(), sender, row->iHaveErrors);
    }
    // Error notices depend on two settings: notifTransferErr fills in the key above, and
    // notifTransfer2 allows it to be posted.
    if (!noticeKey.isEmpty() && DefaultsBool("notifTransfer2")) Notify(noticeKey, description);
    UpdateStatusNow();
    // Comes last, when this row's state is settled, so the queue chooses its next task from
    // up-to-date states.
    StartNextTask(nullptr);
    return false;
}

// Sorts a good result by kind of row, and the order of the tests matters: folder listings first,
// then a created remote folder, then an item inside a folder, and last a row of its own. The
// caller holds a reference to the row, so the branches that take it out of its parent may still
// use it.
void NMTM::HandleFinishedSuccess(NMTMRow* row, NFtpTask* task) {
    const int command = task->iAsyncCommand() ? task->iAsyncCommand() : row->iCommand;
    if (row->IsFolderTask() && (row->iKind == NMTMRow::kDownload || row->iKind == NMTMRow::kDelete)) {
        if (row->iFolderItem() || row->iCommand == YNMR_CMD_QDELDIR) {
            // ListingReady gets a local list instead of the task's own. A folder at the top of a
            // download takes no listing here; FtpListReport passes listings to ListingReady while
            // the command is still running.
            const CFileInfoList listing = *task->LastParam4();
            ListingReady(&listing, row, nullptr);
        }
        return;
    }
    if (row->IsFolderTask() && row->iCommand == YNMR_CMD_QPUTDIR) {
        const XString created(task->LastRetValue());
        // Only the top folder passes on the path the server reported; a nested one passes null.
        MkdReady(row, row->iFolderItem() ? nullptr : created.CStr());
        // No children after MkdReady means there is nothing to upload into the new folder. A
        // nested folder then leaves its parent, which may have been waiting for just this one, and
        // a top folder is finished at once.
        if (row->RawChildren().empty()) {
            if (row->iFolderItem()) {
                const RowPtr parent = row->ParentPtr();
                if (parent) {
                    parent->RemoveChild(row);
                    ItemFolderFinishedInParent(parent.get());
                }
            } else {
                row->SetState(NMTMRow::kFinished);
            }
        }
        return;
    }
    (void)command;
    if (row->InFolderTask()) {
        // The worker can end without an error code and still leave the file behind, so the
        // returned list decides. A failed item marks its folder as having errors and, unlike a
        // finished one, stays among the parent's children.
        if (Incomplete(row, task)) {
            row->iHaveErrors = true;
            if (NMTMRow* folder = row->iFolderItem()) folder->iHaveErrors = true;
            row->NoteError(ReasonOf(FtpNoErr, task, row));
            row->SetState(NMTMRow::kError);
            if (NMTMRow* parent = row->iParent()) ItemFolderFinishedInParent(parent);
            return;
        }
        // Every byte of the file counts for its folder, also those no progress message told.
        row->iCurrentSize = row->iSizeVal;
        row->PassBytesToFolder();
        row->SetState(NMTMRow::kFinished);
        // The parent is held by a RowPtr because ItemFolderFinishedInParent may finish it and let
        // it go. The child is removed first, so that the check sees only what is still left.
        if (const RowPtr parent = row->ParentPtr()) {
            parent->RemoveChild(row);
            ItemFolderFinishedInParent(parent.get());
        }
        return;
    }

    // Only a task that moved every item it was given ends as finished.
    if (Incomplete(row, task)) {
        row->iHaveErrors = true;
        row->NoteError(ReasonOf(FtpNoErr, task, row));
        row->SetState(NMTMRow::kError);
        return;
    }
    // A duplicate runs in two stages on one row, first a download and then an upload. During the
    // first stage there is no refresh and no notice, and the local copies must stay, since the
    // upload reads them.
    const bool downloadStage = row->iDuplicate && row->iKind == NMTMRow::kDownload;
    if (!downloadStage) {
        Refresh(row, task, row->iHaveErrors);
        if (row->iBBEdit == 0 && !DefaultsBool("notifyOnce")) {
            const QString key = row->iDuplicate                  ? QStringLiteral("GrowlDuplicate")
                                : row->iKind == NMTMRow::kUpload ? QStringLiteral("GrowlUpload")
                                                                 : QStringLiteral("GrowlDownload");
            if (DefaultsBool("notifTransfer2")) Notify(key, row->pFileName);
        }
        if (row->iDuplicate) {
            // The local copies of a duplicate were only on their way through.
            FileInfoClass* entry = nullptr;
            // Reached by a duplicate only in its upload stage, when the local files have served
            // their purpose. Entry 0 is the list's header, so the walk starts at 1.
            if (CFileInfoList* list = row->Param())
                for (int index = 1; list->GetNext(entry, index);)
                    if (entry && !entry->iPath.IsEmpty())
                        QFile::remove(QFile::decodeName(entry->iPath.CStr()));
        }
    }
    // A row with errors keeps the percentage it had reached; only a clean one jumps to 100.
    row->SetProgress(row->iHaveErrors ? static_cast<int>(row->pProgress) : 100, 0, -1, QString(), QString());
    UpdateStatusNow();
    if (row->iPutBackOnce)
        if (NMTMRow* parent = row->iParent()) parent->setIConnClosed(true);
    // Must return before kFinished is set: the row has just been started again as an upload, and
    // setting the state here would overwrite the new one.
    if (downloadStage) {
        TurnDuplicateIntoUpload(row);
        return;
    }
    // Only a task that ended well shows as finished; anything else was handled above.
    row->SetState(NMTMRow::kFinished);
    // The upload changed the remote folder, so its cached listing is dropped.
    RemoveOfflineInfoFor(row);
}

// Decides from the returned list whether something did not arrive. Deletes and folder tasks are
// not judged this way, and without a list nothing counts as missing. With a header, one entry
// marked kFileVolumeOrTop and one with neither mark, the last one makes the result true. For a
// group there is a side effect: children neither finished nor skipped are put into kError.
bool NMTM::Incomplete(NMTMRow* row, NFtpTask* task) const {
    if (row->iKind == NMTMRow::kDelete || row->IsFolderTask()) return false;
    CFileInfoList* returned = task->LastParam4();
    if (!returned) return false;
    // Skipped items leave the list or carry their mark; every other one must have moved.
    FileInfoClass* entry = nullptr;
    bool missing = false;
    for (int index = 1; returned->GetNext(entry, index);)
        if (entry && !(entry->iAttributes & (kFileVolumeOrTop | kFileSkipped))) missing = true;
    if (!missing) return false;
    if (row->IsGroup())
        for (const RowPtr& child : row->Children())
            if (child->State() != NMTMRow::kFinished && child->State() != NMTMRow::kSkipped) {
                child->iHaveErrors = true;
                child->SetState(NMTMRow::kError);
            }
    return true;
}

// Reuses the row of a finished download for the way back up: same list, new target names, command
// changed to an upload. Iteration and changes work on a list of its own, which SetCommand then
// receives.
void NMTM::TurnDuplicateIntoUpload(NMTMRow* row) {
    row->iKind = NMTMRow::kUpload;
    CFileInfoList list = row->Param() ? *row->Param() : CFileInfoList();
    FileInfoClass* entry = nullptr;
    int index = 0;
    // GetNext moves the index on, so the loop below continues with the first real item after the
    // header.
    if (list.GetNext(entry, index) && entry)
        entry->iAttributes |= kFileLink; // upload each to the path in its name
    for (; list.GetNext(entry, index);) {
        if (!entry || entry->iName.IsEmpty() || entry->iDisplayName.IsNull()) continue;
        // The name is decoded first and encoded again at the end, so that the search for the slash
        // and the joining work on characters and not on bytes of the site's encoding.
        const QString name = LocalName(entry->iName, row);
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        // The folder is kept and the last part replaced by the display name. With the display name
        // "b.txt", "/pub/a.txt" becomes "/pub/b.txt", "/a.txt" has its slash at 0 and becomes
        // "/b.txt", and a bare "a.txt" becomes "b.txt". The case for 0 keeps a file in the root
        // from turning into a relative path.
        const QString folder = slash > 0 ? name.left(slash) : slash == 0 ? QStringLiteral("/") : QString();
        QString target = folder;
        if (!target.isEmpty() && !target.endsWith(QLatin1Char('/'))) target += QLatin1Char('/');
        target += entry->iDisplayName.Value();
        entry->iName = RemoteName(target, row);
    }
    row->SetCommand(YNMR_CMD_QPUT, &list);
    row->SetFrom(row->Source(), row->Destination());
    Start(row);
}

// ===== Questions and notices
// =================================================================================

bool NMTM::FtpTask_WFRMessage(const QByteArray& data, NFtpTask* sender, int error, int buttons,
                              CPortComm* portComm) {
    // With a channel the worker is blocked in its question, so a case either answers at once or
    // hands the channel to a handler that answers later. Codes that need the user leave the switch
    // with break and end in GeneralQuestion. The question's data belongs to the waiting worker and
    // must be used before the answer is sent.
    NMTMRow* found = RowOf(sender);
    if (!found) return false;
    const RowPtr row = Retained(found);
    const void* pointer = NFtpTask::QuestionData(data);

    // A status text: the worker now handles a file.
    if (!portComm) {
        if (error != FtpGetCLT) return false;
        const QString text = QString::fromUtf8(data);
        if (row->IsGroup()) row->DisplayCurrentChild(text);
        if (row->SetState(NMTMRow::kTransferring)) {
            if (row->InFolderTask())
                UpdateStatus(true);
            else
                UpdateStatusNow();
        }
        return true;
    }

    const auto answer = [&](int code) {
        portComm->SetReply(code, 0, nullptr);
        return true;
    };

    switch (error) {
    // These are notices and not choices, so they are confirmed without bothering the user.
    case FtpNoErr:
    case FtpFileFound:
    case FtpSetInfo:
    case FtpFileIncompl:
    case FtpSavePxM:
        return answer(kAnswerYes);
    case FtpSftpIntro:
        AskFirstContact(data, row.get(), buttons, portComm);
        return true;
    case FtpDirExistErr:
    case FtpFileExistErr: {
        if (row->State() == NMTMRow::kCancelling) return true; // the worker is being stopped
        // An earlier answer for all is itself the code to send back, so no sheet is opened. It is
        // looked at before the warnExisting setting and therefore wins over it.
        if (row->iAllowOverwrite != 0) return answer(row->iAllowOverwrite);
        // The user asked not to be asked: existing items are replaced for the whole transfer.
        if (!DefaultsBool("warnExisting")) return answer(kAnswerYesAll);
        NMTMRow* parent = row->iParent();
        if (!(parent && parent->iCancelForAll) &&
            HandleFileExistence(pointer, error, row.get(), buttons, portComm)) {
            // The row stays held while the question is open. FtpUserInterface undoes both settings
            // when the answer arrives, and Reply uses the stored channel to refuse an answer meant
            // for another client.
            row->SetState(NMTMRow::kHeld);
            row->SetPortComm(portComm);
            return true;
        }
        return answer(kAnswerStop);
    }
    case FtpSetSize:
    case FtpSetSizeOpposite: {
        // The total is the sum of the entries after the header: 300 and 700 bytes give 1000. A row
        // that has already ended keeps its size, but the worker still gets its answer.
        if (row->State() < NMTMRow::kFinished) {
            uint64_t total = 0;
            if (auto* list = static_cast<CFileInfoList*>(const_cast<void*>(pointer))) {
                FileInfoClass* entry = nullptr;
                for (int index = 1; list->GetNext(entry, index);)
                    if (entry) total += entry->iSize;
            }
            row->SetSize(total);
        }
        return answer(kAnswerYes);
    }
    case FtpListReport: {
        const auto* listing = static_cast<const CFileInfoList*>(pointer);
        CFtpClient* ftp = sender->iClient() ? sender->iClient()->iFtp() : nullptr;
        const XString folder = ftp ? ftp->iCurrentPath : XString("");
        // The listing is worked through before the answer, because the reply lets the worker go on
        // and its data can no longer be relied on. An empty current path is passed as null.
        ListingReady(listing, row.get(), folder.IsEmpty() ? nullptr : folder.CStr());
        answer(kAnswerYes);
        row->iMFTimeStart = EngineClock::Monotonic();
        // Resetting the pending time also removes a 99 left there, which the stop branch of
        // FtpTask_CommandFinished would read as "all contents done".
        row->iPendingTime = 0;
        return true;
    }
    case FtpBBEReady: {
        if (const auto* entry = static_cast<const FileInfoClass*>(pointer); entry && iEditHook)
            iEditHook(QFile::decodeName(entry->iPath.CStr()), row.get(), *entry);
        return answer(kAnswerYes);
    }
    case FtpOverwriteCheck: {
        if (row->State() != NMTMRow::kCancelling) {
            if (const auto* entry = static_cast<const FileInfoClass*>(pointer)) {
                const auto shownName = [&](NMTMRow* target) {
                    // Uploads show the remote name when there is one; other transfers prefer the
                    // display name and fall back to the remote one.
                    const QString name =
                        row->iKind == NMTMRow::kUpload && !entry->iName.IsEmpty()
                            ? QString::fromUtf8(entry->iName.CStr())
                            : (entry->iDisplayName.IsNull() ? QString::fromUtf8(entry->iName.CStr())
                                                            : entry->iDisplayName.Value());
                    target->pName = name;
                    target->pFileName = name;
                };
                // The same mark makes Incomplete leave the entry out, so a skipped item does not
                // turn the transfer into a failed one.
                const bool skipped = (entry->iAttributes & kFileSkipped) != 0;
                if (!row->IsGroup()) {
                    shownName(row.get());
                    if (skipped && row->SetState(NMTMRow::kSkipped)) UpdateStatusNow();
                } else {
                    // Children of an upload are found by their local path, those of other groups
                    // by their remote name.
                    NMTMRow* display = row->iKind == NMTMRow::kUpload
                                           ? row->ChildWithPath(entry->iPath.CStr())
                                           : row->ChildWithName(entry->iName.CStr());
                    if (display) {
                        shownName(display);
                        if (skipped) display->SetState(NMTMRow::kSkipped);
                    }
                    if (row->SetState(NMTMRow::kConnecting)) UpdateStatusNow();
                }
            }
        }
        return answer(kAnswerYes);
    }
    case FtpReplyErr:
        if (row->IsGroup()) {
            // "... (name)." names the file that failed.
            const char* text = static_cast<const char*>(pointer);
            if (text) {
                const std::string_view reply(text, ::strnlen(text, 4096));
                const size_t open = reply.find(" (");
                // If " (" was not found, the npos is passed on, so one test below covers both
                // searches. In "550 Denied (dir/a.txt)." the opening is at 10 and the closing at
                // 21, which gives the nine characters "dir/a.txt"; the row then shows "a.txt".
                const size_t close = open == std::string_view::npos ? open : reply.find(").", open + 2);
                if (close != std::string_view::npos) {
                    const std::string name(reply.substr(open + 2, std::min<size_t>(close - open - 2, 511)));
                    NMTMRow* display = row->iKind == NMTMRow::kUpload ? row->ChildWithPath(name.c_str())
                                                                      : row->ChildWithName(name.c_str());
                    if (display) {
                        display->iHaveErrors = true;
                        display->SetState(NMTMRow::kError);
                    }
                    const size_t slash = name.rfind('/');
                    row->DisplayCurrentChild(
                        QString::fromUtf8(slash == std::string::npos ? name : name.substr(slash + 1)));
                }
            }
            row->iHaveErrors = true;
            // Without buttons there is nothing to choose, so the group goes on with its next file.
            // With buttons the question goes to the user like any other.
            if (buttons == 0) return answer(kAnswerYes);
        }
        break;
    case FtpFileCreateErr:
    case FtpFileWriteErr:
    case FtpDiskFullErr:
    case FtpFileReadErr:
    case FtpDirCreateErr:
    case FtpCdListErr:
    case FtpCdMakeErr:
    case FtpDirOverErr:
    case FtpDirOpenErr:
    case MsgFileOverDir:
    case MsgDirOverFile:
    case FtpDelErr:
    case FtpUntrustedCert:
        // The data of these questions is read as a file name to find the child that failed. A
        // certificate question carries no such string and must be kept out of this branch.
        if (row->IsGroup() && pointer && error != FtpUntrustedCert) {
            const char* name = static_cast<const char*>(pointer);
            if (NMTMRow* display =
                    row->ChildWithCName(QString::fromUtf8(name, qsizetype(::strnlen(name, 4096))))) {
                display->iHaveErrors = true;
                display->SetState(NMTMRow::kError);
            }
        }
        break;
    case FtpAbortErr:
        row->iHaveErrors = false;
        return true;
    case FtpSendErr:
    case FtpRecvErr:
    case FtpSendDataErr:
    case FtpRecvDataErr:
    case FtpClosedErr:
        // A connection failed under the transfer: the worker goes on to its end without asking,
        // and the queue puts the row back once on a new connection for what did not come.
        row->iConnectionFailed = true;
        row->AppendTrace(QByteArray(1, char(7)) + "The connection failed; what is left is queued again.\n");
        // The connection is not to be trusted again: it ends with the command, and the retry
        // connects anew.
        sender->Disconnect();
        return answer(kAnswerYes);
    default:
        break;
    }
    GeneralQuestion(data, row.get(), error, buttons, portComm);
    return true;
}

// Refuses at once when the whole transfer is being stopped. A row with a pane gets its question in
// a later turn of the event loop, one without a pane gets it directly. The error marks at the end
// are set before the user has answered.
void NMTM::GeneralQuestion(const QByteArray& data, NMTMRow* row, int code, int buttons, CPortComm* channel) {
    const RowPtr keep = Retained(row);
    NMTMRow* parent = row->iParent();
    if (parent && parent->iCancelForAll) {
        channel->SetReply(kAnswerStop, 0, nullptr);
    } else if (row->iBrowser()) {
        // Only the raw pointer travels into the queued call. It stays usable because the worker
        // waits, and ShowFtpClientMessage checks that it still does before reading the data.
        const void* pointer = NFtpTask::QuestionData(data);
        std::weak_ptr<NMTMRow> weak = keep;
        QMetaObject::invokeMethod(
            this,
            [this, weak, code, pointer, channel, buttons] {
                if (const RowPtr alive = weak.lock())
                    ShowFtpClientMessage(code, pointer, channel, buttons, alive);
            },
            Qt::QueuedConnection);
    } else {
        ShowQuestionNow(code, NFtpTask::QuestionData(data), channel, buttons, keep);
    }
    // The listed codes do not count as errors of the row and clear its mark. Any other code marks
    // the row and its folder, which later keeps the progress below 100 and changes how the panes
    // are refreshed.
    switch (code) {
    case FtpUserNameErr:
    case FtpUserErr:
    case FtpAbortErr:
    case FtpRmvFiles:
    case FtpZipPass:
    case FtpRefusedFile:
        row->iHaveErrors = false;
        break;
    default:
        row->iHaveErrors = true;
        if (NMTMRow* folder = row->iFolderItem()) folder->iHaveErrors = true;
        break;
    }
}

// Returns true on every path, either with "ask again" sent or with a sheet on its way, so the stop
// that follows the call in FtpTask_WFRMessage is reached only for a cancelled parent.
bool NMTM::HandleFileExistence(const void* data, int code, NMTMRow* row, int buttons, CPortComm* channel) {
    const RowPtr keep = Retained(row);
    if (NFileBrowser* pane = row->iBrowser()) {
        // One question at a time on a window: the worker asks again shortly.
        QWidget* window = pane->Browser() ? pane->Browser()->window() : nullptr;
        if (window && QuestionShownOn(window)) {
            channel->SetReply(kAnswerAskAgain, 0, nullptr);
            return true;
        }
        std::weak_ptr<NMTMRow> weak = keep;
        // Another row may open a sheet before the queued call runs, so ShowFtpClientMessage looks
        // again for an open question and for an answer given for all.
        QMetaObject::invokeMethod(
            this,
            [this, weak, code, data, channel, buttons] {
                if (const RowPtr alive = weak.lock())
                    ShowFtpClientMessage(code, data, channel, buttons, alive);
            },
            Qt::QueuedConnection);
        return true;
    }
    // Without a pane, SheetParentFor also calls Show and returns the queue's own window, so the
    // transfer window becomes the place for the question.
    if (QuestionShownOn(SheetParentFor(row))) {
        channel->SetReply(kAnswerAskAgain, 0, nullptr);
        return true;
    }
    ShowQuestionNow(code, data, channel, buttons, keep);
    return true;
}

// ===== Progress and transcript ===========================================================================

void NMTM::FtpTask_Progress(const QByteArray& payload, NFtpTask* sender, unsigned msgId) {
    NMTMRow* row = RowOf(sender);
    if (!row) return;
    // The first word packs the seconds left into its upper 16 bits and the percentage into bits 8
    // to 15. 0x00782D00 gives 0x78 = 120 seconds and 0x2D = 45 percent.
    const uint32_t word = Word32(payload, 0);
    const int seconds = static_cast<int>(word >> 16);
    int percent = static_cast<int>((word >> 8) & 0xFF);
    // 255 means the percentage is not known; SetProgress gets -1 for that.
    if ((word & 0xFFFF) == 0xFFFF || percent == 255) percent = -1;
    // 0xFFFF seconds means no estimate. Such a message falls through to the last branch, which
    // shows the percentage alone, or nothing if that is unknown too. kMsgFileProgressRate is the
    // exception and takes the rate branch whatever its seconds are.
    if ((msgId == kMsgFileProgress || msgId == kMsgListProgress) && seconds != 0xFFFF) {
        row->SetProgress(percent, seconds, -1, NMTMRow::ConvertTimeLeft(seconds), QString());
    } else if (msgId == kMsgFileProgressRate || (msgId == kMsgListProgressRate && seconds != 0xFFFF)) {
        // The rate is the second word read as a signed number; a negative one is passed on but
        // gets no text.
        const int rate = static_cast<int>(Word32(payload, 4));
        row->SetProgress(percent, seconds, rate, NMTMRow::ConvertTimeLeft(seconds),
                         rate >= 0 ? NMTMRow::ConvertTransRate(rate) : QString());
    } else if (percent >= 0) {
        row->SetProgress(percent, -1, -1, QString(), QString());
    }
    row->PassBytesToFolder();
    UpdateStatus(true);
}

// The byte count is meant for the folder's total, so a row outside a folder ignores it.
void NMTM::FtpTask_InFolderProgress(const QByteArray& payload, NFtpTask* sender, unsigned) {
    NMTMRow* row = RowOf(sender);
    if (!row) return;
    if (NMTMRow* folder = row->iFolderItem()) folder->SetFolderProgress(Word64(payload));
    UpdateStatus(true);
}

void NMTM::FtpTask_ProgressTO(NFtpTask* sender) {
    if (NMTMRow* row = RowOf(sender)) row->SetState(NMTMRow::kCounting);
}

void NMTM::FtpTask_Trace(const QByteArray& line, NFtpTask* sender) {
    NMTMRow* row = RowOf(sender);
    if (!row) return;
    // Items of a folder write into the folder's transcript. Finished items are removed from their
    // parent, and lines kept on them would go with them.
    NMTMRow* target = row->iFolderItem() ? row->iFolderItem() : row;
    target->AppendTrace(line);
}

void NMTM::FtpTask_Trace(int error, NFtpTask* sender) {
    NMTMRow* row = RowOf(sender);
    if (!row) return;
    NMTMRow* target = row->iFolderItem() ? row->iFolderItem() : row;
    const QByteArray text = ReasonOf(error, sender, row).toUtf8();
    QByteArray line(1, char(7));
    // The text is cut at 1000 bytes of UTF-8, which can be fewer than 1000 characters.
    line += QByteArray("Response: ") + QByteArray::number(error) + '\n' + text.left(1000) + '\n';
    target->AppendTrace(line);
}

// Looks for the reason in the server's last reply first, then in the general text of the code.
// With FtpNoErr only a reply of class 4 or higher counts: after a last reply of class 2 the row
// gets the "not moved" text instead of a success message shown as its error.
QString NMTM::ReasonOf(int error, NFtpTask* task, const NMTMRow* row) const {
    if (CFtpClient* ftp = task && task->iClient() ? task->iClient()->iFtp() : nullptr) {
        // A task that ended without an error code failed on a refusal, if on anything it said.
        const char* reply = ftp->iReply.GetText();
        if (reply && *reply && (error != FtpNoErr || ftp->iReply.iClass >= 4))
            return QString::fromUtf8(reply, qsizetype(::strnlen(reply, 1022))).trimmed();
    }
    if (error == FtpNoErr) return Localization::Text(QStringLiteral(MLOC("TMSNotMoved")));
    const QString host = row && row->Site() ? QString::fromUtf8(row->Site()->iAddr.CStr()) : QString();
    return NMTMRow::Format(Localization::Text(QString::fromLatin1(FtpErrorKey(error))), {host});
}

// ===== Offline cache and pane refresh
// ========================================================================

void NMTM::RemoveOfflineInfoFor(NMTMRow* row) {
    // Entry 0 of an upload's list names the remote folder, and its display name, if set, a folder
    // inside it. For "/pub" and "docs" both "/pub" and "/pub/docs" are dropped from the cache.
    // Other kinds of transfer leave the cache as it is.
    if (!row || row->iKind != NMTMRow::kUpload || !iCache || !row->Site()) return;
    FileInfoClass* header = NMTMRow::EntryAt(row->Param(), 0);
    if (!header) return;
    ForgetCachedFolder(*row->Site(), header->iName.CStr());
    if (!header->iDisplayName.IsNull()) {
        XString inner = header->iName;
        inner.AppendChar('/');
        inner.Append(header->iDisplayName.Value().toUtf8().constData());
        ForgetCachedFolder(*row->Site(), inner.CStr());
    }
}

void NMTM::ForgetCachedFolder(const CServerInfo& server, const char* folder) {
    if (iCache) iCache->InvalidateFolder(CacheSiteOf(server), folder);
}

// Only notes that an update is due and counts it; no pane is refreshed here. Each call raises the
// count, also a second one for the same row.
void NMTM::RefreshBrowsersFor(NMTMRow* row) {
    if (!row) return;
    row->iNeedsUpdate = true;
    ++iNumOfUpdatesWaiting;
    Q_EMIT QueueChanged();
}

// With reload set, the hook gets no row to work from, only the site and the path. Callers pass the
// row's error flag for it, so a transfer with errors takes that way.
void NMTM::Refresh(NMTMRow* row, NFtpTask* task, bool reload) {
    if (!row) return;
    FileInfoClass* header = NMTMRow::EntryAt(row->Param(), 0);
    if (row->iCommand == YNMR_CMD_QGET && header && (header->iAttributes & 0x2)) {
        // A download that moves its sources: the remote panes of the site list again.
        if (iRefreshHook && row->Site()) iRefreshHook(*row->Site(), QString(), reload ? nullptr : row);
        return;
    }
    // The case above returns before this test, so a download that moves its sources refreshes the
    // remote panes even when other transfers to the same destination are still to come.
    if (!ShouldRefresh(row)) return;
    if (!task) task = row->iTask();
    if (row->IsGroup() && row->ChildrenCount() > 0) {
        const RowPtr keep = Retained(row);
        for (const RowPtr& child : row->Children()) {
            // Refresh2 takes the site from the parent when a child has none of its own, so the
            // link has to be in place before the call.
            child->setIParent(keep);
            Refresh2(child.get(), task, reload, row->iCommand);
        }
        return;
    }
    Refresh2(row, task, reload, row->iCommand);
}

// The command comes from the caller, so that children of a group are judged by the group's command
// and not by their own.
void NMTM::Refresh2(NMTMRow* row, NFtpTask*, bool reload, int command) {
    QString path = row->Destination();
    // The names of a duplicate can hold a folder part, which belongs to the folder to refresh.
    // Destination "/pub" with the item "sub/b.txt" has its slash at 3 and gives "/pub/sub"; a
    // slash at 0 adds nothing.
    if (command == YNMR_CMD_QPUT && row->iDuplicate)
        if (FileInfoClass* item = NMTMRow::EntryAt(row->Param(), 1)) {
            const QString name = QString::fromUtf8(item->iName.CStr());
            const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
            if (slash > 0) path += QLatin1Char('/') + name.left(slash);
        }
    if (command != YNMR_CMD_QPUT && command != YNMR_CMD_QDELETE && command != YNMR_CMD_QPUTDIR) return;
    const CServerInfo* site = row->Site();
    if (!site && row->iParent()) site = row->iParent()->Site();
    if (iRefreshHook && site) iRefreshHook(*site, path, reload ? nullptr : row);
}

// Saves repeated listings while several transfers go to one place. With two uploads to "/pub" on
// one server, the end of the first asks for no refresh as long as the second has not passed
// kCounting. Uploads must also match in the server's address, since equal paths on two servers are
// different folders.
bool NMTM::ShouldRefresh(NMTMRow* row) const {
    if (iTransfers_.empty()) return true;
    const QString destination = row->Destination();
    for (const RowPtr& other : iTransfers_) {
        if (other.get() == row || other->State() > NMTMRow::kCounting) continue;
        if (other->Destination() == destination) {
            if (row->iCommand == YNMR_CMD_QGET) return false;
            if (row->iCommand == YNMR_CMD_QPUT) {
                const CServerInfo* a = row->Site();
                const CServerInfo* b = other->Site();
                const bool same = (!a && !b) || (a && b && a->iAddr.View() == b->iAddr.View());
                if (same) return false;
            }
        }
        // The first waiting row that gives no reason to hold back ends the search; rows after it
        // are not looked at.
        if (other->State() == NMTMRow::kWaiting) return true;
    }
    return true;
}

// ===== Names in the site's encoding
// =========================================================================

// The pane's converters are made from its site's encoding; the row's own copy of the site gives
// the same ones, also after the pane has gone.
namespace {

// Makes each converter on first use and keeps it for the life of the program, so the returned
// pointer stays valid. If none can be made the result is null, and the callers then use UTF-8.
// Encoding fails on a character the site cannot hold, because a replaced one would name a
// different remote file; decoding may replace, so that a name can still be shown.
const CTextConverter* Converter(uint32_t encoding, CTextConverter::Direction direction) {
    static std::map<std::pair<uint32_t, int>, std::unique_ptr<CTextConverter>> converters;
    auto& slot = converters[{encoding, static_cast<int>(direction)}];
    if (!slot)
        slot = CTextConverter::Make(StringEncoding(encoding), direction,
                                    direction == CTextConverter::Direction::Encode
                                        ? CTextConverter::Invalid::Fail
                                        : CTextConverter::Invalid::Replace);
    return slot.get();
}

// Children without a site of their own use their parent's. With no site at all, or with protocol
// 12 or 13, the default encoding applies and no converter is used.
uint32_t EncodingOf(const NMTMRow* row) {
    const CServerInfo* site = row ? row->Site() : nullptr;
    if (!site && row && row->iParent()) site = row->iParent()->Site();
    if (!site || site->iProtocol == 12 || site->iProtocol == 13) return CServerInfo::kDefaultEncoding;
    return site->iUnicode;
}

} // namespace

// Turns a name from the server into text. Names in the default encoding, and those whose converter
// is absent or returns a null string, are read as UTF-8.
QString NMTM::LocalName(const XString& name, NMTMRow* row) const {
    const uint32_t encoding = EncodingOf(row);
    if (encoding != CServerInfo::kDefaultEncoding)
        if (const CTextConverter* converter = Converter(encoding, CTextConverter::Direction::Decode)) {
            const QString text = converter->Decode(name.CStr(), name.View().size());
            if (!text.isNull()) return text;
        }
    return QString::fromUtf8(name.CStr());
}

// The way back from LocalName: TurnDuplicateIntoUpload takes a name apart with one and puts it
// together with the other, so both must choose the encoding by the same rule.
XString NMTM::RemoteName(const QString& name, NMTMRow* row) const {
    const uint32_t encoding = EncodingOf(row);
    if (encoding != CServerInfo::kDefaultEncoding)
        if (const CTextConverter* converter = Converter(encoding, CTextConverter::Direction::Encode)) {
            QByteArray bytes;
            if (converter->Encode(name, bytes)) return XString(bytes.constData());
        }
    // A name the site's encoding cannot hold goes as UTF-8, as the panes send it.
    return XString(name.toUtf8().constData());
}
