/*
 * Carries out a pane's requests without a window. Remote work runs as one client command at a
 * time: BeginAsyncCommand marks the pane busy in iAsyncCommand, the client's messages come back
 * through CocoaResponseHandler, and FinishAsyncCommand clears the mark, hands the result to the
 * pane and may start a follow-up, such as the listing after a folder change. Local panes bypass
 * the client and work on the file system directly. Moves the user makes save the old folder's
 * expansion and scroll position through KeepPlace first, which has to happen while the pane still
 * shows that folder.
 */
#include "panes/NPaneDocument.h"

#include "engine/ftp/CFtpClient.h"
#include "engine/records/CServerInfo.h"
#include "panes/NBackFwd.h"
#include "panes/NCounterItem.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserModel.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

NPaneDocument::NPaneDocument(QObject* parent) : QObject(parent) {}

NPaneDocument::~NPaneDocument() = default;

// --- Commands ------------------------------------------------------------------------------------------

bool NPaneDocument::LocksPane(int command) {
    // Asked once when a command starts and again when it ends, so a number must give the same
    // answer both times, or Lock and Unlock would not pair up.
    switch (command) {
    case 0:
    case 7:
    case 8:
    case 9:
    case 26:
    case 28:
    case 44:
    case 45:
        return false;
    default:
        return true;
    }
}

// A pane is free only while iAsyncCommand is 0. The mark and the lock are set after the client has
// accepted the command, so a refused start leaves the pane usable.
bool NPaneDocument::BeginAsyncCommand(ECommands command, const CommandParameter& parameter,
                                      NFileBrowser* pane) {
    if (!pane || !pane->Client() || pane->iAsyncCommand != 0) return false;
    CFtpClient* client = pane->Client();
    // The pane passed here is the context that CocoaResponseHandler gets back, so it is set before
    // the command can send its first message.
    client->SetCocoaHandler(this, pane);
    if (!client->BeginAsyncCommand(command, parameter)) return false;
    pane->iAsyncCommand = command;
    if (LocksPane(command)) pane->Lock();
    return true;
}

// Messages whose context is not a pane are ignored. Nobody can be asked here, so a question from
// the client is answered with kAnswerStop at once; a rename that would replace an existing item
// therefore does not get a yes.
void NPaneDocument::CocoaResponseHandler(const PortMessage& message) {
    auto* pane = dynamic_cast<NFileBrowser*>(message.context);
    if (!pane) return;
    if (message.id == kMsgFinished)
        FinishAsyncCommand(pane);
    else if (message.id == kMsgQuestion && pane->Client())
        pane->Client()->SetReply(kAnswerStop, 0, nullptr);
}

