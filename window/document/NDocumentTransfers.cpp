// The window's hand-off to the transfer queue: uploads, downloads and deletes chosen in the
// window become item lists (the destination entry first) handed to NMTM, one request of the
// window at a time; copies between two remote panes run as a relay on the destination pane.
//
// The queue's rows live on the main thread only: a list built on a worker goes to the queue
// through AddTasksFromAnyThread, which runs it in its turn behind any adding run under way.
#include "common/alerts/NQuestion.h"
#include "common/prefs/NPrefs.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CFileInfoList.h"
#include "engine/records/FileInfoClass.h"
#include "local/NMacFS.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserRow.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "transfers/NMTM.h"
#include "transfers/window/NCopyMoveWindow.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <thread>

namespace {

// Request flags of the destination entry.
constexpr uint32_t kSourceFolderNamed = 0x1, kMoveSources = 0x2;

QString Text(const char* key) {
    return Localization::Text(QLatin1String(key));
}

UserDefaults& Defaults() {
    return UserDefaults::Standard();
}

// Used for prefix tests: with the slash added, "/a" matches "/a/b" but not "/ab".
QString WithSlash(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Joins with the separator of the pane's server, a backslash for kPathDos and a slash otherwise,
// also when the pane has no client. If one part is empty the other comes back unchanged, and a
// folder that already ends in the separator gets no second one: "/" and "a" give "/a".
QString JoinRemote(const QString& folder, const QString& name, NFileBrowser* pane) {
    if (folder.isEmpty()) return name;
    if (name.isEmpty()) return folder;
    const QChar separator = pane && pane->Client() && pane->Client()->iPathType == kPathDos
                                ? QLatin1Char('\\')
                                : QLatin1Char('/');
    return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

// The folder that holds every path (the paths' common leading folders).
QString CommonSuperPath(const QStringList& paths) {
    QStringList common;
    bool first = true;
    for (const QString& path : paths) {
        QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // The last part is the item itself, so a single path "/a/b/x" yields its parent "/a/b".
        if (!parts.isEmpty()) parts.removeLast();
        if (first) {
            common = parts;
            first = false;
            continue;
        }
        // Keeps the leading parts both have: after "/a/b/x" the path "/a/c/y" shortens [a, b] to
        // [a], giving "/a". Whole parts are compared, so "/ab" and "/ac" share just "/". An empty
        // list also ends as "/".
        qsizetype same = 0;
        while (same < common.size() && same < parts.size() && common[same] == parts[same])
            ++same;
        common = common.mid(0, same);
    }
    return QLatin1Char('/') + common.join(QLatin1Char('/'));
}

// The site record that goes with the queued copy: a connection that logged in with another
// password than the record's (a log-in sheet, an SFTP key's passphrase) lends it its own.
CServerInfo QueuedSite(NFileBrowser* pane) {
    // Works on a copy, so a password lent by the connection never reaches the pane's own record. A
    // pane without a site gives a default record.
    CServerInfo site = pane->ConnectInfo() ? *pane->ConnectInfo() : CServerInfo();
    CFtpClient* client = pane->Client();
    // A record that has a password is taken as it is, except with protocol 1, where the
    // connection's iPass and iAcct are wanted even then. Without a logged-in client there is
    // nothing to lend.
    if ((!site.iPass.IsEmpty() && site.iProtocol != 1) || !client || !client->iLoggedIn.Get()) return site;
    if (const CServerInfo* used = client->ServerInfo()) {
        // An empty password of the connection must not wipe out the one in the record.
        if (!used->iPass.IsEmpty()) site.iPass = used->iPass;
        if (site.iProtocol == 1) site.iAcct = used->iAcct;
    }
    return site;
}

// The entry of a remote row as the queue takes it: its name is the path below the pane's folder
// in the server's bytes.
FileInfoClass* AddRowEntry(CFileInfoList& list, NFileBrowser* pane, NFileBrowserRow* row) {
    // A row without an entry adds nothing and gives null, so callers compare the list's count
    // afterwards. The pointer returned is the entry inside the list, which lets
    // MoveRemoteFilesInside still change its name.
    if (!row || !row->iItemID()) return nullptr;
    FileInfoClass* copy = list.AddCopy(*row->iItemID());
    if (copy) copy->iName = pane->RealFileName(row->RelativePath());
    return copy;
}

bool ProgressHidden(NFileBrowser* pane) {
    return pane->iProgressState() == 0;
}

// Told by the queue once the rows are in: the pane's notice, while window and pane still stand.
std::function<void(const NMTM::Rows&)> NoticeWhenAdded(NDocument* document, NFileBrowser* pane, int entries,
                                                       int kind, bool hidden) {
    // The queue may call back after the window or the pane has closed. The QPointers are null by
    // then and the notice is dropped, as it is when no rows were made.
    QPointer<NDocument> self(document);
    QPointer<NFileBrowser> target(pane);
    return [self, target, entries, kind, hidden](const NMTM::Rows& made) {
        if (self && target && !made.empty()) self->NotifyOfAddedItem(target, entries, kind, hidden);
    };
}

// Hands a list made from the pane's rows to the queue at once; new adding is refused meanwhile.
void QueuePaneList(NDocument* document, NMTM* mtm, NMTM::Request request, const CFileInfoList& list,
                   NFileBrowser* pane) {
    // The request owns its own list and site objects, so the caller's list can be a local
    // variable. The site comes from QueuedSite and may hold the password of the live connection.
    request.items = std::make_unique<CFileInfoList>(list);
    request.server = std::make_unique<CServerInfo>(QueuedSite(pane));
    request.browser = pane;
    // The count includes the destination entry, which NotifyOfAddedItem takes off again.
    request.added = NoticeWhenAdded(document, pane, list.GetCount(), request.kind, ProgressHidden(pane));
    // Raised before the call and ended right after it: UploadPaths, CopyRemoteFilesToLocal and
    // DeleteRemoteFiles all turn down a request while iAddingDnDItems_ is set.
    document->setIAddingDnDItems(true);
    mtm->AddTasksFromAnyThread(std::move(request));
    document->AddingDnDItemsFinished();
}

} // namespace

// ===== Refusals ===========================================================================================

bool NDocument::Refused(const char* reason, const QString& detail) {
    QString why = Text(reason);
    // The detail goes in just where the text has a place for it; QString::arg prints a warning
    // when no placeholder is left.
    if (why.contains(QLatin1String("%1"))) why = why.arg(detail);
    // After the sheet that asked for the transfer has gone.
    QPointer<NDocument> self(this);
    QTimer::singleShot(0, this, [self, why] {
        if (self && self->iWC)
            self->NoteSheet(NQuestion::ShowSheet(Text(MLOC("HandOffRefused")).arg(why), NQuestion::kYes,
                                                 NQuestion::kIconCaution, self->SheetWindow()));
    });
    return false;
}

// ===== Selections and filtering ==========================================================================

QStringList NDocument::FilterFilesToCopy(const QStringList& paths) {
    // Drops a path whose folder was chosen too, because the folder brings it along and it would be
    // sent twice. From "/a", "/a/b" and "/ab" the first and last remain. Only later entries are
    // compared, so a folder has to stand before its contents. Equal paths are both kept.
    QStringList result;
    QList<bool> dropped(paths.size(), false);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // A dropped entry needs no pass of its own: whatever lies below it also lies below the
        // folder that dropped it.
        if (dropped[i]) continue;
        const QString prefix = WithSlash(paths[i]);
        for (qsizetype j = i + 1; j < paths.size(); ++j)
            if (paths[j].startsWith(prefix)) dropped[j] = true;
    }
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (!dropped[i]) result << paths[i];
    return result;
}

QList<NFileBrowserRow*> NDocument::FilterFilesToCopy(const QList<NFileBrowserRow*>& rows) {
    // The same rule applied to the rows' relative paths, with the same need for folders to come
    // first. The result holds the given pointers in their given order.
    QStringList paths;
    for (NFileBrowserRow* row : rows)
        paths << (row ? row->RelativePath() : QString());
    QList<NFileBrowserRow*> result;
    QList<bool> dropped(rows.size(), false);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (dropped[i]) continue;
        const QString prefix = WithSlash(paths[i]);
        for (qsizetype j = i + 1; j < rows.size(); ++j)
            if (paths[j].startsWith(prefix)) dropped[j] = true;
    }
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!dropped[i]) result << rows[i];
    return result;
}

