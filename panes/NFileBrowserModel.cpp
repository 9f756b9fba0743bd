/*
 * Turns the pane's row objects into Qt model indexes and passes the view's questions on to the
 * pane. An index carries a raw row pointer, so rows have to outlive the indexes the view holds.
 * Reload lays the tree out anew: it raises iStamp, numbers the shown rows, moves the persistent
 * indexes over and keeps the former rows until ViewLaidOut. Rows that show up later are numbered
 * by index() on first use, and IndexForRow refuses a row with an old stamp. So change the rows
 * first, then reload.
 */
#include "panes/NFileBrowserModel.h"

#include "panes/NFileBrowser.h"

#include <iterator>

NFileBrowserModel::NFileBrowserModel(NFileBrowser* pane, QObject* parent)
    : QAbstractItemModel(parent), iPane(pane) {}

NFileBrowserRow* NFileBrowserModel::RowForIndex(const QModelIndex& index) const {
    // The invalid index is Qt's name for the invisible root, here the pane's parent row. Callers
    // must expect null when there is no pane.
    if (!index.isValid()) return iPane ? iPane->pParentRow() : nullptr;
    return static_cast<NFileBrowserRow*>(index.internalPointer());
}

QModelIndex NFileBrowserModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount()) return {};
    NFileBrowserRow* parentRow = RowForIndex(parent);
    if (!parentRow) return {};
    const NFileBrowserRow::Array* shown = parentRow->ShownChildren();
    if (!shown || size_t(row) >= shown->size()) return {};
    NFileBrowserRow* child = (*shown)[size_t(row)].get();
    // One unstamped child causes all its siblings to be numbered, so asking for the next ones
    // costs nothing more. They also go into iKeep, because the index made below holds a bare
    // pointer.
    if (child->iLayoutStamp != iStamp) {
        // Rows loaded since the last layout get their positions now.
        Stamp(*shown, iKeep);
    }
    return createIndex(row, column, child);
}

QModelIndex NFileBrowserModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const NFileBrowserRow* row = static_cast<NFileBrowserRow*>(child.internalPointer());
    NFileBrowserRow* parentRow = row->pParent;
    // Top rows hang under the root row, which has no index of its own. A row taken out of the tree
    // has a null pParent and is answered the same way.
    if (!parentRow || parentRow->iRoot) return {};
    return createIndex(parentRow->iIndexInParent, 0, parentRow);
}

int NFileBrowserModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention children belong to column 0; answering for other columns would repeat the
    // subtree.
    if (parent.column() > 0 || !iPane) return 0;
    NFileBrowserRow* row = RowForIndex(parent);
    if (!row) return 0;
    return iPane->NumberOfChildren(row);
}

int NFileBrowserModel::columnCount(const QModelIndex&) const {
    return NFileBrowser::kColumnCount;
}

bool NFileBrowserModel::hasChildren(const QModelIndex& parent) const {
    if (parent.column() > 0) return false;
    NFileBrowserRow* row = RowForIndex(parent);
    if (!row) return false;
    // Asking would load the folder: only the flag is read.
    if (!parent.isValid()) return true;
    return row->iExpandable;
}

QVariant NFileBrowserModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !iPane) return {};
    NFileBrowserRow* row = RowForIndex(index);
    // The pane counts its columns from 1, the view from 0.
    const int columnId = index.column() + 1;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const QVariant value = iPane->ObjectValue(row, columnId);
        // A number is meant for the level drawing, which fetches it through kLevelRole. As display
        // text it would be painted over the cell.
        if (role == Qt::DisplayRole && value.typeId() == QMetaType::Double) return {};
        return value;
    }
    case kLevelRole: {
        const QVariant value = iPane->ObjectValue(row, columnId);
        return value.typeId() == QMetaType::Double ? value : QVariant();
    }
    case Qt::DecorationRole:
        if (columnId == 1) return iPane->RowIcon(row);
        return {};
    case kTagColorRole:
        if (columnId == 1 && iPane->iColorTags == 2 && row->iColor.isValid()) return row->iColor;
        return {};
    case Qt::ForegroundRole: {
        const QColor color = iPane->TextColor(row, columnId);
        return color.isValid() ? QVariant(color) : QVariant();
    }
    case Qt::TextAlignmentRole:
        if (columnId == 2) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ToolTipRole:
        if (columnId == 1) return row->iName;
        return {};
    default:
        return {};
    }
}