void NPaneDocument::FinishAsyncCommand(NFileBrowser* pane) {
    CFtpClient* client = pane->Client();
    const int command = pane->iAsyncCommand;
    // Cleared before anything else happens, because the follow-up commands below go through
    // BeginAsyncCommand, which refuses a pane that is still marked busy. The number is kept in a
    // local for the rest of the method.
    pane->iAsyncCommand = 0;
    const int error = client ? client->iLastError : -1;
    const bool wasLocked = LocksPane(command);
    if (client) {
        switch (command) {
        case YNMR_CMD_LIST: {
            // The path is taken from the client and recorded even when the listing failed; only
            // the rows depend on success.
            pane->SetRemotePath(QString::fromUtf8(client->iCurrentPath.CreateCFData()));
            if (pane->BackFwd()) pane->BackFwd()->AddPath(pane->RemotePath());
            if (error == 0) {
                // Handed over, not copied: a copy of a long listing would hold the main thread.
                auto listing = std::make_shared<CFileInfoList>();
                listing->Swap(client->iListing);
                // A refresh merges into the rows that exist, while a plain listing goes through
                // AddFileListToBrowser. The expanded folders are noted before the merge and then
                // requested one by one, since this listing covers only the pane's own folder.
                if (pane->iNeedRefresh) {
                    pane->iNeedRefresh = false;
                    const QStringList expanded = pane->SaveExpandedItems();
                    pane->MergeRow(pane->pParentRow(), listing.get());
                    for (const QString& folder : expanded)
                        pane->ListingRequest(QString::fromLatin1(NFileBrowser::kRefreshMarker) + folder);
                } else {
                    pane->AddFileListToBrowser(listing, QString());
                }
            }
            break;
        }
        case YNMR_CMD_LISTDIR:
            pane->SubfolderListingReady(error != 0);
            // The selection is put back only after the last waiting subfolder has been dealt with,
            // as the selected items may lie in one that is still to come.
            if (pane->WaitingListCount() == 0 && pane->IsStoredSelectionInternally())
                pane->RestoreSelectionInternally();
            break;
        case YNMR_CMD_CWD:
            if (error == 0) {
                // The listing that follows locks the pane again, so only the base class's Unlock
                // runs in between. The early return matters: the common ending below would unlock
                // and report this command a second time.
                if (wasLocked) pane->NBrowser::Unlock();
                if (iCommandEnded) iCommandEnded(pane, command, error);
                ListRemoteFolder(pane, false);
                return;
            }
            break;
        case YNMR_CMD_RENAME:
            // Set after a failed rename too, so the listing started at the end of this method is
            // merged and shows what the server really has.
            pane->iNeedRefresh = true;
            break;
        case YNMR_CMD_FOLDERSIZE: {
            // The item at the front of the queue is the one just counted. Its name is copied
            // because the item is removed before the next one starts. With three folders queued,
            // the first two results each start another command and return; the third falls through
            // to the ending.
            if (NCounterItem* item = pane->CounterListItem(0)) {
                const QString name = item->iDisplayedName;
                if (error == 0)
                    pane->ChangeSizeItem(name, client->iResult.CreateCFData(), true);
                else
                    pane->ChangeSizeItem(name, QStringLiteral("-"));
                pane->RemoveCounterListItem();
            }
            if (pane->CounterListSize() > 0 && !client->StopRequested()) {
                pane->Unlock();
                if (iCommandEnded) iCommandEnded(pane, command, error);
                BeginAsyncCommand(YNMR_CMD_FOLDERSIZE,
                                  CommandParameter::Path(pane->CounterListItem(0)->iPath), pane);
                return;
            }
            // Items are left here only when the user stopped the count; they get a dash in place
            // of a size. Sorting waits for this point so that rows do not move after each single
            // result.
            for (int i = 0; i < pane->CounterListSize(); ++i)
                pane->ChangeSizeItem(pane->CounterListItem(i)->iDisplayedName, QStringLiteral("-"));
            pane->ReSortIfSortedBy(2);
            pane->StopCounterTimer();
            break;
        }
        default:
            break;
        }
    }
    if (wasLocked) pane->Unlock();
    if (iCommandEnded) iCommandEnded(pane, command, error);
    // The iCommandEnded callback may already have started another command on the pane, in which
    // case the listing is left out.
    if (command == YNMR_CMD_RENAME && pane->iAsyncCommand == 0) ListRemoteFolder(pane, true);
}

bool NPaneDocument::ListRemoteFolder(NFileBrowser* pane, bool merge) {
    if (!pane) return false;
    // The flag is read when the listing ends, not now: it makes FinishAsyncCommand merge.
    if (merge) pane->iNeedRefresh = true;
    return BeginAsyncCommand(YNMR_CMD_LIST, CommandParameter::Path(XString("")), pane);
}

bool NPaneDocument::ChangeRemoteFolder(NFileBrowser* pane, const QByteArray& path, bool record) {
    if (!pane || !pane->Client()) return false;
    // Moves within the history pass false for record, so the place is not saved again after the
    // history has moved on.
    if (record) KeepPlace(pane);
    return BeginAsyncCommand(
        YNMR_CMD_CWD, CommandParameter::Path(XString::FromBytes(path.constData(), size_t(path.size()))),
        pane);
}

// The client must not be null. Rows of an earlier connection are removed, and without a login the
// pane stays empty until a listing is asked for.
void NPaneDocument::ConnectClient(NFileBrowser* pane, CThreadPtr<CFtpClient> client,
                                  const CServerInfo& site) {
    if (!pane) return;
    pane->SetDelegate(this);
    pane->SetType(1);
    pane->SetConnectInfo(site);
    client->SetServerInfo(&site);
    // Read before the move below, after which the local pointer no longer holds the client.
    const bool loggedIn = client->iLoggedIn.Get();
    pane->SetClient(std::move(client));
    pane->Client()->SetCocoaHandler(this, pane);
    pane->RemoveAllRows();
    if (loggedIn) ListRemoteFolder(pane, false);
}

// --- Local folders -------------------------------------------------------------------------------------

NBackFwdObject NPaneDocument::CurrentPlace(NFileBrowser* pane) {
    NBackFwdObject place;
    if (!pane) return place;
    place.pPath = pane->Type() == 1 ? pane->RemotePath() : pane->iCurrentPathString();
    place.pExpanded = pane->SaveExpandedItems();
    place.iSPoint = pane->ScrollPosition();
    return place;
}

void NPaneDocument::KeepPlace(NFileBrowser* pane) {
    if (!pane || !pane->BackFwd()) return;
    const NBackFwdObject place = CurrentPlace(pane);
    pane->BackFwd()->UpdatePath(place.pPath, place.pExpanded, place.iSPoint);
}