// Returns paths rather than rows, so the result stays usable while a sheet is open and can be
// handed to a worker thread. Rows without a path and ".." are left out.
QStringList NDocument::SelectedLocalFilesToArray(NFileBrowser* pane) const {
    QStringList paths;
    if (!pane || !pane->Browser()) return paths;
    for (int index : pane->Browser()->IndexesToProcessForContextMenu()) {
        NFileBrowserRow* row = pane->Browser()->ItemAtRow(index);
        FileInfoClass* entry = row ? row->iItemID() : nullptr;
        if (!entry || !entry->iPath.Value() || row->iName == QLatin1String("..")) continue;
        // The entry keeps its path as bytes in the file system's encoding; decodeName makes them
        // the QString the QFileInfo calls expect.
        paths << QFile::decodeName(entry->iPath.Value());
    }
    return paths;
}

// The remote counterpart gives the rows themselves, since AddRowEntry needs their entries. They
// belong to the pane, so code that waits for an answer collects them anew or finds them again by
// path, as ConfirmCopy does.
QList<NFileBrowserRow*> NDocument::SelectedRemoteFilesToArray(NFileBrowser* pane) const {
    QList<NFileBrowserRow*> rows;
    if (!pane || !pane->Browser()) return rows;
    for (int index : pane->Browser()->IndexesToProcessForContextMenu()) {
        NFileBrowserRow* row = pane->Browser()->ItemAtRow(index);
        if (row && row->iItemID() && row->iName != QLatin1String("..")) rows << row;
    }
    return rows;
}

// ===== The parallel-transfer warning =====================================================================

bool NDocument::ParallelWarningAllows(int protocol, int count, bool folder) {
    NMTM* mtm = NMTM::Shared();
    // How many transfers may run at once before the user is asked: 5 for protocol 13, 2 for
    // protocol 14. For others 99 practically switches the question off.
    const int limit = protocol == 13 ? 5 : protocol == 14 ? 2 : 99;
    if (!mtm || mtm->MaxNumberOfTasks() <= limit || Defaults().Bool(QStringLiteral("dontShowGDWarning")))
        return true;
    // A batch no larger than the limit can't exceed it. With protocol 14, a queue set to 4 tasks
    // and three files, 4 > 2 and 3 > 2, so the box appears; two files pass. A folder is asked
    // about in any case, as its number of files isn't known here.
    if (!folder && count <= limit) return true;
    const QString service = protocol == 14 ? QStringLiteral("Dropbox") : QStringLiteral("Google Drive");
    QMessageBox box(QMessageBox::Warning, Text(MLOC("MainTitle")), Text(MLOC("GDquota0")).arg(service),
                    QMessageBox::NoButton, SheetWindow());
    box.setObjectName(QStringLiteral("GDquota"));
    box.setInformativeText(Text(MLOC("GDquota")).arg(service).arg(limit));
    QPushButton* abort = box.addButton(Text(MLOC("BtnAbort")), QMessageBox::RejectRole);
    box.addButton(Text(MLOC("BtnContinue")), QMessageBox::AcceptRole);
    auto* check = new QCheckBox(Text(MLOC("DontShowAgain")), &box);
    box.setCheckBox(check);
    // Waits for the answer, because the caller needs the result before it goes on to queue.
    box.exec();
    // Esc or closing the box counts as Abort too, as it is the one button with the reject role.
    // The tick is not stored on this way out.
    if (box.clickedButton() == abort) {
        mtm->Show(nullptr);
        return false;
    }
    Defaults().SetValue(QStringLiteral("dontShowGDWarning"), check->isChecked());
    return true;
}

// ===== Upload ============================================================================================

bool NDocument::CopySelectedLocalFilesToRemote(NFileBrowser* pane, NFileBrowserRow* row, bool cut) {
    // The selection is read before the pane is tested, which works because a null pane gives an
    // empty list. A missing opposite pane is turned down by the method called below.
    const QStringList paths = SelectedLocalFilesToArray(pane);
    if (paths.isEmpty() || !pane) return false;
    return CopyLocalFilesToRemoteFromArray(paths, row, pane->iOppositeBrowser, cut);
}

bool NDocument::CopyLocalFilesToRemoteFromArray(const QStringList& given, NFileBrowserRow* row,
                                                NFileBrowser* pane, bool cut) {
    if (!pane) return false;
    // The destination folder: the pane's folder, or the folder row the files were dropped on.
    const QString remoteFolder = pane->RemotePath();
    QString destination = remoteFolder;
    // A folder row named "docs" in a pane showing "/pub" gives "/pub/docs". Without a row, or with
    // a row whose relative path is empty, the destination stays the pane's folder.
    if (row && !row->RelativePath().isEmpty())
        destination = remoteFolder.isEmpty() ? row->RelativePath()
                                             : JoinRemote(remoteFolder, row->RelativePath(), pane);
    const FileInfoClass* rowEntry = row ? row->iItemID() : nullptr;
    // Of the row just bits and name go on, not the pointer. That lets ConfirmCopy use UploadPaths
    // for a typed destination that has no row.
    return UploadPaths(given, destination, rowEntry ? rowEntry->iAttributes : 0u,
                       row ? row->iName : QString(), row != nullptr, pane, cut);
}

