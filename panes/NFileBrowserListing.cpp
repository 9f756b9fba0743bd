// Folder listings in the pane: sub-folder listing requests with their markers, the queue kept
// while the pane is locked, the merge of fresh listings into rows, expanded folders, watched
// paths and the name filter.
#include "engine/ftp/CFtpClient.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserModel.h"
#include "panes/NPaneDelegate.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/FileWatcher.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstring>

namespace {

// ListingRequest puts these markers in front of a row path and SubfolderListingReady reads them
// back. SubforderWithoutPrefix cuts kExpand.size() characters for either one, so the two markers
// must keep the same length.
const QString kExpand = QString::fromLatin1(NFileBrowser::kExpandMarker);
const QString kRefresh = QString::fromLatin1(NFileBrowser::kRefreshMarker);

// True for paths strictly below the folder. The slash test keeps "/srv/www2" from counting as a
// child of "/srv/www", and the length test rejects the folder itself, also when written with a
// trailing slash. The root gets its own branch because its name already ends in the slash.
bool IsChildOfPath(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/")) return path.size() > 1 && path.startsWith(QLatin1Char('/'));
    return path.size() > folder.size() + 1 && path.startsWith(folder) &&
           path.at(folder.size()) == QLatin1Char('/');
}

} // namespace

QString NFileBrowser::SubforderWithoutPrefix(const QString& text) {
    if (text.startsWith(kExpand) || text.startsWith(kRefresh)) return text.mid(kExpand.size());
    return text;
}

// True means the request was queued or its command was started. False means it was not started
// now, though a retry may already be planned.
bool NFileBrowser::ListingRequest(const QString& requestIn) {
    QString request = requestIn;
    // Absolute paths in refresh requests become paths relative to the pane's folder.
    if (!iRemotePath.isEmpty() && request.startsWith(kRefresh) &&
        request.mid(kRefresh.size()).startsWith(QLatin1Char('/'))) {
        const QString path = request.mid(kRefresh.size());
        if (path == iRemotePath) {
            request = kRefresh;
        } else if (IsChildOfPath(path, iRemotePath)) {
            // With iRemotePath "/srv", the path "/srv/www/a" loses five characters and becomes
            // "www/a". With "/" as the folder the slash is already part of it, so "/www" loses one
            // character.
            const qsizetype skip =
                iRemotePath.endsWith(QLatin1Char('/')) ? iRemotePath.size() : iRemotePath.size() + 1;
            request = kRefresh + path.mid(skip);
        }
    }
    if (iLocked) {
        // Duplicates are looked for after the rewriting above, so the absolute and the relative
        // form of one folder take a single place in the queue.
        if (!iWaitingForList.contains(request)) iWaitingForList.append(request);
        return true;
    }
    const QString rowPath = SubforderWithoutPrefix(request);
    const int index = GetRowIndexNamed(rowPath);
    // An empty row path stands for the pane's own folder and needs no row. Any other path must
    // name a row the pane knows, or there is nowhere to put the listing.
    if (!rowPath.isEmpty() && index < 0 && !GetRowNamed(rowPath)) return false;
    if (iType == 1 && iFtp && iFtp->iConnected.Get()) {
        const XString text = RealFileName(request);
        if (text.IsEmpty()) return false;
        if (iDelegate && iDelegate->BeginAsyncCommand(YNMR_CMD_LISTDIR, CommandParameter::Path(text), this)) {
            // Set once the delegate has taken the command, so a refused request leaves iListingFor
            // and the stored selection untouched.
            iListingFor = rowPath;
            SaveSelectionInternally();
            return true;
        }
        // A refused command is tried again after half a second until the counter is used up. From
        // 2, two retries follow; the next refusal sets the counter back to 5 and drops the
        // request. The counter belongs to the pane, so all requests share it.
        if (iListingRequestTry > 0) {
            --iListingRequestTry;
            PerformAfter(QStringLiteral("ListingRequest:") + request, 500,
                         [this, request] { ListingRequest(request); });
        } else {
            iListingRequestTry = 5;
        }
        return false;
    }
    return false;
}

