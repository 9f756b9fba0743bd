// Opening and double-click, in-place rename, new folder and delete in both pane kinds.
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
#include "viewers/NTrace.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>

namespace {

// A row made by the new-folder command that is not on the server yet.
constexpr uint32_t kNewRowNotCreated = 0x80;

QString Text(const char* key) {
    return Localization::Text(QLatin1String(key));
}

// Empty parts are skipped, so "docs//a/" and "docs/a" give the same list. An empty path gives an
// empty list, which PathIsSuperPathFor takes as lying above every path.
QStringList Parts(const QString& path) {
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

// ===== Opening
// ==================================================================================================

void NDocument::DoubleClick(NFileBrowser* pane, FileInfoClass* entry, Qt::KeyboardModifiers modifiers) {
    // An entry without a display name is ignored in both pane kinds.
    if (!pane || !entry || entry->iDisplayName.IsEmpty()) return;
    // The comparison is exact: Option held together with another modifier counts as a plain
    // double-click.
    const bool option = modifiers == Qt::AltModifier;
    if (pane->Type() == 1) {
        if (pane->Locked()) return;
        const QString name = entry->iDisplayName.Value();
        if ((entry->iAttributes & kFileFolder) || (entry->iAttributes & kFileBucket)) {
            // Downloading a folder by Option-double-click comes with the transfer hand-off.
            if (name == QLatin1String("..")) {
                // The ".." row carries no folder of its own to enter, so it is caught before the
                // general step down.
                GoRemoteFolderUp(pane);
                return;
            }
            // Set before the step down begins, so that the pane already knows the folder is
            // entered through a link.
            if (entry->iAttributes & kFileLink) pane->iCwdOnLink = true;
            GoRemoteFolderDown(pane, entry);
            return;
        }
        // A link without the folder bit does not tell what it leads to, so it is tried as a folder
        // by its server name. The selection and the browsing flag are set before the command
        // starts.
        if (entry->iAttributes & kFileLink) {
            pane->SetSelectRemoteOn(QStringLiteral(".."));
            pane->iUseOfflineBrowsing = true;
            BeginAsyncCommand(YNMR_CMD_ENTER, CommandParameter::Path(entry->iName), pane);
            return;
        }
        // A file: "DblClickRFile" says what a double-click does. Opening and editing a remote
        // file (1 and 4, and 2 with Option) come with the editors; everything else downloads,
        // into the default download folder when "defDblClickDownload" says 1, else where a
        // download goes by default (the local pane opposite).
        const int64_t action = NPrefs::Shared() ? NPrefs::Shared()->DblClickRFile() : 2;
        // With the fallback value 2, a plain double-click goes on to the download and one with
        // Option ends here. With 1 or 4 it is the other way round.
        if ((!option && (action == 4 || action == 1)) || (option && action == 2)) return;
        if (UserDefaults::Standard().Integer(QStringLiteral("defDblClickDownload")) == 1) {
            const QString folder = NPrefs::Shared() ? NPrefs::Shared()->DefDownPath() : QString();
            // A missing default folder stops the download with a message; it does not fall back to
            // the opposite pane.
            if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
                Refused(MLOC("HandOffNoFolder"));
                return;
            }
            DownloadSelectedItems(pane, folder, false, true);
            return;
        }
        DownloadSelectedItems(pane);
        return;
    }
    if (pane->Type() != 2) return;
    // Links count as folders here whatever they point to. One that cannot be entered falls through
    // to being opened below.
    const bool folder = entry->iAttributes & (kFileFolder | kFileLink | kFileVolumeOrTop);
    if (!option && folder) {
        if (entry->iDisplayName.Value() == QLatin1String("..")) {
            GoLocalFolderUp(pane);
            return;
        }
        // The step down gets a copy, so the listing's own entry is not the object handed over and
        // can still be used below when the call fails.
        FileInfoClass copy(*entry);
        if (GoLocalFolderDown(pane, &copy)) return;
    }
    // "DblClickFile": 2 with Option, and 1 without, open the file with its application; a
    // folder that could not be entered is opened too.
    const int64_t action = NPrefs::Shared() ? NPrefs::Shared()->DblClickFile() : 2;
    const bool archive = entry->iAttributes & kFileArchive;
    // A plain double-click on an archive is not opened here even when the setting is 1; it goes on
    // to the cases below. With Option an archive is opened whatever the setting. A folder gets
    // this far only with Option or after GoLocalFolderDown has failed.
    if ((option && (action == 2 || archive)) || (!option && action == 1 && !archive) || folder) {
        OpenSelectedFiles(pane);
        return;
    }
    // A file: opened when one side is shown alone, else uploaded to a connected remote pane
    // opposite; nothing otherwise.
    if (iWC && iWC->CollapsedSide() != WndController::kNoneCollapsed) {
        OpenSelectedFiles(pane);
        return;
    }
    NFileBrowser* opposite = pane->iOppositeBrowser;
    // Being a remote pane is not enough: without a client that has logged in, the double-click has
    // no effect.
    if (opposite && opposite->Type() == 1 && opposite->Client() && opposite->Client()->iLoggedIn.Get())
        CopySelectedLocalFilesToRemote(pane);
}

// Works on the rows the outline reports for its context menu, not on the entry that DoubleClick
// was given.
void NDocument::OpenSelectedFiles(NFileBrowser* pane) {
    if (!pane || !pane->Browser()) return;
    for (int index : pane->Browser()->IndexesToProcessForContextMenu()) {
        NFileBrowserRow* row = pane->Browser()->ItemAtRow(index);
        FileInfoClass* entry = row ? row->iItemID() : nullptr;
        // The ".." row is left out, since opening it would show the parent folder. Rows without a
        // local path have nothing to open.
        if (!entry || !entry->iPath.Value() || row->iName == QLatin1String("..")) continue;
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(entry->iPath.Value())));
    }
}