// Checks the request on the main thread, has a detached worker read the files and then returns to
// the main thread to queue the list. True therefore means the reading has started, not that
// something was queued. Refusals before that point are shown through Refused, apart from a missing
// queue and an abort in the parallel warning.
bool NDocument::UploadPaths(const QStringList& given, const QString& destination, uint32_t rowBits,
                            const QString& rowName, bool onRow, NFileBrowser* pane, bool cut) {
    if (given.isEmpty()) return Refused(MLOC("HandOffNothing"));
    if (iAddingDnDItems_) return Refused(MLOC("HandOffBusy"));
    if (!pane || pane->Type() != 1 || !pane->ConnectInfo()) return Refused(MLOC("HandOffNotConnected"));
    NMTM* mtm = NMTM::Shared();
    if (!mtm) return false;
    const QStringList paths = FilterFilesToCopy(given);
    uint32_t bits = 0;
    QString displayName;
    if (paths.size() == 1) {
        // exists() follows links, so a link whose target is gone is tested separately and may
        // still be uploaded. With several paths this test is not made.
        if (!QFileInfo::exists(paths.front()) && !QFileInfo(paths.front()).isSymLink())
            return Refused(MLOC("HandOffGone"), paths.front());
        displayName = QFileInfo(paths.front()).fileName();
    } else {
        // Several items are marked as going into a folder. Of the row's attributes only
        // kFileOwnFolderPath is let through, and the name shown is the row's, empty if there was
        // none.
        bits = kFileFolder | (onRow ? rowBits & kFileOwnFolderPath : 0u);
        displayName = rowName;
    }
    const int protocol = pane->ConnectInfo()->iProtocol;
    if (protocol == 13 || protocol == 14) {
        int count = 0;
        bool folder = false;
        for (const QString& path : paths) {
            // One folder settles the question for ParallelWarningAllows, so the counting can stop.
            if (QFileInfo(path).isDir()) {
                folder = true;
                break;
            }
            if (!path.isEmpty()) ++count;
        }
        if (!ParallelWarningAllows(protocol, count, folder)) return false;
    }
    // The request flags travel in the same iAttributes field as the file bits.
    if (cut) bits |= kMoveSources;
    const XString destinationBytes = pane->RealFileName(destination);
    // The limit applies to the server's bytes, not to characters: 4095 bytes are the most
    // accepted, and a name with multi-byte characters reaches that sooner than its length on
    // screen suggests.
    if (destinationBytes.IsNull() || destinationBytes.Length() >= 4096)
        return Refused(MLOC("HandOffBadPath"), destination);

    auto header = std::make_shared<FileInfoClass>();
    header->iName = destinationBytes;
    // The destination entry has no size of its own; the field carries the transfer type.
    header->iSize = static_cast<uint64_t>(TransferType());
    header->iAttributes = bits | kFileOwnFolderPath;
    if (!displayName.isEmpty()) header->iDisplayName.AssignCFString(displayName);
    // Files dropped on a folder row land below the listing the pane shows, so just an upload
    // without a row marks the pane for a refresh.
    pane->iNeedRefresh = !onRow;
    // Set before the thread starts, so that a second upload, download or delete is refused while
    // the worker still reads.
    iAddingDnDItems_ = true;

    // The site and the progress state are read from the pane here, on the main thread; the worker
    // gets finished values and never asks the pane for anything.
    auto site = std::make_shared<CServerInfo>(QueuedSite(pane));
    const bool hidden = ProgressHidden(pane);
    QPointer<NDocument> self(this);
    QPointer<NFileBrowser> target(pane);
    // The items are read on a worker (a folder on a slow disk takes its time); the pane and the
    // queue are touched on the main thread only.
    std::thread([self, target, paths, header, site, destination, hidden] {
        auto list = std::make_shared<CFileInfoList>();
        // The destination goes in first, and that is why a count above 1 later means at least one
        // real item.
        list->AddCopy(*header);
        QStringList appended;
        for (const QString& path : paths) {
            if (path.isEmpty()) continue;
            const QFileInfo info(path);
            FileInfoClass* entry = list->AddNew();
            // A path that got no entry must not enter appended either, or it would influence the
            // common local folder.
            if (!entry) continue;
            entry->SetPathCFString(path);
            // Folders carry size 0. For a link, QFileInfo reports on its target, so size and
            // folder bit are those of the file or folder it points to.
            entry->iSize = info.isFile() ? static_cast<uint64_t>(info.size()) : 0;
            uint32_t attributes = info.isDir() ? uint32_t(kFileFolder) : 0u;
            if (info.isHidden()) attributes |= kFileHidden;
            entry->iAttributes = attributes;
            entry->iDisplayName.AssignCFString(info.fileName());
            appended << path;
        }
        const QString local = CommonSuperPath(appended);
        // Posted to qApp and not to the document, which may have been closed while the worker was
        // reading. The QPointers are tested inside, on the main thread, where the objects are also
        // destroyed, so they can't vanish between test and use.
        QMetaObject::invokeMethod(
            qApp,
            [self, target, list, site, destination, local, hidden] {
                NDocument* document = self.data();
                NMTM* queue = NMTM::Shared();
                // Nothing is queued when the window or pane has gone or when just the destination
                // entry made it into the list.
                if (document && queue && target && list->GetCount() > 1) {
                    NMTM::Request request;
                    request.kind = NMTMRow::kUpload;
                    request.items = std::make_unique<CFileInfoList>(*list);
                    request.server = std::make_unique<CServerInfo>(*site);
                    request.remotePath = destination;
                    request.localPath = local;
                    request.browser = target;
                    request.added =
                        NoticeWhenAdded(document, target, list->GetCount(), NMTMRow::kUpload, hidden);
                    queue->AddTasksFromAnyThread(std::move(request));
                }
                // Stands outside the condition on purpose: the flag was set before the worker
                // started and has to be ended also when nothing was queued.
                if (document) document->AddingDnDItemsFinished();
            },
            Qt::QueuedConnection);
    }).detach();
    return true;
}

// ===== Download ==========================================================================================

