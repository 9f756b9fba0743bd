#include "sites/window/NABListModel.h"

#include "platform/Localization.h"
#include "sites/NNewAddrBook.h"
#include "sites/window/NABWindowParts.h"

#include <QFileIconProvider>
#include <QIcon>

namespace {

QIcon PathIcon(const NPathNode* path) {
    static QFileIconProvider provider;
    if (path->type() == QLatin1String("D")) return provider.icon(QFileIconProvider::Folder);
    // A file: the icon of its extension, or the generic document icon.
    const QString name = path->path();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QIcon icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
        if (!icon.isNull()) return icon;
    }
    return provider.icon(QFileIconProvider::File);
}

} // namespace

NABListModel::NABListModel(NNewAddrBook* book, Kind kind, QObject* parent)
    : QAbstractTableModel(parent), iBook(book), iKind_(kind) {}

void NABListModel::Reload() {
    beginResetModel();
    endResetModel();
}

void NABListModel::Refresh() {
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int NABListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !iBook->iW) return 0;
    switch (iKind_) {
    case Groups:
        return int(iBook->iW->iGroupRows.size());
    case Servers:
        return int(iBook->iW->iServerRows.size());
    case Paths:
        return int(iBook->iW->iPathRows.size());
    }
    return 0;
}

int NABListModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return iKind_ == Paths ? 2 : 1;
}

QVariant NABListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    NABWindowParts& w = *iBook->iW;
    switch (iKind_) {
    case Groups: {
        NGroupNode* group = w.iGroupRows[index.row()];
        if (!group) return {};
        const int sort = group->sortIndex();
        if (role == SortIndexRole) return sort;
        if (sort == NGroupNode::kSeparator) return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole) return group->name();
        if (role == Qt::DecorationRole) return NNewAddrBook::IconForGroup(sort);
        return {};
    }
    case Servers: {
        NServerNode* site = w.iServerRows[index.row()];
        if (!site) return {};
        if (role == Qt::DisplayRole) return site->name();
        if (role == SecondLineRole) return site->AddressLine();
        if (role == Qt::ToolTipRole) return site->name() + QLatin1Char('\n') + site->AddressLine();
        if (role == Qt::DecorationRole) return NNewAddrBook::IconForProtocol(site->protocol());
        return {};
    }
    case Paths: {
        NPathNode* path = w.iPathRows[index.row()];
        if (!path) return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return index.column() == 0 ? path->name() : path->path();
        if (role == Qt::DecorationRole && index.column() == 0) return PathIcon(path);
        return {};
    }
    }
    return {};
}

bool NABListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    if (iKind_ == Groups) return iBook->SetGroupName(index.row(), value.toString());
    if (iKind_ == Paths) {
        NPathNode* path = iBook->iW->iPathRows.value(index.row());
        if (!path) return false;
        if (index.column() == 0)
            path->setName(value.toString());
        else
            path->setPath(value.toString());
        iBook->QuickSave(path->Store());
        Q_EMIT dataChanged(index, index);
        return true;
    }
    return false;
}

Qt::ItemFlags NABListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    switch (iKind_) {
    case Groups: {
        NGroupNode* group = iBook->iW->iGroupRows.value(index.row());
        if (!group) return Qt::NoItemFlags;
        // The separator can be neither selected nor edited.
        if (group->sortIndex() == NGroupNode::kSeparator) return Qt::ItemIsEnabled;
        flags |= Qt::ItemIsDropEnabled;
        if (group->sortIndex() >= NGroupNode::kUserGroup) flags |= Qt::ItemIsEditable;
        return flags;
    }
    case Servers:
        return flags | Qt::ItemIsDragEnabled;
    case Paths:
        return flags | Qt::ItemIsEditable;
    }
    return flags;
}

QVariant NABListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (iKind_) {
    case Groups:
        return Localization::Text(QStringLiteral(MLOC("ABGroupsHeader")));
    case Servers:
        return iBook->serversHeader();
    case Paths:
        return Localization::Text(
            QString::fromLatin1(section == 0 ? MLOC("ABPathName") : MLOC("ABPathFolder")));
    }
    return {};
}