// The record argument decides only whether the place being left is saved; the new path enters the
// history either way. If the read cannot be started, the pane falls back to the list of volumes.
void NPaneDocument::ShowLocalFolder(NFileBrowser* pane, const QString& path, const QString& select,
                                    bool record) {
    if (!pane) return;
    if (record) KeepPlace(pane);
    if (pane->Type() != 2) pane->SetType(2);
    // Every folder the pane enters is recorded (the same one twice in a row once).
    if (pane->BackFwd()) pane->BackFwd()->AddPath(path);
    if (path.isEmpty()) {
        pane->FillVolumeList();
        return;
    }
    pane->setICurrentPathString(path);
    if (!pane->StartLocalRead(path, select)) pane->FillVolumeList();
}

// Reads the folder within the call and leaves the history alone, which is what a move inside the
// history needs: BackFwdAction restores expanded folders right afterwards. The current path is set
// only after a successful read.
bool NPaneDocument::ShowLocalFolderNow(NFileBrowser* pane, const QString& path, const QString& select) {
    if (!pane) return false;
    if (pane->Type() != 2) pane->SetType(2);
    if (path.isEmpty()) {
        pane->FillVolumeList();
        return true;
    }
    auto listing = std::make_shared<CFileInfoList>();
    if (!pane->ReadLocalFolderInto(*listing, path)) {
        pane->FillVolumeList();
        return false;
    }
    pane->setICurrentPathString(path);
    pane->AddFileListToBrowser(listing, select);
    return true;
}

bool NPaneDocument::GoBack(NFileBrowser* pane) {
    if (!pane || !pane->BackFwd() || !pane->BackFwd()->CanGoBack()) return false;
    // Saved before the history moves, while its current entry still belongs to the folder on show.
    KeepPlace(pane);
    return pane->BackFwd()->GoBack();
}

bool NPaneDocument::GoForward(NFileBrowser* pane) {
    if (!pane || !pane->BackFwd() || !pane->BackFwd()->CanGoForward()) return false;
    KeepPlace(pane);
    return pane->BackFwd()->GoForward();
}

void NPaneDocument::ChangeDirByCombo(NFileBrowser* pane, int index) {
    QComboBox* combo = pane ? pane->iPathSelector : nullptr;
    if (!combo || index < 0 || index >= combo->count()) return;
    // The item's data holds the path; its text is only a title. An empty path means the volumes
    // for a local pane and is ignored for a remote one.
    const QString path = combo->itemData(index).toString();
    if (pane->Type() == 2)
        ShowLocalFolder(pane, path, QString(), true);
    else if (pane->Type() == 1 && !path.isEmpty())
        ChangeRemoteFolder(pane, pane->RealFileName(path).CStr(), true);
}

void NPaneDocument::UpdatePathSelector(NFileBrowser* pane) {
    // A pane without a window shows its folder alone.
    QComboBox* combo = pane ? pane->iPathSelector : nullptr;
    if (!combo) return;
    const QString path = pane->Type() == 1 ? pane->RemotePath() : pane->iCurrentPathString();
    const QString title = path.isEmpty() && pane->Type() != 1
                              ? Localization::Text(QStringLiteral(MLOC("CompCombo")))
                              : QDir::toNativeSeparators(path);
    combo->clear();
    combo->addItem(title, path);
}

void NPaneDocument::StopBtnAction(NFileBrowser* pane) {
    if (pane && pane->Client()) pane->Client()->StopCommand();
}

void NPaneDocument::GoUp(NFileBrowser* pane) {
    if (!pane) return;
    if (pane->Type() == 2) {
        const QString current = pane->iCurrentPathString();
        // A null path is the list of volumes, which has nothing above it; the root folder leads
        // there.
        if (current.isNull()) return;
        if (current == QLatin1String("/")) {
            ShowLocalFolder(pane, QString(), QString(), true);
            return;
        }
        // From /home/docs this shows /home with docs selected, so the user sees where they came
        // from.
        const QFileInfo info(current);
        ShowLocalFolder(pane, info.absolutePath(), info.fileName(), true);
    } else if (pane->Type() == 1) {
        ChangeRemoteFolder(pane, "..", true);
    }
}

void NPaneDocument::SwitchToVisitedLocalFolder(const QString& path, NFileBrowser* pane) {
    ShowLocalFolderNow(pane, path, QString());
}

void NPaneDocument::SwitchToVisitedRemoteFolder(const QByteArray& path, NFileBrowser* pane) {
    ChangeRemoteFolder(pane, path, false);
}

QString NPaneDocument::LocalRenameProblem(const QString& folder, const QString& name) {
    // An empty result means the name can be used. A null character is refused because the system
    // calls would take the name as ending there.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return Localization::Text(QStringLiteral(MLOC("RenameBadName")));
    struct stat st;
    const QByteArray target = QFile::encodeName(folder + QLatin1Char('/') + name);
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // item.
    if (lstat(target.constData(), &st) == 0) return Localization::Text(QStringLiteral(MLOC("RenameExists")));
    return {};
}