bool NDocument::CopyRemoteFilesToLocal(const QList<NFileBrowserRow*>& given, NFileBrowser* pane,
                                       const QString& folder, const QString& srcDir, bool cut) {
    if (given.isEmpty()) return Refused(MLOC("HandOffNothing"));
    if (iAddingDnDItems_) return Refused(MLOC("HandOffBusy"));
    if (!pane || pane->Type() != 1 || !pane->ConnectInfo()) return Refused(MLOC("HandOffNotConnected"));
    NMTM* mtm = NMTM::Shared();
    if (!mtm) return false;
    if (folder.isEmpty()) return Refused(MLOC("HandOffNoFolder"));
    // A drop into the user's trash means deletion on the server, not a download. Both the Trash
    // folder and its "files" folder count, and cleanPath makes "Trash/" equal to "Trash".
    const QString trash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    if (QDir::cleanPath(folder) == QDir::cleanPath(trash) ||
        QDir::cleanPath(folder) == QDir::cleanPath(trash + QStringLiteral("/files"))) {
        // Reported as handled, whatever becomes of the deletion; a download is not attempted.
        DeleteDraggedItems(given, pane);
        return true;
    }
    const QList<NFileBrowserRow*> rows = FilterFilesToCopy(given);
    // The first row needs an entry. Later rows without one are passed over when the list is made.
    if (rows.isEmpty() || !rows.front()->iItemID()) return Refused(MLOC("HandOffNothing"));
    // The server's listing changes only if the sources are removed, and the pane shows that only
    // if they come from its own folder. An empty srcDir stands for that folder.
    pane->iNeedRefresh = cut && (srcDir.isEmpty() || srcDir == pane->RemotePath());
    // On this path the warning is asked for protocol 13 alone, while uploads ask it for protocol
    // 14 too.
    if (pane->ConnectInfo()->iProtocol == 13) {
        int count = 0;
        bool folderRow = false;
        for (NFileBrowserRow* row : rows) {
            if (!row->iItemID()) continue;
            if (row->iItemID()->IsFolder()) {
                folderRow = true;
                break;
            }
            ++count;
        }
        if (!ParallelWarningAllows(13, count, folderRow)) return false;
    }
    const QString source = srcDir.isEmpty() ? pane->RemotePath() : srcDir;
    const XString sourceBytes = pane->RealFileName(source);
    if (sourceBytes.IsNull() || sourceBytes.Length() >= 4096) return Refused(MLOC("HandOffBadPath"), source);
    // The rows are the pane's and live on the main thread: the list is made here (copies of
    // their entries), and only the queue's adding runs later in its turn.
    CFileInfoList list;
    FileInfoClass* header = list.AddNew();
    // In a download the first entry holds both ends: its path is the local destination folder and
    // its iName the remote source folder in the server's bytes. In an upload iName is the remote
    // destination.
    header->SetPathCFString(folder);
    header->iName = sourceBytes;
    header->iSize = static_cast<uint64_t>(TransferType());
    // Two rows moved from the pane's own folder give kFileFolder, kMoveSources and
    // kFileOwnFolderPath. kSourceFolderNamed joins them when the caller passed a srcDir.
    header->iAttributes = (rows.size() > 1 ? uint32_t(kFileFolder) : 0u) |
                          (srcDir.isEmpty() ? 0u : kSourceFolderNamed) | (cut ? kMoveSources : 0u) |
                          kFileOwnFolderPath;
    // A single item lends its name to the request; with several the display name stays unset.
    if (rows.size() == 1) header->iDisplayName.AssignCFString(rows.front()->iName);
    for (NFileBrowserRow* row : rows)
        AddRowEntry(list, pane, row);
    // Fewer than two entries means that just the folder entry is there and there is nothing to
    // download.
    if (list.GetCount() < 2) return false;

    NMTM::Request request;
    request.kind = NMTMRow::kDownload;
    request.remotePath = source;
    request.localPath = folder;
    QueuePaneList(this, mtm, std::move(request), list, pane);
    return true;
}

// ===== Delete ============================================================================================

bool NDocument::DeleteRemoteFiles(const QList<NFileBrowserRow*>& given, NFileBrowser* pane) {
    // Deletion fails quietly here: the false results bring up no sheet, unlike those of uploads
    // and downloads.
    if (given.isEmpty() || !pane || pane->Type() != 1 || iAddingDnDItems_ || !pane->ConnectInfo())
        return false;
    NMTM* mtm = NMTM::Shared();
    if (!mtm) return false;
    // Something inside a chosen folder goes with that folder; deleting it separately would meet a
    // path that may already be gone.
    const QList<NFileBrowserRow*> rows = FilterFilesToCopy(given);
    const XString folderBytes = pane->RealFileName(pane->RemotePath());
    if (folderBytes.IsNull() || folderBytes.Length() >= 4096) return false;
    CFileInfoList list;
    FileInfoClass* header = list.AddNew();
    header->iName = folderBytes;
    header->iSize = 0;
    header->iAttributes = 0;
    for (NFileBrowserRow* row : rows)
        if (row->iName != QLatin1String("..")) AddRowEntry(list, pane, row);
    if (list.GetCount() < 2) return false;
    // Set before the hand-off, so the mark is there however soon the queue starts on the rows.
    pane->iNeedRefresh = true;

    NMTM::Request request;
    request.kind = NMTMRow::kDelete;
    request.remotePath = pane->RemotePath();
    QueuePaneList(this, mtm, std::move(request), list, pane);
    return true;
}

// ===== The notice after queuing ============================================================================

void NDocument::NotifyOfAddedItem(NFileBrowser* pane, int entries, int kind, bool progressHidden) {
    if (!pane) return;
    // The count comes with the destination entry included: 4 entries are 3 items. The lower bound
    // keeps a count of 0 from turning into -1.
    const int items = std::max(0, entries - 1);
    if (iWC) iWC->ShowTQNotificationForBrowser(pane, items, kind);
    pane->NotifyOfAddedItems(items, kind, progressHidden);
    const QString key = QStringLiteral("autoOpenTQ");
    // Writes the default out on first use, so the setting exists as a stored value from then on.
    if (!Defaults().HasStoredValue(key)) Defaults().SetValue(key, 0);
    const int open = int(Defaults().Integer(key));
    // 2 opens the queue window after adding of any kind, 1 after downloads only, and other values
    // leave it closed.
    if (open == 2 || (open == 1 && kind == NMTMRow::kDownload))
        if (NMTM* mtm = NMTM::Shared()) mtm->Show(nullptr);
    if (Defaults().Bool(QStringLiteral("tqNotify"))) QApplication::beep();
}

// ===== Server to server ====================================================================================

