// The pane as its outline's data source and delegate: children, cell values, icons and text
// colours, expansion rules, selection and header clicks, the commit of an in-place rename, and
// what a click, a double click or Return does. Local thumbnails are made on worker threads and
// handed back as messages.
#include "common/prefs/NPrefs.h"
#include "engine/ftp/CFtpClient.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserModel.h"
#include "panes/NPaneDelegate.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>
#include <limits>
#include <thread>

namespace {

// A dot at the start belongs to the name: ".profile" stays whole, while "a.tar.gz" becomes
// "a.tar".
QString WithoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Splits at the same dot as WithoutExtension: "a.tar.gz" gives "gz", and ".profile" or a name with
// no dot gives an empty string.
QString ExtensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

bool IsImageName(const QString& name) {
    static const QMimeDatabase database;
    // MatchExtension goes by the name alone, so no file is opened while the outline is painting.
    return database.mimeTypeForFile(name, QMimeDatabase::MatchExtension)
        .name()
        .startsWith(QLatin1String("image/"));
}

} // namespace

int NFileBrowser::NumberOfChildren(Row* item) {
    // A null item stands for the pane's own folder, the root of the tree.
    Row* row = item ? item : iParentRow.get();
    // Hovering a drag over a folder starts no listing.
    if (iDragInProgress && !row->iChildren && !(QGuiApplication::keyboardModifiers() & Qt::ControlModifier))
        return 0;
    const Row::Array* children = row->Children();
    return children ? int(children->size()) : 0;
}

QVariant NFileBrowser::ObjectValue(Row* row, int columnId) {
    if (!row) return QString();
    const FileInfoClass* entry = row->iItemID();
    switch (columnId) {
    case 1:
        return Ext() ? WithoutExtension(row->iName) : row->iName;
    case 2:
        return row->iSize;
    case 3:
        if (entry && (entry->iAttributes & kFileVolumeOrTop)) return row->iDate.toDouble();
        // The date text is made on first request and kept in the row, so a changed entry time
        // shows only after iDate is null again.
        if (row->iDate.isNull())
            row->iDate = entry ? ConvertDateTime(&entry->iTime) : QString(QLatin1String(""));
        return row->iDate;
    case 4:
        PrepareItemKind(row, iType);
        return row->iKind.isNull() ? QString() : row->iKind;
    case 5:
        return row->iAttr;
    case 6:
        return ExtensionOf(row->iName);
    default:
        return QString();
    }
}

QIcon NFileBrowser::RowIcon(Row* row) {
    if (!row) return {};
    // A kept icon ends the call before the queueing below, so such a row asks for no further
    // thumbnail. SetObjectValue clears iIcon to send a renamed row through here again.
    if (!row->iIcon.isNull()) return row->iIcon;
    const FileInfoClass* entry = row->iItemID();
    QIcon icon;
    if (iType == 2 && entry) {
        icon = GetRemoteIcon(entry);
        const char* path = entry->iPath.Value();
        if (path && iPicturePreview != 0 && !(entry->iAttributes & kFileFolder) && IsImageName(row->iName)) {
            // Thumbnails are made on a worker; the icon by type stands in meanwhile.
            iTaskIconArray.emplace_back(QFile::decodeName(path), row->weak_from_this());
            // Each run of StartIconTask takes the whole queue and returns at once when it is
            // empty, so a surplus call does no harm.
            PerformAfter(QStringLiteral("StartIconTask"), 100, [this] { StartIconTask(); });
        }
    } else {
        icon = GetRemoteIcon(entry);
    }
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("unknown"));
    row->SetIcon(icon);
    return icon;
}

void NFileBrowser::StartIconTask() {
    // The requests move to the worker, which then shares no list with the pane. A moved-from
    // vector has no promised content, hence the clear before new requests come in.
    auto requests = std::move(iTaskIconArray);
    iTaskIconArray.clear();
    if (requests.empty()) return;
    const int size = int(BrowserIconSize);
    // The worker only carries this pointer along. It is tested and used in the posted message, on
    // the main thread, because the pane may be gone by then.
    QPointer<NFileBrowser> self(this);
    std::thread([requests = std::move(requests), size, self]() {
        std::vector<std::pair<std::weak_ptr<Row>, QImage>> made;
        for (const auto& [path, row] : requests) {
            QImageReader reader(path);
            const QSize full = reader.size();
            if (!full.isValid() || full.isEmpty()) continue;
            // Set before read(), so the image comes out at its final size. With an icon size of 16
            // the box is 32 by 32, and a 4000 by 3000 picture becomes 32 by 24.
            reader.setScaledSize(full.scaled(QSize(size * 2, size * 2), Qt::KeepAspectRatio));
            QImage image = reader.read();
            if (!image.isNull()) made.emplace_back(row, std::move(image));
        }
        if (made.empty()) return;
        MainThread::Post([self, made = std::move(made)]() {
            if (self) self->DeliverIcons(made);
        });
    }).detach();
}