// The client's command path still carries the marker, which tells whether the row must also be
// expanded once its children are in.
void NFileBrowser::SubfolderListingReady(bool) {
    if (!iFtp || iFtp->iCmdPath.IsEmpty()) return;
    const QString request =
        QString::fromUtf8(iFtp->iCmdPath.View().data(), qsizetype(iFtp->iCmdPath.Length()));
    const bool expanding = request.startsWith(kExpand);
    QString rowPath = SubforderWithoutPrefix(request);
    // A listing of the pane's own folder goes to iParentRow, which the empty path selects below. A
    // path that matches no row leaves target null and the listing is dropped.
    if (rowPath == iRemotePath) rowPath.clear();
    SetZipIndicators(iFtp->iListing);
    Row* target = nullptr;
    if (Row* found = GetRowNamed(rowPath); found && !rowPath.isEmpty())
        target = found;
    else if (rowPath.isEmpty())
        target = iParentRow.get();
    if (target) {
        CFileInfoList fresh(iFtp->iListing);
        target->UpdateChildren(&fresh);
        ReloadOutline();
        if (expanding && target != iParentRow.get() && iBrowser2) {
            // The index is asked for after the reload, because IndexForRow accepts rows of the
            // latest layout and the view should already know the new children when it expands the
            // row.
            const QModelIndex index = iModel->IndexForRow(target);
            if (index.isValid()) iBrowser2->expand(index);
            // While more requests wait, the stored selection is left alone: it may name rows that
            // a later listing brings.
            if (iWaitingForList.isEmpty() && IsStoredSelectionInternally()) RestoreSelectionInternally();
        }
    }
}

bool NFileBrowser::MergeRowWithPath(const QString& path, CFileInfoList* listing) {
    Row* row = GetRowWithPath(path);
    return row ? MergeRow(row, listing) : false;
}

// Finds the pane's own folder or an expanded row of the outline. Paths are compared as encoded
// bytes, the form the records hold. A collapsed folder gives null, so MergeRowWithPath leaves it
// as it is.
NFileBrowser::Row* NFileBrowser::GetRowWithPath(const QString& path) {
    if (path == iCurrentPath) return iParentRow.get();
    if (!iBrowser2) return nullptr;
    const QByteArray native = QFile::encodeName(path);
    const int count = iBrowser2->NumberOfRows();
    for (int i = 0; i < count; ++i) {
        Row* row = iBrowser2->ItemAtRow(i);
        if (row && row->iItemID() && row->iItemID()->iPath.Value() && native == row->iItemID()->iPath.Value())
            return row->iExpanded ? row : nullptr;
    }
    return nullptr;
}