bool NDocument::CopyRemoteFilesToRemoteFromArray(const QList<NFileBrowserRow*>& given, NFileBrowser* source,
                                                 NFileBrowserRow* target, NFileBrowser* destination,
                                                 const QString& srcDir, bool cut) {
    if (!source || !destination || given.isEmpty()) return false;
    // Within one pane this is a move on the server, whatever cut says. Without a target row the
    // target is empty and MoveRemoteFilesInside turns it down.
    if (source == destination)
        return MoveRemoteFilesInside(source, given, target ? target->RelativePath() : QString());
    return RelayTo(given, source, target ? target->RelativePath() : QString(),
                   target ? target->iName : QString(), destination, srcDir, cut);
}

// Builds one list with the target first and the source's rows after it, then starts the relay
// command on the destination pane. Names of the target are encoded by the destination pane and
// those of the items by the source pane, as the two servers may differ.
bool NDocument::RelayTo(const QList<NFileBrowserRow*>& given, NFileBrowser* source, const QString& targetPath,
                        const QString& targetName, NFileBrowser* destination, const QString& srcDir,
                        bool cut) {
    if (!source || !destination || given.isEmpty()) return false;
    if (given.size() == 1 && !given.front()->iItemID()) return false;
    const QList<NFileBrowserRow*> rows = FilterFilesToCopy(given);
    CFileInfoList list;
    FileInfoClass* header = list.AddNew();
    QString name;
    // The separator at the end marks the target as a folder. Target "docs" with the single row
    // "a.txt" becomes "docs/a.txt", with several rows it stays "docs/". Without a target one row
    // gives "a.txt" and several give an empty name.
    if (!targetPath.isEmpty()) {
        const bool dos = destination->Client() && destination->Client()->iPathType == kPathDos;
        name = targetPath + (dos ? QLatin1Char('\\') : QLatin1Char('/'));
    }
    XString nameBytes = destination->RealFileName(name);
    if (rows.size() == 1) nameBytes.Append(source->RealFileName(rows.front()->iName).CStr());
    header->iName = nameBytes;
    header->iSize = static_cast<uint64_t>(TransferType());
    header->iAttributes = (rows.size() > 1 ? uint32_t(kFileFolder) : 0u) |
                          (srcDir.isEmpty() ? 0u : kSourceFolderNamed) | (cut ? kMoveSources : 0u);
    if (!targetName.isEmpty()) header->iDisplayName.AssignCFString(targetName);
    // The source folder, when one was named, travels in the iUser field of the first entry.
    if (!srcDir.isEmpty()) header->iUser = destination->RealFileName(srcDir);
    for (NFileBrowserRow* row : rows) {
        FileInfoClass* entry = AddRowEntry(list, source, row);
        // A folder or a link among the items marks the source pane for a refresh even in a plain
        // copy.
        if (entry && (entry->iAttributes & (kFileFolder | kFileLink))) source->iNeedRefresh = true;
    }
    // Adds the case of a move out of the folder the source pane shows. The earlier value is kept,
    // so a refresh already asked for isn't lost.
    source->iNeedRefresh =
        source->iNeedRefresh || (cut && (srcDir.isEmpty() || srcDir == source->RemotePath()));
    destination->iNeedRefresh = true;
    // The source pane and both refresh marks are set before the command begins, so that they are
    // in place once it runs.
    iSrcPromiseBrowser = source;
    if (!BeginAsyncCommand(YNMR_CMD_RELAY, CommandParameter::Items(&list), destination)) return false;
    // Cuts the last part off to find the folder to list again: "docs/a.txt" and "docs/" both give
    // "docs". A name without a slash, or with one just at the start, gives an empty string.
    QString shown = destination->DecodeRemoteText(QByteArray(nameBytes.CStr()));
    const qsizetype slash = shown.lastIndexOf(QLatin1Char('/'));
    shown = slash > 0 ? shown.left(slash) : QString();
    destination->ListingRequest(QLatin1String(NFileBrowser::kRefreshMarker) + shown);
    return true;
}

bool NDocument::MoveRemoteFilesInside(NFileBrowser* pane, const QList<NFileBrowserRow*>& rows,
                                      const QString& target) {
    // An empty target names no folder to move into, so nothing is sent.
    if (!pane || rows.isEmpty() || target.isEmpty()) return false;
    CFileInfoList list;
    FileInfoClass* header = list.AddNew();
    const bool vms = pane->Client() && pane->Client()->iPathType == kPathVms;
    XString name = pane->RealFileName(target);
    // On VMS a directory is a file with the type .DIR, and renaming has to name it that way. The
    // target gets the ending here and moved folders get it in the loop below.
    if (vms) name.Append(".DIR");
    header->iName = name;
    header->iAttributes = kFileOwnFolderPath;
    // Collects the folders the items leave, each once: "docs/a" and "docs/b" give one "docs", and
    // an item at the top gives an empty string. They are listed again after the command has been
    // accepted.
    QStringList parents;
    for (NFileBrowserRow* row : FilterFilesToCopy(rows)) {
        FileInfoClass* entry = AddRowEntry(list, pane, row);
        if (entry && vms && entry->IsFolder()) entry->iName.Append(".DIR");
        const QString path = row->RelativePath();
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash > 0 ? path.left(slash) : QString();
        if (!parents.contains(parent)) parents << parent;
    }
    if (list.GetCount() < 2) return false;
    // Protocol 11, the one validateMenuItem treats as s3, gets no refresh mark; the listing
    // requests below are made for it all the same.
    pane->iNeedRefresh = !pane->ConnectInfo() || pane->ConnectInfo()->iProtocol != 11;
    if (!BeginAsyncCommand(YNMR_CMD_MOVE, CommandParameter::Items(&list), pane)) return false;
    for (const QString& parent : parents)
        pane->ListingRequest(QLatin1String(NFileBrowser::kRefreshMarker) + parent);
    return true;
}

// ===== Transfer commands ===================================================================================

bool NDocument::DownloadSelectedItems(NFileBrowser* pane, const QString& toFolder, bool cut,
                                      bool folderGiven) {
    // Settles the local folder and passes the selection on. A given folder wins, then comes the
    // folder of a visible local pane opposite, then the default download folder. Once
    // CopyRemoteFilesToLocal is called the result is true even if it refuses, since it tells the
    // user about most refusals itself.
    const QList<NFileBrowserRow*> rows = SelectedRemoteFilesToArray(pane);
    if (rows.isEmpty()) return false;
    QString folder;
    if (folderGiven) {
        // The caller had a folder to give but it is empty: nothing is downloaded, and the command
        // counts as handled.
        if (toFolder.isEmpty()) return true;
        folder = toFolder;
    } else if (pane->iOppositeBrowser && pane->iOppositeBrowser->Type() == 2) {
        // With one side collapsed the user can't see the opposite folder, so files go to the
        // default download folder and not there.
        if (iWC && iWC->CollapsedSide() != WndController::kNoneCollapsed) {
            folder = NPrefs::Shared() ? NPrefs::Shared()->DefDownPath() : QString();
            if (folder.isEmpty()) return Refused(MLOC("HandOffNoFolder"));
        } else {
            folder = pane->iOppositeBrowser->iCurrentPathString();
        }
    } else {
        folder = NPrefs::Shared() ? NPrefs::Shared()->DefDownPath() : QString();
        if (folder.isEmpty()) return true;
    }
    CopyRemoteFilesToLocal(rows, pane, folder, QString(), cut);
    return true;
}