// ===== Rename
// =====================================================================================================

void NDocument::RenameItem() {
    NFileBrowser* pane = SelectedBrowser();
    // A remote rename ends in an asynchronous command, so editing does not start while the pane
    // still has one running. Local panes have no such limit.
    if (!pane || !pane->Browser() || (pane->Type() == 1 && pane->iAsyncCommand != 0)) return;
    const std::vector<int> rows = pane->Browser()->IndexesToProcessForContextMenu();
    // In-place editing handles one name, so no row or several rows leave everything as it is.
    if (rows.size() != 1) return;
    pane->Browser()->EditRow(rows.front());
}

// Local panes are left to the base class. For a remote pane the new name either creates the
// pending folder or starts a rename, and the row's flag decides which.
bool NDocument::ItemNameHasChanged(NFileBrowser* pane, NFileBrowserRow* row, const QString& newName) {
    if (!pane || !row || newName.isEmpty() || !row->iItemID()) return false;
    FileInfoClass* entry = row->iItemID();
    if (pane->Type() != 1) return NPaneDocument::ItemNameHasChanged(pane, row, newName);
    QString parent;
    // Rows inside an expanded folder need its path in front: renaming "docs/a.txt" to "b.txt"
    // gives "docs/b.txt". A top-level row has the hidden root as its parent, and the name is used
    // alone.
    if (row->pParent && !row->pParent->iRoot) parent = row->pParent->RelativePath();
    const XString to = pane->RealFileName(parent.isEmpty() ? newName : parent + QLatin1Char('/') + newName);
    XString from = pane->RealFileName(row->RelativePath());
    pane->SetSelectRemoteOn(newName);
    // NewFolder sets this flag on the row it adds. Such a row has no old name on the server, so a
    // rename would find nothing to work on.
    if (entry->iAttributes & kNewRowNotCreated) {
        // The new folder is made on the server when its name is given.
        return BeginAsyncCommand(YNMR_CMD_MKD, CommandParameter::Path(to), pane) || true;
    }
    CFtpClient* client = pane->Client();
    // On VMS a directory is itself a file with the .DIR extension, so the old name "docs" has to
    // be sent as "docs.DIR".
    if (client && client->iPathType == kPathVms && entry->IsFolder()) from.Append(".DIR");
    // The order in this list carries the meaning: first the old name with its attributes, then the
    // new name, then the rows shown in the pane. A pane with three usable rows gives five items.
    CFileInfoList items;
    FileInfoClass* old = items.AddNew();
    old->iName = from;
    old->iAttributes = entry->iAttributes;
    items.AddNew()->iName = to;
    // Every row of the pane, named by its path on the server: the client asks before it renames
    // over an item of the new name.
    if (NTypeHeadOutline* outline = pane->Browser())
        for (int i = 0; i < outline->NumberOfRows(); ++i)
            if (NFileBrowserRow* shown = outline->ItemAtRow(i); shown && shown->iItemID()) {
                // The server path is written into the copy, so the name in the pane's own entry
                // stays as it was.
                FileInfoClass* copy = items.AddCopy(*shown->iItemID());
                if (copy) copy->iName = pane->RealFileName(shown->RelativePath());
            }
    // A rename that replaces an item leaves two rows of one name unless the folder is listed
    // again afterwards.
    const QString target = parent.isEmpty() ? newName : parent + QLatin1Char('/') + newName;
    // Looked up by the path relative to the pane, not by the server path in "to", and before the
    // command starts, while the rows still show the state before the rename.
    pane->iNeedRefresh = pane->GetRowNamed(target) != nullptr;
    return BeginAsyncCommand(YNMR_CMD_RENAME, CommandParameter::Items(&items), pane);
}