bool NFileBrowserModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !iPane) return false;
    return iPane->SetObjectValue(RowForIndex(index), index.column() + 1, value.toString());
}

Qt::ItemFlags NFileBrowserModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    const int columnId = index.column() + 1;
    // Both the column and the pane must agree: other columns are refused without asking.
    if ((columnId == 1 || columnId == 6) && iPane && iPane->ShouldEdit(RowForIndex(index), columnId))
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant NFileBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= 6) return {};
    if (role == Qt::DisplayRole) return iTitles[section];
    if (role == Qt::TextAlignmentRole && section == 1) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

void NFileBrowserModel::SetHeaderTitle(int column, const QString& title) {
    if (column < 0 || column >= 6) return;
    iTitles[column] = title;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

// Records each row's position among its shown siblings, which parent() and IndexForRow rely on,
// and adds a shared pointer to keep so that the row stays alive.
void NFileBrowserModel::Stamp(const NFileBrowserRow::Array& rows,
                              std::vector<NFileBrowserRow::Ptr>& keep) const {
    int i = 0;
    for (const NFileBrowserRow::Ptr& row : rows) {
        row->iIndexInParent = i++;
        row->iLayoutStamp = iStamp;
        keep.push_back(row);
    }
}

QModelIndex NFileBrowserModel::IndexForRow(const NFileBrowserRow* row, int column) const {
    // An old stamp means iIndexInParent may be out of date. The tree check catches rows taken out
    // since the last layout, whose stamp is still current.
    if (!row || row->iRoot || row->iLayoutStamp != iStamp || !NBrowser::RowIsInTree(row)) return {};
    return createIndex(row->iIndexInParent, column, const_cast<NFileBrowserRow*>(row));
}

void NFileBrowserModel::Reload() {
    // This signal must come before the persistent indexes are read: on it the selection model and
    // the view store their state as such indexes.
    Q_EMIT layoutAboutToBeChanged();
    // The rows the view may point at are alive (iKeep) even when they left the tree.
    const QModelIndexList old = persistentIndexList();
    // From here every earlier position is void until its row is stamped again.
    ++iStamp;
    std::vector<NFileBrowserRow::Ptr> keep;
    if (NFileBrowserRow* top = iPane ? iPane->pParentRow() : nullptr) {
        std::vector<const NFileBrowserRow::Array*> pending;
        if (const NFileBrowserRow::Array* shown = top->ShownChildren()) pending.push_back(shown);
        while (!pending.empty()) {
            const NFileBrowserRow::Array* rows = pending.back();
            pending.pop_back();
            Stamp(*rows, keep);
            for (const NFileBrowserRow::Ptr& row : *rows)
                if (const NFileBrowserRow::Array* children = row->ShownChildren())
                    pending.push_back(children);
        }
    }
    QModelIndexList now;
    now.reserve(old.size());
    for (const QModelIndex& index : old) {
        const NFileBrowserRow* row = static_cast<const NFileBrowserRow*>(index.internalPointer());
        // Each old index gets one partner at the same place in the list, as
        // changePersistentIndexList needs. For a row that left, the partner is invalid, and the
        // view drops its selection or expansion.
        now.append(IndexForRow(row, index.column()));
    }
    changePersistentIndexList(old, now);
    Q_EMIT layoutChanged();
    // The rows that left go once the view has laid itself out again: until then it may still
    // hold plain indexes of them, also when reloads follow each other in one turn.
    iKeepOld.insert(iKeepOld.end(), std::make_move_iterator(iKeep.begin()),
                    std::make_move_iterator(iKeep.end()));
    // The former rows have been moved to iKeepOld, so the swap releases nothing the view may still
    // point at.
    iKeep.swap(keep);
}

void NFileBrowserModel::RefreshRow(const NFileBrowserRow* row) {
    const QModelIndex first = IndexForRow(row, 0);
    // A row outside the current layout has no cells to repaint; it is read afresh when it is laid
    // out.
    if (!first.isValid()) return;
    Q_EMIT dataChanged(first, IndexForRow(row, columnCount() - 1));
}