// The selected pane decides the direction. For an upload the opposite client must be logged in, as
// validateMenuItem asks for "UpDownCopy:"; for "UploadDownload:" the menu checks just the pane's
// type, so this test is what stops an upload without a log-in.
void NDocument::UploadDownload() {
    NFileBrowser* pane = SelectedBrowser();
    if (!pane) return;
    if (pane->Type() == 1) {
        DownloadItems(pane, false);
        return;
    }
    NFileBrowser* opposite = pane->iOppositeBrowser;
    if (pane->Type() == 2 && opposite && opposite->Type() == 1 && opposite->Client() &&
        opposite->Client()->iLoggedIn.Get())
        UploadTo(pane);
}

void NDocument::UploadTo(NFileBrowser* pane) {
    const QStringList paths = SelectedLocalFilesToArray(pane);
    if (paths.isEmpty()) return;
    // No target row, so the files go into the folder the opposite pane shows.
    CopyLocalFilesToRemoteFromArray(paths, nullptr, pane->iOppositeBrowser, false);
}

void NDocument::UploadItems() {
    NFileBrowser* pane = SelectedBrowser();
    if (!pane) return;
    // From a local pane the selection is sent at once. A remote pane has no local selection to
    // offer, so the files are picked in a dialog.
    if (pane->Type() == 2) {
        NFileBrowser* opposite = pane->iOppositeBrowser;
        if (opposite && opposite->Type() == 1 && opposite->Client() && opposite->Client()->iLoggedIn.Get())
            CopySelectedLocalFilesToRemote(pane);
        return;
    }
    if (pane->Type() != 1) return;
    QString server = Text(MLOC("MsgRemote"));
    // The title names the site by its name, then by its address, and by the general word when both
    // are empty or there is no site.
    if (const CServerInfo* site = pane->ConnectInfo())
        server = !site->iName.Value().isEmpty() ? site->iName.Value()
                 : !site->iAddr.IsEmpty()       ? QString::fromUtf8(site->iAddr.CStr())
                                                : server;
    // Takes the last part that isn't empty: "/pub/docs/" gives "docs". At the root nothing is
    // left, and the title shows "/" instead.
    const QString folder = pane->RemotePath().section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    auto* dialog = new QFileDialog(
        SheetWindow(), Text(MLOC("MsgUpload2")).arg(folder.isEmpty() ? QStringLiteral("/") : folder, server));
    dialog->setObjectName(QStringLiteral("UploadPanel"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, Text(MLOC("MenuUpload")));
    // open() returns at once and the pane may close before files are chosen; the guarded pointer
    // then turns the answer into nothing.
    QPointer<NFileBrowser> target(pane);
    connect(dialog, &QFileDialog::filesSelected, this, [this, target](const QStringList& files) {
        if (target) CopyLocalFilesToRemoteFromArray(files, nullptr, target, false);
    });
    dialog->open();
    NoteSheet(static_cast<QWidget*>(dialog));
}

// Finds out where to download to. With askForDownFolder set the user picks a folder; otherwise the
// default folder is used if it exists, after a confirmation that can be switched off; if it
// doesn't, a notice appears and nothing is downloaded.
void NDocument::DownloadItems(NFileBrowser* pane, bool move) {
    if (!pane || SelectedRemoteFilesToArray(pane).isEmpty()) return;
    if (Defaults().Bool(QStringLiteral("askForDownFolder"))) {
        DownloadItemsAsk(pane, move);
        return;
    }
    const QString folder = NPrefs::Shared() ? NPrefs::Shared()->DefDownPath() : QString();
    QPointer<NFileBrowser> target(pane);
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        // The answer is given already, so the transfer starts without a box.
        if (Defaults().Bool(QStringLiteral("dontWarnDefDown"))) {
            DownloadSelectedItems(pane, folder, move, true);
            return;
        }
        auto* box = new QMessageBox(QMessageBox::Question, Text(MLOC("MainTitle")), Text(MLOC("downDefDown")),
                                    QMessageBox::NoButton, SheetWindow());
        box->setObjectName(QStringLiteral("DownDefDown"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->setInformativeText(Text(MLOC("downDefDown1")).arg(folder) + Text(MLOC("downDefDown2")));
        QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        QPushButton* other = box->addButton(Text(MLOC("TitChDir")), QMessageBox::ActionRole);
        box->addButton(Text(MLOC("BtnCancel")), QMessageBox::RejectRole);
        box->setDefaultButton(ok);
        auto* check = new QCheckBox(Text(MLOC("DontShowAgain")), box);
        box->setCheckBox(check);
        // Having this as context drops the connection when the window's document goes. The box can
        // be captured as a plain pointer because it is the sender and still exists while its
        // signal is handled.
        connect(box, &QMessageBox::finished, this, [this, box, ok, other, check, target, folder, move](int) {
            // The box is remembered whatever the answer.
            Defaults().SetValue(QStringLiteral("dontWarnDefDown"), check->isChecked());
            if (!target) return;
            // Cancel matches neither button and ends without a transfer.
            if (box->clickedButton() == ok)
                DownloadSelectedItems(target, folder, move, true);
            else if (box->clickedButton() == other)
                QTimer::singleShot(0, this, [this, target, move] {
                    if (target) DownloadItemsAsk(target, move);
                });
        });
        box->open();
        NoteSheet(static_cast<QWidget*>(box));
        return;
    }
    // Reached when no default folder is set or it isn't a directory at the moment, for instance on
    // a disk that isn't mounted.
    auto* box = new QMessageBox(QMessageBox::Warning, Text(MLOC("MainTitle")), Text(MLOC("defDownNotAcc")),
                                QMessageBox::NoButton, SheetWindow());
    box->setObjectName(QStringLiteral("DefDownNotAcc"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setInformativeText(Text(MLOC("defDownNotAcc1")));
    box->addButton(Text(MLOC("OpenPrefs")), QMessageBox::AcceptRole);
    box->addButton(Text(MLOC("BtnCancel")), QMessageBox::RejectRole);
    // The preferences window comes with its own subsystem; the sheet says where the setting is.
    box->open();
    NoteSheet(static_cast<QWidget*>(box));
}

void NDocument::DownloadItemsAsk(NFileBrowser* pane, bool move) {
    const QList<NFileBrowserRow*> rows = SelectedRemoteFilesToArray(pane);
    if (rows.isEmpty()) return;
    // Successive arg calls fill the lowest placeholder still open, so verb, number and noun have
    // to be supplied in this order.
    const QString message = Text(MLOC("UpldDownTo"))
                                .arg(Text(MLOC("UpldDownToD")))
                                .arg(rows.size())
                                .arg(Text(rows.size() == 1 ? MLOC("UpldDownTo1I") : MLOC("UpldDownTo2I")));
    auto* dialog = new QFileDialog(SheetWindow(), message);
    dialog->setObjectName(QStringLiteral("DownloadPanel"));
    // Where the files would go without asking: the folder of the local pane beside.
    if (NFileBrowser* opposite = pane->iOppositeBrowser;
        opposite && opposite->Type() == 2 && QFileInfo(opposite->iCurrentPathString()).isDir())
        dialog->setDirectory(opposite->iCurrentPathString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Also needed for the checkbox below: Qt's own dialog has a widget layout it can be added to,
    // the desktop's native one doesn't.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, Text(MLOC("BtnDown")));
    auto* check = new QCheckBox(Text(MLOC("setAsDDF")), dialog);
    check->setObjectName(QStringLiteral("setAsDDF"));
    if (auto* grid = dialog->layout()) grid->addWidget(check);
    QPointer<NFileBrowser> target(pane);
    connect(dialog, &QFileDialog::fileSelected, this, [this, target, check, move](const QString& folder) {
        // Ticking the box makes the folder the default and stops the asking, so the next
        // DownloadItems takes the default-folder way. This runs on acceptance; a cancelled dialog
        // changes no setting.
        if (check->isChecked() && NPrefs::Shared()) {
            NPrefs::Shared()->SetDefDownPath(folder);
            Defaults().SetValue(QStringLiteral("askForDownFolder"), false);
        }
        // Passes the pane and not the rows, which the pane may have replaced meanwhile;
        // DownloadSelectedItems reads the selection again.
        if (target) DownloadSelectedItems(target, folder, move, true);
    });
    dialog->open();
    NoteSheet(static_cast<QWidget*>(dialog));
}

void NDocument::UpDownCopy(NFileBrowser* sender) {
    // A null sender means the selected pane.
    NFileBrowser* pane = sender ? sender : SelectedBrowser();
    if (!pane) return;
    NFileBrowser* opposite = pane->iOppositeBrowser;
    if (!opposite) return;
    if (pane->Type() == 2) {
        const QStringList paths = SelectedLocalFilesToArray(pane);
        if (paths.isEmpty()) return;
        // The direction follows from the two types: local to remote uploads, local to local
        // copies, and the remote cases come below. Other types do nothing.
        if (opposite->Type() == 1)
            CopyLocalFilesToRemoteFromArray(paths, nullptr, opposite, false);
        else if (opposite->Type() == 2)
            CopyLocalFilesToLocalFromArray(paths, nullptr, opposite, 0);
        return;
    }
    if (pane->Type() != 1) return;
    const QList<NFileBrowserRow*> rows = SelectedRemoteFilesToArray(pane);
    if (rows.isEmpty()) return;
    if (opposite->Type() == 2) {
        // A local pane without a current folder can't receive files, and the command ends here
        // without a sheet.
        if (!opposite->iCurrentPathString().isEmpty())
            CopyRemoteFilesToLocal(rows, pane, opposite->iCurrentPathString());
    } else if (opposite->Type() == 1) {
        // Without a target row the items go straight into the folder the opposite pane shows.
        CopyRemoteFilesToRemoteFromArray(rows, pane, nullptr, opposite);
    }
}

// Tag 22 moves within the pane; other tags copy to the opposite one. With both panes shown, or for
// a move, a sheet offers the destination for editing and its answer picks the transfer. With one
// pane shown a copy becomes a download or a local copy into a chosen folder.
void NDocument::ConfirmCopy(NFileBrowser* pane, int tag) {
    if (!pane || !pane->Browser()) return;
    const bool move = tag == 22;
    const bool remote = pane->Type() == 1;
    NFileBrowser* opposite = pane->iOppositeBrowser;
    const bool both = iWC && iWC->CollapsedSide() == WndController::kNoneCollapsed;
    NCopyMoveWindow::Items items;
    for (int index : pane->Browser()->IndexesToProcessForContextMenu())
        if (NFileBrowserRow* row = pane->Browser()->ItemAtRow(index);
            row && row->iItemID() && row->iName != QLatin1String(".."))
            items.push_back(NFileBrowserRow::InitWithFileBrowserRow(*row));
    if (items.empty()) return;
    const char* verb = move                                        ? MLOC("UpldDownToM")
                       : remote                                    ? MLOC("UpldDownToD")
                       : both && opposite && opposite->Type() == 1 ? MLOC("UpldDownToU")
                                                                   : MLOC("UpldDownToC");
    const QString message = Text(MLOC("UpldDownTo"))
                                .arg(Text(verb))
                                .arg(items.size())
                                .arg(Text(items.size() == 1 ? MLOC("UpldDownTo1I") : MLOC("UpldDownTo2I")));
    if (!both && !move) {
        // The download has its own questions about the folder, so no sheet is shown here.
        if (remote) {
            DownloadItems(pane, false);
            return;
        }
        // One pane shown: the local items are copied into a folder the user chooses.
        const QStringList paths = SelectedLocalFilesToArray(pane);
        if (paths.isEmpty()) return;
        auto* dialog = new QFileDialog(SheetWindow(), message);
        dialog->setObjectName(QStringLiteral("CopyToFolderPanel"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setLabelText(QFileDialog::Accept, Text(MLOC("aCopy")));
        QPointer<NFileBrowser> source(pane);
        connect(dialog, &QFileDialog::fileSelected, this, [this, source, paths](const QString& folder) {
            // The last argument is 1 for a copy; the sheet's branch below passes 16 when it moves.
            if (source && !folder.isEmpty()) CopyLocalFilesToFolder(paths, folder, source, 1);
        });
        dialog->open();
        NoteSheet(static_cast<QWidget*>(dialog));
        return;
    }
    // A move starts from the pane's own folder, and the user edits that path into the target.
    NFileBrowser* destination = move ? pane : opposite;
    if (!destination) return;
    auto* window = new NCopyMoveWindow(SheetWindow());
    window->setObjectName(QStringLiteral("CopyMove"));
    window->setIMove(move);
    window->setIBrowser(pane);
    window->setIDestBrws(destination);
    window->setIItems(items);
    window->MessageField()->setText(message);
    if (destination->Type() == 1) {
        const CServerInfo* site = destination->ConnectInfo();
        QString name;
        if (site)
            name =
                !site->iName.Value().isEmpty() ? site->iName.Value() : QString::fromUtf8(site->iAddr.CStr());
        window->NameField()->setText(name);
        window->PathField()->setText(destination->RemotePath());
    } else {
        window->NameField()->setText(QSysInfo::machineHostName());
        window->PathField()->setText(destination->iCurrentPathString());
    }
    // The relative paths are what survives the sheet: RowsNamed finds the pane's current rows by
    // them.
    QStringList relatives;
    for (const auto& copy : items)
        relatives << copy->RelativePath();
    QPointer<NCopyMoveWindow> sheet(window);
    QPointer<NFileBrowser> source(pane);
    // Remembered to tell, when the answer comes, whether a pane has changed its kind since.
    const int fromKind = pane->Type(), toKind = destination->Type();
    window->BeginSheet(SheetWindow(), [this, sheet, source, relatives, fromKind, toKind](int code) {
        // deleteLater leaves the sheet alive until control is back in the event loop, so its
        // fields can still be read below.
        if (sheet) sheet->deleteLater();
        if (!sheet || !source || code != NCopyMoveWindow::kContinue) return;
        NFileBrowser* from = source;
        NFileBrowser* to = sheet->iDestBrws();
        // A pane that changed while the sheet was up (a disconnect) takes no transfer.
        if (from->Type() != fromKind || !to || to->Type() != toKind) {
            // A side that was remote and no longer is counts as a lost connection. Other changes,
            // such as a local pane that has become remote, get the general message.
            const bool lost =
                (fromKind == 1 && from->Type() != 1) || (toKind == 1 && (!to || to->Type() != 1));
            Refused(lost ? MLOC("HandOffNotConnected") : MLOC("HandOffPaneChanged"));
            return;
        }
        QString path = sheet->PathField()->text().trimmed();
        const bool moving = sheet->iMove();
        const QString base = from->Type() == 1 ? from->RemotePath() : from->iCurrentPathString();
        // A path typed without a leading slash is completed from the source pane's folder: "new"
        // with "/home/a" becomes "/home/a/new". An empty path stays empty and is handled by the
        // branches below.
        if (!path.isEmpty() && !path.startsWith(QLatin1Char('/'))) path = JoinRemote(base, path, from);
        // The sheet holds copies of the rows: the pane's own rows of the same paths are taken.
        const QList<NFileBrowserRow*> rows = from->RowsNamed(relatives);
        QStringList paths;
        for (NFileBrowserRow* row : rows)
            if (row->iItemID() && row->iItemID()->iPath.Value())
                paths << QFile::decodeName(row->iItemID()->iPath.Value());
        if (from->Type() == 1 && moving) {
            const QString own = WithSlash(from->RemotePath());
            // The move takes a target relative to the pane's folder: in "/pub" the path
            // "/pub/docs" becomes "docs", while "/other" lies elsewhere and stays absolute.
            const QString target = path.startsWith(own) ? path.mid(own.size()) : path;
            MoveRemoteFilesInside(from, rows, target);
        } else if (from->Type() == 2 && to && to->Type() == 1) {
            // The typed path is the whole destination.
            UploadPaths(paths, path, kFileOwnFolderPath | kFileFolder, QString(), true, to, false);
        } else if (from->Type() == 2) {
            // Local items copied or moved into the typed folder, by the copier of the pane that
            // shows the destination (the source pane itself for a move).
            NFileBrowser* shows = to && to->Type() == 2 ? to : from;
            // The folder must exist already; none is created here. The message waits half a
            // second, so that it doesn't open on a window whose sheet is still closing.
            if (path.isEmpty() || !QFileInfo(path).isDir())
                QTimer::singleShot(500, this, [this, path] {
                    NoteSheet(NQuestion::ShowSheet(Text(MLOC("NoDestFolder")).arg(path), NQuestion::kYes,
                                                   NQuestion::kIconCaution, SheetWindow()));
                });
            else
                CopyLocalFilesToFolder(paths, path, shows, moving ? 16 : 1);
        } else if (from->Type() == 1 && to && to->Type() == 2) {
            // The folder was checked and is passed as given, so DownloadSelectedItems doesn't look
            // for another one. It sends the pane's present selection.
            if (!path.isEmpty() && QFileInfo(path).isDir())
                DownloadSelectedItems(from, path, false, true);
            else
                QTimer::singleShot(500, this, [this, path] {
                    NoteSheet(NQuestion::ShowSheet(Text(MLOC("NoDestFolder")).arg(path), NQuestion::kYes,
                                                   NQuestion::kIconCaution, SheetWindow()));
                });
        } else if (from->Type() == 1 && to && to->Type() == 1) {
            const QString own = WithSlash(to->RemotePath());
            // With the destination at "/pub", "/pub/in" becomes "in". "/pub" itself doesn't start
            // with "/pub/" and stays whole, so the call below turns it into an empty target,
            // meaning the folder shown.
            const QString target = path.startsWith(own) ? path.mid(own.size()) : path;
            RelayTo(rows, from, target == to->RemotePath() ? QString() : target, QString(), to, QString(),
                    false);
        }
    });
    NoteSheet(static_cast<QWidget*>(window));
}

void NDocument::MakeAlias() {
    NFileBrowser* pane = SelectedBrowser();
    if (!pane || pane->Type() != 2) return;
    QStringList errors;
    for (const QString& path : SelectedLocalFilesToArray(pane)) {
        // The link is put beside its original: "/home/a/report" gets "/home/a/report alias".
        const QString link = path + QStringLiteral(" alias");
        // QFile::link doesn't replace an existing file, so a second alias of the same item fails.
        // A failure doesn't stop the others; the names are gathered into one sheet, a line for
        // each.
        if (!QFile::link(path, link)) errors << Text(MLOC("MsgAliasErr")).arg(QFileInfo(link).fileName());
    }
    if (!errors.isEmpty())
        NoteSheet(NQuestion::ShowSheet(errors.join(QLatin1Char('\n')), NQuestion::kYes, NQuestion::kIconStop,
                                       SheetWindow()));
    // Both sides are refreshed because they may show the same folder, and also after errors, since
    // some of the links may have been made.
    for (NFileBrowser* side : {iLBrws, iRBrws})
        if (side && side->Type() == 2) RefreshBrowser(side, false);
}