bool NDocument::NewItemCreationAborted(NFileBrowser* pane, FileInfoClass* entry) {
    if (!pane || !entry) return false;
    // A remote folder is created only once its name has been given, so an aborted edit leaves
    // nothing on the server to take back.
    if (pane->Type() == 1) return true;
    return NPaneDocument::NewItemCreationAborted(pane, entry);
}

// ===== New folder
// ===================================================================================================

void NDocument::NewFolder() {
    NFileBrowser* pane = SelectedBrowser();
    if (!pane) return;
    // The two pane kinds work in opposite order: a remote row is shown first and the folder made
    // after naming, while a local folder is made on disk first and then offered for renaming.
    if (pane->Type() == 1) {
        if (pane->iAsyncCommand != 0) return;
        const QString name = GetRemoteNewFolderName(pane);
        if (name.isEmpty()) return;
        pane->SetSelectRemoteOn(name);
        FileInfoClass* entry = pane->Listing().AddNew();
        entry->iName = pane->RealFileName(name);
        // The second flag makes ItemNameHasChanged send a create command instead of a rename when
        // the edit ends.
        entry->iAttributes = kFileFolder | kNewRowNotCreated;
        entry->iDisplayName.AssignCFString(name);
        // Editing is switched on just for starting this edit, and the pane's earlier setting is
        // put back afterwards. Without the restore, a pane that was not editable would stay
        // editable.
        const bool editable = pane->Editable();
        pane->SetEditable(true);
        pane->AddAndEditNewItem(entry);
        pane->SetEditingAccepted();
        pane->SetEditable(editable);
        return;
    }
    if (pane->Type() != 2 || pane->iCurrentPathString().isEmpty()) return;
    const QString folder = pane->iCurrentPathString();
    const QString name = NMacFS::GetNewUntitledDirName(folder);
    const QString path = QDir(folder).filePath(name);
    // The empty name has to be tested first: joined to the folder it would give the folder itself,
    // and mkpath reports success for a directory that already exists.
    if (name.isEmpty() || !QDir().mkpath(path)) {
        NQuestion::ShowSheet(QStringLiteral("%1 - %2").arg(Text(MLOC("MsgCreateErr")),
                                                           QString::fromLocal8Bit(std::strerror(errno))),
                             NQuestion::kYes, NQuestion::kIconStop, SheetWindow());
        return;
    }
    auto* entry = pane->Listing().AddNew();
    // The entry keeps the path as bytes in the file system's encoding. Opening and deleting turn
    // it back with decodeName.
    entry->SetPath(QFile::encodeName(path).constData());
    entry->iAttributes = kFileFolder | kNewRowNotCreated;
    entry->iDisplayName.AssignCFString(name);
    NMacFS::GetModTime(entry->iTime, path);
    pane->AddRow(entry);
    pane->RefreshAndEditNewItem(name);
}

// ===== Delete
// ==========================================================================================================