void NFileBrowser::DeliverIcons(const std::vector<std::pair<std::weak_ptr<Row>, QImage>>& icons) {
    for (const auto& [weak, image] : icons) {
        RowPtr row = weak.lock();
        // The row may have been freed since the request, or still be held somewhere after leaving
        // the tree; either way its picture is dropped.
        if (!row || !RowIsInTree(row.get())) continue;
        // The worker delivers a QImage because a QPixmap belongs to the GUI thread, so the
        // conversion waits until here.
        row->SetIcon(QIcon(QPixmap::fromImage(image)));
        RefreshRowForObject(row.get());
    }
}

// The first matching attribute wins, so a hidden link gets the hidden colour. An invalid QColor
// means the row has no colour of its own.
QColor NFileBrowser::TextColor(Row* row, int columnId) const {
    if (!row || (columnId != 1 && columnId != 6) || !row->iItemID()) return {};
    NPrefs* prefs = NPrefs::Shared();
    if (!prefs) return {};
    const uint32_t bits = row->iItemID()->iAttributes;
    if (bits & kFileHidden) return prefs->HiddenColor();
    if (bits & kFileLink) return prefs->LinkColor();
    if (bits & kFileArchive) return prefs->ZipColor();
    if (bits & 0x800) return prefs->PackedColor();
    return {};
}

bool NFileBrowser::ShouldEdit(Row* row, int) {
    if (iLocked || !iIsEditable || ContainsZipListing() || !row) return false;
    const FileInfoClass* entry = row->iItemID();
    if (!entry) return false;
    if (iType == 1) {
        if (entry->iAttributes & (kFileVideo | kFileBucket)) return false;
    } else if (iType == 2) {
        // Volumes are renamed by the system's tools, not here.
        if (entry->iAttributes & kFileVolumeOrTop) return false;
    }
    return true;
}

// Commits an edited cell. False means the row was left as it was: its fields change only after the
// delegate has accepted the full new name.
bool NFileBrowser::SetObjectValue(Row* row, int columnId, const QString& valueIn) {
    if (!row || !iEditingAccepted || !row->iItemID()) return false;
    FileInfoClass* entry = row->iItemID();
    QString value = valueIn;
    // The cell showed only part of the name, so the rest is put back. For "report.txt", typing
    // "summary" in column 1 gives "summary.txt"; typing "md" in column 6 gives "report.md", and
    // clearing it gives "report".
    if (columnId == 1 && Ext()) {
        const QString extension = ExtensionOf(row->iName);
        if (!extension.isEmpty()) value += QLatin1Char('.') + extension;
    } else if (columnId == 6) {
        value = WithoutExtension(row->iName) + (value.isEmpty() ? QString() : QLatin1Char('.') + value);
    }
    // An unchanged name is normally no rename, but an item still marked kFileOverwrite is a new
    // one whose first name the delegate must hear of.
    if (value == row->iName && !(entry->iAttributes & kFileOverwrite)) return false;
    if (value.isEmpty()) return false;
    if (!iDelegate || !iDelegate->ItemNameHasChanged(this, row, value)) return false;
    row->iName = value;
    if (iType == 1) entry->iName = RealFileName(value);
    entry->iDisplayName.AssignCFString(value);
    // The new extension may call for another icon and kind, so both kept values are dropped.
    row->iIcon = QIcon();
    row->iKind = QString();
    if (iType == 2) {
        // The sort and reload come 100 ms later, when a new listing may have replaced the row, so
        // the timer holds a weak reference and checks the tree again.
        std::weak_ptr<Row> weak = row->weak_from_this();
        PerformAfter(QStringLiteral("RowHasChanged"), 100, [this, weak] {
            if (RowPtr changed = weak.lock(); changed && RowIsInTree(changed.get()))
                RowHasChanged(changed.get());
        });
    }
    return true;
}

bool NFileBrowser::ShouldExpand(Row* row) {
    if (!row) return false;
    // A locked pane still opens a folder whose children are loaded; it refuses only one that would
    // need a new listing.
    if (iLocked && !row->iExpanded && !row->iChildren) return false;
    if (iDragInProgress) return (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) != 0;
    return true;
}

void NFileBrowser::ItemWillExpand(Row* row) {
    if (row) row->iExpanded = true;
}

void NFileBrowser::ItemDidExpand(Row* row) {
    if (!row) return;
    row->iExpanded = true;
    if (iType == 2 && iWatchingExpanded) UpdateWatchedPath(row, true);
}

void NFileBrowser::ItemDidCollapse(Row* row) {
    if (!row) return;
    row->iExpanded = false;
    // The waiting list can hold a folder under its bare name or its relative path, so both forms
    // are removed.
    iWaitingForList.removeAll(row->iName);
    iWaitingForList.removeAll(row->RelativePath());
}

void NFileBrowser::SelectionDidChange() {
    Q_EMIT FolderChanged();
}

void NFileBrowser::DidClickTableColumn(int columnId) {
    SortByColumnId(columnId, columnId == 3, false);
}