// Brings a loaded folder up to date in place, so rows that stay keep their identity, and with it
// their selection and expansion. Existing rows are matched by name, then in local panes by file
// id; what is left over is removed or added. The result is true when the rows were sorted and
// reloaded.
bool NFileBrowser::MergeRow(Row* row, CFileInfoList* fresh) {
    if (!row || !fresh) return false;
    if (!row->iListing) return false;
    if (!row->iChildren) row->EnsureChildren();
    bool changed = false;
    const bool local = iType == 2;
    // Indexes of the fresh entries by display name and by file id: a folder of a hundred
    // thousand items is matched in linear time.
    QHash<QString, FileInfoClass*> byName;
    QHash<uint64_t, FileInfoClass*> byId;
    byName.reserve(fresh->GetCount());
    FileInfoClass* entry = nullptr;
    for (int i = 0; fresh->GetNext(entry, i);) {
        const QString name = entry->iDisplayName.Value();
        // The first entry wins when names or ids repeat. An id of zero is not indexed, so records
        // without an id cannot be paired as renames.
        if (!byName.contains(name)) byName.insert(name, entry);
        if (local && entry->iItemID && !byId.contains(entry->iItemID)) byId.insert(entry->iItemID, entry);
    }
    // The selection by path, taken while the rows still stand where the view has them.
    QPointF scrollPoint;
    const QSet<QString> selection = SaveSelection(&scrollPoint);
    QSet<FileInfoClass*> used;
    std::vector<RowPtr> vanished;
    for (const RowPtr& child : *row->iChildren) {
        FileInfoClass* record = child->iItemID();
        FileInfoClass* match = byName.value(child->iName);
        // An entry can serve one row. A second row with the same name has to find its match by id
        // or vanish.
        if (match && used.contains(match)) match = nullptr;
        if (!match) {
            // Example: the row "a.txt" has id 42 and the fresh list has "b.txt" with id 42. The
            // row takes over the new name, path and values, and its kind and icon are cleared
            // because they were made for the old name.
            FileInfoClass* renamed = nullptr;
            if (local && record) renamed = byId.value(record->iItemID);
            if (renamed && !used.contains(renamed)) {
                // The same item under a new name: the row stays, with its expansion.
                record->iSize = renamed->iSize;
                record->iTime = renamed->iTime;
                record->iPermissions = renamed->iPermissions;
                record->iPath = renamed->iPath;
                record->iName = renamed->iName;
                record->iDisplayName.AssignCFString(renamed->iDisplayName.Value());
                child->iName = renamed->iDisplayName.Value();
                child->iKind = QString();
                child->iIcon = QIcon();
                child->SetSizeDatePermFromFileInfo(renamed, true);
                used.insert(renamed);
            } else {
                vanished.push_back(child);
            }
            changed = true;
            continue;
        }
        // The path comparison below needs both strings. The entry is still marked as used, or the
        // last loop would add it as a second row.
        if (local && (!record || !record->iPath.Value() || !match->iPath.Value())) {
            used.insert(match);
            continue;
        }
        const bool pathDiffers = local && std::strcmp(record->iPath.Value(), match->iPath.Value()) != 0;
        // Finder rewrites these two files by itself, so a difference in them alone does not cause
        // a reload. Their new values are still copied below.
        if (!changed && child->iName != QLatin1String(".DS_Store") &&
            child->iName != QLatin1String("Icon\r")) {
            if (!record || record->iSize != match->iSize || !(record->iTime == match->iTime) || pathDiffers)
                changed = true;
        }
        if (record) {
            record->iSize = match->iSize;
            record->iTime = match->iTime;
            record->iPermissions = match->iPermissions;
            if (pathDiffers) record->iPath = match->iPath;
        }
        child->SetSizeDatePermFromFileInfo(match, true);
        used.insert(match);
    }
    if (!vanished.empty()) {
        QSet<const NFileBrowserRow*> gone;
        // The shared pointers in vanished keep the rows alive through the erase. Each row lets go
        // of its record and parent first, since the record leaves the listing while the model may
        // hold the row longer.
        for (const RowPtr& child : vanished) {
            gone.insert(child.get());
            if (FileInfoClass* record = child->iItemID()) row->iListing->Remove(record);
            child->setIItemIDQuietly(nullptr);
            child->pParent = nullptr;
        }
        auto& children = *row->iChildren;
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [&](const RowPtr& c) { return gone.contains(c.get()); }),
                       children.end());
    }
    for (int i = 0; fresh->GetNext(entry, i);) {
        if (used.contains(entry)) continue;
        const QString name = entry->iDisplayName.Value();
        if (entry->iDisplayName.IsNull() || name.compare(QLatin1String(".."), Qt::CaseInsensitive) == 0)
            continue;
        FileInfoClass* copy = row->iListing->AddCopy(*entry);
        // A row that AddRow turns down must not leave its record behind in the listing.
        if (!AddRow(copy, *row->iChildren, row)) row->iListing->Remove(copy);
        changed = true;
    }
    // With no change there is one reason left to go on: a folder whose size still reads "-" may
    // get a real one now.
    if (!changed && row->iSize != QLatin1String("-")) return false;
    const QString sizeBefore = row->iSize;
    UpdateFolderSize(row);
    UpdateParentFoldersSize(row);
    // Leaving here spares the view a new layout when the computed size is the same text as before.
    if (!changed && row->iSize == sizeBefore) return false;
    SortArray(*row->iChildren);
    ReloadOutline();
    RestoreSelection(selection, scrollPoint);
    return true;
}

void NFileBrowser::SetZipIndicators(CFileInfoList&) {
    // Archives are not listed as folders by this build: nothing is marked.
}

QStringList NFileBrowser::SaveExpandedItems() {
    QStringList items;
    if (!iBrowser2) return items;
    const int count = iBrowser2->NumberOfRows();
    // Rows are taken from top to bottom, so a parent comes before its subfolders.
    // RestoreExpandedItems depends on this order: a child has no row until its parent is open.
    for (int i = 0; i < count; ++i) {
        Row* row = iBrowser2->ItemAtRow(i);
        if (row && row->iExpanded) items << row->RelativeNamePath();
    }
    return items;
}

