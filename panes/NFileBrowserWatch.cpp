// Folder watching, row lookup by path and the back and forward history.
#include "engine/text/DisplayName.h"
#include "panes/NBackFwd.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserModel.h"
#include "panes/NPaneDelegate.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/FileWatcher.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Folders with more children than this are read again once things are quiet for a second.
constexpr size_t kQuickRefreshLimit = 100;
// Turns a change event into a fresh listing of the one row that shows the folder:
// PathWatcherEventOccurred filters the event, RowForPath finds the row, and RefreshForRow reads
// the folder and merges the result. While the pane is filling or a name is being edited, only a
// flag is set. A change of the root goes to CheckParents, which follows the folder to its present
// path. BackFwdAction hands a history entry to the delegate and, for local folders, then puts
// expansion and scroll position back.
constexpr int kQuietMs = 1000;

} // namespace

void NFileBrowser::PathWatcherEventOccurred(const QString& path, uint32_t flags) {
    if (ContainsZipListing()) return;
    // A folder still becoming rows is read again once it is shown.
    if (iFilling) {
        iChangedWhileFilling = true;
        return;
    }
    // Events in this state, changes of the root included, collapse into one pending flag.
    if (iNeedRefresh2 || EditInProgress()) {
        iNeedRefresh2 = true;
        return;
    }
    if (flags & FileWatcher::kRootChanged) {
        CheckParents();
        return;
    }
    const uint32_t relevant = FileWatcher::kItemCreated | FileWatcher::kItemRemoved |
                              FileWatcher::kItemRenamed | FileWatcher::kItemModified | 0x400000;
    if (flags != 0 && !(flags & relevant)) return;
    Row* row = RowForPath(path);
    if (!row || !row->iChildren) return;
    if (row->iChildren->size() <= kQuickRefreshLimit) {
        RefreshForRow(row);
        return;
    }
    // The row can be dropped during the wait, so only a weak pointer is kept; when the time is up
    // it must still be alive and still be in the tree.
    std::weak_ptr<Row> weak = row->weak_from_this();
    PerformAfter(QStringLiteral("RefreshForRow:") + path, kQuietMs, [this, weak] {
        if (RowPtr later = weak.lock(); later && RowIsInTree(later.get())) RefreshForRow(later.get());
    });
}

NFileBrowser::Row* NFileBrowser::RowForPath(const QString& path) {
    const QString base =
        iType == 2 ? (iCurrentPath.isNull() ? QStringLiteral("/") : iCurrentPath) : iRemotePath;
    if (base.isEmpty()) return nullptr;
    if (path == base) return iParentRow.get();
    if (!path.startsWith(base)) return nullptr;
    if (iType == 2) return RowPath(path, iNodes);
    // With base /a/b, the path /a/b/c/d leaves c/d, while /a/bc leaves c without a slash and is
    // refused. A base of / already ends in the slash, so /c passes as c.
    QString below = path.mid(base.size());
    if (below.startsWith(QLatin1Char('/')))
        below.remove(0, 1);
    else if (!base.endsWith(QLatin1Char('/')))
        return nullptr;
    // Display names of each component, as the rows show them.
    QStringList names;
    for (const QString& part : below.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        names << ShowControlCharacters(part);
    return GetRowNamed(names.join(QLatin1Char('/')));
}

NFileBrowser::Row* NFileBrowser::RowPath(const QString& path, const Row::Array& rows) {
    // Whole paths are compared as encoded bytes, the form the entries hold. A row without a path
    // cannot match, but its children are still searched.
    const QByteArray native = QFile::encodeName(path);
    for (const RowPtr& row : rows) {
        const FileInfoClass* entry = row->iItemID();
        if (entry && entry->iPath.Value() && native == entry->iPath.Value()) return row.get();
        if (row->iChildren)
            if (Row* found = RowPath(path, *row->iChildren)) return found;
    }
    return nullptr;
}

void NFileBrowser::RefreshForRow(Row* row) {
    if (!row) return;
    CFileInfoList listing;
    bool read = false;
    if (row->iRoot) {
        if (iCurrentPath.isNull())
            read = LocalFolderReaderVolumes(listing);
        else
            read = ReadLocalFolderInto(listing, iCurrentPath);
    } else if (row->iItemID() && row->iItemID()->iPath.Value()) {
        read = ReadLocalFolderInto(listing, QFile::decodeName(row->iItemID()->iPath.Value()));
    } else {
        read = LocalFolderReaderVolumes(listing);
    }
    // After a failed read nothing is merged, so the rows stay as they were.
    if (read) MergeRow(row, &listing);
}

void NFileBrowser::CheckParents() {
    const QString now = iWatcher ? iWatcher->CurrentPathOfFirst() : QString();
    if (now.isEmpty() || !QFileInfo(now).isDir()) {
        FillVolumeList();
        return;
    }
    const QString old = iCurrentPath;
    setICurrentPathString(now);
    // The rows' paths follow the folder.
    const QByteArray base = QFile::encodeName(now);
    iParentRow->UpdatePathsForChildren(iNodes, base);
    if (old != now) Q_EMIT FolderChanged();
}

void NFileBrowser::BackFwdAction(int, const NBackFwdObject& entry) {
    if (!iDelegate) return;
    if (iType == 2) {
        if (entry.pPath.contains(QLatin1String("*_&_*"))) return;
        // The entry is a reference, perhaps into the history, and its values are needed after the
        // switch. Folders can be expanded only once the new rows exist, and scrolling comes last
        // because expanding changes the height.
        const NBackFwdObject copy = entry;
        iDelegate->SwitchToVisitedLocalFolder(copy.pPath, this);
        if (!copy.pExpanded.isEmpty()) RestoreExpandedItems(copy.pExpanded);
        SetScrollPosition(copy.iSPoint);
    } else if (iType == 1) {
        const XString path = RealFileName(entry.pPath);
        iDelegate->SwitchToVisitedRemoteFolder(QByteArray(path.View().data(), qsizetype(path.Length())),
                                               this);
    }
}