// For a local pane true means the item has been renamed. For a remote one it means only that the
// command has started; the listing after it brings the real outcome.
bool NPaneDocument::ItemNameHasChanged(NFileBrowser* pane, NFileBrowserRow* row, const QString& newName) {
    if (!pane || !row || !row->iItemID()) return false;
    FileInfoClass* entry = row->iItemID();
    if (pane->Type() == 2) {
        const char* path = entry->iPath.Value();
        if (!path) return false;
        const QString oldPath = QFile::decodeName(path);
        const QString folder = QFileInfo(oldPath).absolutePath();
        const QString problem = LocalRenameProblem(folder, newName);
        if (!problem.isEmpty()) {
            pane->SetStatusText(problem);
            return false;
        }
        const QByteArray from = QFile::encodeName(oldPath);
        const QByteArray to = QFile::encodeName(folder + QLatin1Char('/') + newName);
        // Never over an item that appeared meanwhile.
        if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
            pane->SetStatusText(Localization::Text(QStringLiteral(MLOC("RenameFailed")))
                                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        // The entry is updated at once, so that RowPath and a later rename find the item under its
        // new path.
        entry->SetPath(to.constData());
        entry->iName = XString(QFile::encodeName(newName).constData());
        return true;
    }
    if (pane->Type() == 1) {
        const XString from = pane->RealFileName(row->RelativePath());
        QString newPath = newName;
        // Renaming docs/a.txt to b.txt gives docs/b.txt; directly below the root the bare name is
        // enough.
        if (row->pParent && !row->pParent->iRoot)
            newPath = row->pParent->RelativePath() + QLatin1Char('/') + newName;
        const XString to = pane->RealFileName(newPath);
        // The old and the new name, then the folder's listing, against which the client asks
        // before it renames over an item of the new name.
        CFileInfoList items;
        items.AddNew()->iName = from;
        items.AddNew()->iName = to;
        if (row->pParent && row->pParent->iListing) {
            FileInfoClass* sibling = nullptr;
            for (int i = 0; row->pParent->iListing->GetNext(sibling, i);)
                items.AddCopy(*sibling);
        }
        return BeginAsyncCommand(YNMR_CMD_RENAME, CommandParameter::Items(&items), pane);
    }
    return false;
}

bool NPaneDocument::NewItemCreationAborted(NFileBrowser* pane, FileInfoClass* entry) {
    if (!pane || !entry || pane->Type() != 2 || !entry->iPath.Value()) return false;
    const QByteArray path(entry->iPath.Value());
    // rmdir removes only an empty folder, so one that has gained contents meanwhile stays and the
    // result is false.
    return (entry->IsFolder() ? ::rmdir(path.constData()) : ::unlink(path.constData())) == 0;
}

void NPaneDocument::DoubleClick(NFileBrowser* pane, FileInfoClass* entry, Qt::KeyboardModifiers) {
    if (!pane || !entry) return;
    if (pane->Type() == 2) {
        const char* path = entry->iPath.Value();
        if (!path) return;
        if (entry->iAttributes & (kFileFolder | kFileVolumeOrTop))
            ShowLocalFolder(pane, QFile::decodeName(path), QString(), true);
        else
            Q_EMIT OpenFileRequested(pane, QFile::decodeName(path));
    } else if (pane->Type() == 1) {
        // The entry's name is already in the server's form, so it goes out without RealFileName. A
        // remote file is not opened here.
        if (entry->iAttributes & (kFileFolder | kFileBucket))
            ChangeRemoteFolder(pane, entry->iName.CreateCFData(), true);
    }
}

void NPaneDocument::DuplicateTab(NFileBrowser* pane, NFileBrowserRow* row) {
    if (!pane) return;
    QString folder = pane->iCurrentPathString();
    if (row && row->iItemID() && row->iItemID()->iPath.Value())
        folder = QFile::decodeName(row->iItemID()->iPath.Value());
    Q_EMIT DuplicateTabRequested(pane, folder);
}

void NPaneDocument::RefreshBrowser(NFileBrowser* pane) {
    if (!pane) return;
    // A local pane is merged before this returns. A remote one only starts a listing, and nothing
    // happens if the pane is busy.
    if (pane->Type() == 2)
        pane->RefreshForRow(pane->pParentRow());
    else if (pane->Type() == 1)
        ListRemoteFolder(pane, true);
}

void NPaneDocument::ViewFile(NFileBrowser*) {}

void NPaneDocument::CalcDirSize(NFileBrowser* pane) {
    if (pane) pane->CalcDirSize();
}

void NPaneDocument::NFileBrowserDeallocated(NFileBrowser*) {}