void NFileBrowser::RestoreExpandedItems(const QStringList& items) {
    // The flag stays off while the folders open. The closing call with true then collects the
    // watched paths once, from everything expanded by that time.
    setIWatchingExpandedFolders(false);
    for (const QString& path : items) {
        if (iType == 2) {
            if (!iBrowser2) break;
            // Counted again for each path, because the expansion before it has added rows. For the
            // same reason the loop ends right after expanding.
            const int count = iBrowser2->NumberOfRows();
            for (int i = 0; i < count; ++i) {
                Row* row = iBrowser2->ItemAtRow(i);
                if (row && row->RelativeNamePath() == path) {
                    iBrowser2->expand(iModel->IndexForRow(row));
                    iBrowser2->InvalidateRows();
                    break;
                }
            }
        } else {
            // A folder of this kind cannot open at once. The request fetches its listing, and
            // SubfolderListingReady expands the row when that arrives.
            ListingRequest(kExpand + path);
        }
    }
    setIWatchingExpandedFolders(true);
}

QStringList NFileBrowser::ArrayOfExpandedFolders() {
    QStringList paths;
    if (!iBrowser2) return paths;
    const int count = iBrowser2->NumberOfRows();
    for (int i = 0; i < count; ++i) {
        Row* row = iBrowser2->ItemAtRow(i);
        if (row && row->iExpanded && row->iItemID() && row->iItemID()->iPath.Value()) {
            const QString path = QFile::decodeName(row->iItemID()->iPath.Value());
            if (!paths.contains(path)) paths << path;
        }
    }
    return paths;
}

void NFileBrowser::UpdateWatchedPath(Row* row, bool add) {
    if (!row || !row->iItemID() || !row->iItemID()->iPath.Value()) return;
    const QString path = QFile::decodeName(row->iItemID()->iPath.Value());
    if (add) {
        if (!iWatchingPathList.contains(path)) iWatchingPathList << path;
    } else {
        iWatchingPathList.removeAll(path);
    }
    // The pane's own folder is kept out of this list whatever row was passed; a null current path
    // stands for "/".
    iWatchingPathList.removeAll(iCurrentPath.isNull() ? QStringLiteral("/") : iCurrentPath);
    iWatcher->UpdateWatchingPaths(iWatchingPathList);
}

void NFileBrowser::setIWatchingExpandedFolders(bool flag) {
    // Switching on replaces the list with the folders expanded now. Switching off changes the flag
    // alone and leaves the list and the watcher as they were.
    if (flag && iType == 2) {
        iWatchingPathList = ArrayOfExpandedFolders();
        iWatchingPathList.removeAll(iCurrentPath.isNull() ? QStringLiteral("/") : iCurrentPath);
        iWatcher->UpdateWatchingPaths(iWatchingPathList);
    }
    iWatchingExpanded = flag;
}

void NFileBrowser::setIFilterString(const QString& textIn) {
    const QString text = textIn.isNull() ? QString(QLatin1String("")) : textIn;
    if (text == iFilter) return;
    iFilter = text;
    SaveSelectionInternally();
    // Every shown folder filters its children again.
    std::vector<Row*> pending{iParentRow.get()};
    while (!pending.empty()) {
        Row* at = pending.back();
        pending.pop_back();
        if (!at->iChildren) continue;
        // Called for its effect on the shown rows; the result is not needed. Loaded but collapsed
        // folders are not reached by this walk.
        at->Children();
        for (const RowPtr& child : *at->iChildren)
            if (child->iChildren && child->iExpanded) pending.push_back(child.get());
    }
    ReloadOutline();
    iScrollPoint = QPointF(2, 0);
    RestoreSelectionInternally();
}

void NFileBrowser::UpdateNames() {
    if (!iBrowser2) return;
    const int count = iBrowser2->NumberOfRows();
    for (int i = 0; i < count; ++i) {
        Row* row = iBrowser2->ItemAtRow(i);
        if (row && row->iItemID() && row->iName != row->iItemID()->iDisplayName.Value())
            row->iName = row->iItemID()->iDisplayName.Value();
    }
}

void NFileBrowser::CollapseFolders() {
    if (!iBrowser2) return;
    // Goes through the top rows only; the expansion state of folders inside them is not changed
    // here.
    for (const RowPtr& row : iNodes)
        if (row->iExpanded) iBrowser2->collapse(iModel->IndexForRow(row.get()));
}