bool NDocument::PathIsSuperPathFor(const QStringList& a, const QStringList& b) {
    // Whole components are compared, so "docs/a" lies above "docs/a/b" but not above "docs/ab".
    // Equal paths count as a match too, and a longer path cannot lie above a shorter one.
    if (a.size() > b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// True when the path itself or a folder above it is among the rows; null rows are passed over.
bool NDocument::RowSuperpath(const QString& path, const QList<NFileBrowserRow*>& rows) {
    const QStringList parts = Parts(path);
    for (NFileBrowserRow* row : rows)
        if (row && PathIsSuperPathFor(Parts(row->RelativePath()), parts)) return true;
    return false;
}

// Drops rows that lie inside another row of the list. Of "docs", "docs/a.txt" and "img/b.png", the
// second goes because its parent "docs" is listed; the third stays because "img" is not.
void NDocument::RemoveRedundancePaths(QList<NFileBrowserRow*>& rows) {
    // Each row is tested against this untouched copy, since the list itself changes while removeIf
    // works through it.
    const QList<NFileBrowserRow*> all = rows;
    rows.removeIf([&all](NFileBrowserRow* row) {
        QStringList parent = Parts(row->RelativePath());
        if (parent.isEmpty()) return false;
        // The search starts from the parent, so two rows with the same path do not remove each
        // other.
        parent.removeLast();
        if (parent.isEmpty()) return false;
        for (NFileBrowserRow* other : all)
            if (other != row && PathIsSuperPathFor(Parts(other->RelativePath()), parent)) return true;
        return false;
    });
}

void NDocument::DeleteItem() {
    DeleteDraggedItems({}, nullptr);
}

// Without a pane the selected one is used, and without rows its current ones. A pane passed in
// means the Trash for local items, whatever the preference says; the preference counts only when
// none is given.
void NDocument::DeleteDraggedItems(const QList<NFileBrowserRow*>& given, NFileBrowser* paneIn) {
    NFileBrowser* pane = paneIn ? paneIn : SelectedBrowser();
    if (!pane || !pane->Browser()) return;
    NPrefs* prefs = NPrefs::Shared();
    const bool trash = paneIn ? true : (prefs ? prefs->MoveToTrash() : true);
    QList<NFileBrowserRow*> rows = given;
    if (rows.isEmpty())
        for (int index : pane->Browser()->IndexesToProcessForContextMenu())
            if (NFileBrowserRow* row = pane->Browser()->ItemAtRow(index)) rows << row;
    if (rows.isEmpty() || !rows.first()->iItemID()) return;
    const QString first = rows.first()->iName;
    QList<QPointer<QObject>> guard;
    SheetContext context;
    context.owner = pane;
    const bool one = rows.size() == 1;
    // Rows are looked up again by name when the question is answered: a refresh meanwhile may
    // have replaced them.
    QStringList names;
    for (NFileBrowserRow* row : rows)
        names << row->RelativePath();
    // Shared by the remote question and the local one. It holds names instead of row pointers, and
    // DeleteItems checks which button was pressed.
    auto answer = [this, context, names](int code) {
        NFileBrowser* target = context.owner;
        if (!target) return;
        DeleteItems(context, target->RowsNamed(names), code);
    };
    if (pane->Type() == 1) {
        // Protocols 12 and 13 use the message keys ending in T; a pane without connection details
        // counts as 0 and gets the others. A single row is shown by name, several by their number.
        const int protocol = pane->ConnectInfo() ? pane->ConnectInfo()->iProtocol : 0;
        const bool video = protocol == 12 || protocol == 13;
        const QString key = QString::fromLatin1(one ? (video ? MLOC("MsgRemove1T") : MLOC("MsgRemove1"))
                                                    : (video ? MLOC("MsgRemoveT") : MLOC("MsgRemove")));
        NoteSheet(NQuestion::ShowDestructiveAlert(key, one ? QVariant(first) : QVariant(int(rows.size())),
                                                  SheetWindow(), answer));
        return;
    }
    if (pane->Type() != 2) return;
    // Removal for good needs a confirmation, so nothing has been deleted yet when this branch
    // returns.
    if (!trash) {
        NoteSheet(NQuestion::ShowSheet(
            one ? Text(MLOC("MsgRemove1Local")).arg(first) : Text(MLOC("MsgRemoveLocal")).arg(rows.size()),
            NQuestion::kYes | NQuestion::kNo, NQuestion::kIconCaution, SheetWindow(), answer));
        return;
    }
    // To the Trash without a question.
    NFileBrowserRow* after = given.isEmpty() ? pane->GetItemSelAfterRemoving() : nullptr;
    // The neighbour to select is found before anything is moved, and only its name is kept,
    // because the row may not outlive the refresh. Rows handed in by the caller leave the
    // selection alone.
    const QString select = after ? after->iName : QString();
    // Gathers only items that could not be moved and still exist, so one that has vanished in the
    // meantime raises no question.
    QStringList refused;
    for (NFileBrowserRow* row : rows) {
        FileInfoClass* entry = row->iItemID();
        if (!entry || !entry->iPath.Value() || row->iName == QLatin1String("..")) continue;
        const QString path = QFile::decodeName(entry->iPath.Value());
        // The freedesktop Trash keeps an item of the same name beside the new one: nothing that is
        // already there is ever removed.
        if (!NMacFS::MoveToTrash(path) && QFileInfo::exists(path)) refused << row->RelativePath();
    }
    if (!refused.isEmpty()) {
        // What the Trash cannot take (another file system without a Trash of its own, a Trash
        // that cannot be written) is deleted for good only when the user says so.
        const QString text =
            refused.size() == 1
                ? Text(MLOC("MsgTrashRefused1")).arg(refused.first().section(QLatin1Char('/'), -1))
                : Text(MLOC("MsgTrashRefused")).arg(refused.size());
        NoteSheet(NQuestion::ShowSheet(text, NQuestion::kYes | NQuestion::kNo, NQuestion::kIconCaution,
                                       SheetWindow(), [this, context, refused](int code) {
                                           NFileBrowser* target = context.owner;
                                           // The refresh below may run while the question is still
                                           // open, so the rows are looked up afresh by their
                                           // relative paths.
                                           if (target) DeleteItems(context, target->RowsNamed(refused), code);
                                       }));
    }
    if (!select.isEmpty()) pane->SelectName(select);
    pane->iNeedRefresh = true;
    // The pane can be closed within the 100 ms before the refresh, and the guarded pointer then
    // turns null.
    QPointer<NFileBrowser> target(pane);
    QTimer::singleShot(100, this, [this, target] {
        if (target) RefreshBrowser(target);
    });
}

void NDocument::DeleteItems(const SheetContext& context, const QList<NFileBrowserRow*>& rowsIn, int code) {
    iLocalErrors.clear();
    NFileBrowser* pane = context.owner;
    // Code 1 is the confirming answer. With other codes, or when the lookup by name found no rows,
    // nothing is removed.
    if (code != 1 || !pane || rowsIn.isEmpty()) return;
    if (pane->Type() == 1) {
        QList<NFileBrowserRow*> rows = rowsIn;
        pane->iNeedRefresh = true;
        // Must come before the hand-over: the queue empties a folder by itself, so a row inside a
        // listed folder would be deleted twice.
        RemoveRedundancePaths(rows);
        DeleteItemsNow(pane, rows);
        return;
    }
    // Local items removed for good (the Trash was not wanted).
    for (NFileBrowserRow* row : rowsIn) {
        FileInfoClass* entry = row->iItemID();
        if (!entry || !entry->iPath.Value() || row->iName == QLatin1String("..")) continue;
        const QString path = QFile::decodeName(entry->iPath.Value());
        // isDir follows links, so a link to a folder is told apart first and removed as a single
        // file. Removing it recursively would empty the folder it points to.
        const bool removed = QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()
                                 ? QDir(path).removeRecursively()
                                 : QFile::remove(path);
        if (!removed)
            iLocalErrors << Text(QFileInfo(path).isDir() ? MLOC("MsgRemoveErr1") : MLOC("MsgRemoveErr2"))
                                .arg(QFileInfo(path).fileName(), Text(MLOC("MsgAccessDeny")));
    }
    // Failures are gathered over the whole loop and shown in one sheet, one line each, so a single
    // refusal does not stop the remaining items.
    if (!iLocalErrors.isEmpty()) {
        NQuestion::ShowErrorSheet(iLocalErrors.join(QLatin1Char('\n')), QStringLiteral(MLOC("MsgRemoveErrM")),
                                  SheetWindow());
        iLocalErrors.clear();
    }
    // Runs after failures too, since some of the items may have gone.
    RefreshBrowser(pane, true);
}

// Expects rows already thinned by RemoveRedundancePaths, as it passes them on unchanged.
void NDocument::DeleteItemsNow(NFileBrowser* pane, const QList<NFileBrowserRow*>& rows) {
    // Remote items go to the transfer queue, which removes a folder's contents and then the folder.
    DeleteRemoteFiles(rows, pane);
}

// ===== The transcript
// ===================================================================================================

void NDocument::ShowTrace() {
    NFileBrowser* pane = SelectedBrowser();
    // With no pane selected, the transcript of iLBrws is shown instead.
    if (!pane) pane = iLBrws;
    NTrace* trace = pane ? pane->Trace() : nullptr;
    if (!trace) return;
    trace->Open();
    // A remote pane with connection details gives the window its connection's name; otherwise the
    // general title is used.
    trace->SetTitle(pane->Type() == 1 && pane->ConnectInfo() ? pane->ConnectInfo()->iName.Value()
                                                             : Text(MLOC("TranscriptTitle")));
    trace->Show();
}