void NFileBrowser::RowHasChanged(Row* row) {
    if (!row) return;
    // Sorting and reloading come first because they move the row; the index looked up afterwards
    // is its new place, which is then selected and shown.
    if (row->pParent && row->pParent->iChildren) SortArray(*row->pParent->iChildren);
    ReloadOutline();
    if (iBrowser2) {
        const int index = iBrowser2->RowForItem(row);
        if (index >= 0) {
            iBrowser2->SelectRow(index, false);
            iBrowser2->ScrollRowToVisible(index);
        }
    }
    row->UpdateChildrenPaths();
}

// Called after a click with the clicked row, or with fromClick false to start a rename at
// iLastSelected, which the caller must have set beforehand.
void NFileBrowser::OutlineClicked(bool fromClick, int clickedRow) {
    if (iLocked || !iBrowser2) return;
    const int at = fromClick ? clickedRow : int(iLastSelected);
    if (!iIsEditable) return;
    if (fromClick) iBrowser2->ClearAccumulatingTypeahead();
    if (!fromClick && at >= 0) {
        Row* row = iBrowser2->ItemAtRow(at);
        if (row && ShouldEdit(row, 1)) iBrowser2->EditRow(at);
    }
    const std::vector<int> selected = iBrowser2->SelectedRowIndexes();
    // Only a single selection is remembered; the largest int stands for none or several.
    iLastSelected = selected.size() == 1 ? selected.front() : std::numeric_limits<int>::max();
}

void NFileBrowser::DoubleClick(bool fromClick, int clickedRow) {
    if (iLocked || !iBrowser2) return;
    // With the retSelect setting on, Return starts a rename instead of opening the row.
    if (!fromClick && iIsEditable && UserDefaults::Standard().Bool(QStringLiteral("retSelect"))) {
        const std::vector<int> selected = iBrowser2->SelectedRowIndexes();
        if (!selected.empty()) iLastSelected = selected.front();
        OutlineClicked(false, -1);
        return;
    }
    Row* row = clickedRow >= 0 ? iBrowser2->ItemAtRow(clickedRow) : nullptr;
    if (!row) {
        const std::vector<int> selected = iBrowser2->SelectedRowIndexes();
        if (selected.size() == 1) row = iBrowser2->ItemAtRow(selected.front());
    }
    if (!row || !row->iItemID() || !iDelegate) return;
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    // The comparison is exact: Ctrl with Shift, for example, goes on to the ordinary double click.
    if (modifiers == Qt::ControlModifier && iType == 2 && (row->iItemID()->iAttributes & kFileFolder)) {
        iDelegate->DuplicateTab(this, row);
        return;
    }
    if (iType == 1 && row->pParent && !row->pParent->iRoot) {
        // The document is handed the path below the pane's folder, not the bare name; the
        // row's own entry keeps its name.
        FileInfoClass nested(*row->iItemID());
        nested.iDisplayName.AssignCFString(row->iItemID()->iDisplayName.Value());
        nested.iName = RealFileName(row->RelativePath());
        // The nested entry lives only until this call returns, so the delegate must not keep the
        // pointer.
        iDelegate->DoubleClick(this, &nested, modifiers);
        return;
    }
    iDelegate->DoubleClick(this, row->iItemID(), modifiers);
}

void NFileBrowser::ControlTextDidEndEditing(bool cancelled) {
    if (!cancelled) {
        // A local folder just made has its name now: a later rename left by Escape keeps it.
        if (iType == 2 && iRowBeingEdited && iRowBeingEdited->iItemID())
            iRowBeingEdited->iItemID()->iAttributes &= ~uint32_t(kFileOverwrite);
        if (iType == 2 && iNeedRefresh2) {
            // Lowered before the call, so an edit that ends during the refresh does not ask for
            // another.
            iNeedRefresh2 = false;
            if (iDelegate) iDelegate->RefreshBrowser(this);
        }
        iRowBeingEdited = nullptr;
        return;
    }
    // From here SetObjectValue refuses any value, so the cancelled text cannot be committed late.
    iEditingAccepted = false;
    Row* row = iRowBeingEdited;
    // Cleared before the delegate is called and before the row may be removed, so the member never
    // points to a freed row.
    iRowBeingEdited = nullptr;
    if (!row) return;
    FileInfoClass* entry = row->iItemID();
    // The mark is still set only if the new item was never given its name, so Escape takes back
    // the creation. If the delegate declines, the name is restored below as for any other row.
    if (entry && (entry->iAttributes & kFileOverwrite) && iDelegate &&
        iDelegate->NewItemCreationAborted(this, entry)) {
        if (iBrowser2) iBrowser2->SetPasteAvailable(false);
        for (size_t i = 0; i < iNodes.size(); ++i) {
            // The search is by identity, not by name. After the removal the row may be freed and
            // the indexes have shifted, so the loop stops and the row is not used again.
            if (iNodes[i].get() == row) {
                RemoveRowAtIndex(int(i));
                break;
            }
        }
        ReloadOutline();
        return;
    }
    // Puts back the name recorded for the edit; a null one means there is nothing to restore.
    if (iBrowser2 && !iBrowser2->iCurrentlyEditingName.isNull() &&
        row->iName != iBrowser2->iCurrentlyEditingName) {
        row->iName = iBrowser2->iCurrentlyEditingName;
        RefreshRowForObject(row);
    }
}
