#include "transfers/window/NMTMRowsModel.h"

#include "platform/Localization.h"
#include "transfers/NMTM.h"
#include "transfers/window/NMTMBrowser.h"

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <algorithm>
#include <memory>
#include <unordered_set>


NMTMRowsModel::NMTMRowsModel(NMTM* queue, bool logs, QObject* parent)
    : QAbstractItemModel(parent), iQueue(queue), iLogs(logs) {
    iThrottle.setSingleShot(true);
    iThrottle.setInterval(500);
    connect(&iThrottle, &QTimer::timeout, this, &NMTMRowsModel::Refresh);
    if (queue)
        connect(queue, &NMTM::QueueChanged, this, [this] {
            if (!iThrottle.isActive()) iThrottle.start();
        });
    Refresh();
}

QTreeView* NMTMRowsModel::MakeView(NMTM* queue, QWidget* parent, bool logs) {
    NMTMBrowser* view = logs ? new NMTMBrowser2(queue, parent) : new NMTMBrowser(queue, false, parent);
    view->setObjectName(logs ? QStringLiteral("LogsList") : QStringLiteral("TasksList"));
    auto* model = static_cast<NMTMRowsModel*>(view->model());
    // A new shape resets the model; the rows the user opened are opened again.
    auto open = std::make_shared<std::vector<NMTMRow::Ptr>>();
    // Node by node, never a search per row: a long queue would make each reset quadratic.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, view, [view, model, open] {
        open->clear();
        for (size_t i = 0; i < model->iNodes.size(); ++i)
            if (view->isExpanded(model->NodeIndex(i))) open->push_back(model->iNodes[i].row);
    });
    connect(model, &QAbstractItemModel::modelReset, view, [view, model, open] {
        if (open->empty()) return;
        std::unordered_set<const NMTMRow*> wanted;
        for (const NMTMRow::Ptr& row : *open)
            wanted.insert(row.get());
        for (size_t i = 0; i < model->iNodes.size(); ++i)
            if (wanted.count(model->iNodes[i].row.get())) view->expand(model->NodeIndex(i));
        open->clear();
    });
    return view;
}

void NMTMRowsModel::Add(const NMTMRow::Ptr& row, int parent, std::vector<Node>& nodes,
                        std::vector<int>& siblings) const {
    const int number = static_cast<int>(nodes.size());
    nodes.push_back(Node{row, parent, static_cast<int>(siblings.size()), {}});
    siblings.push_back(number);
    // A request's tasks, and a group's files below them; a folder task shows no rows of its own.
    if (!row->IsParent() && !row->IsGroup()) return;
    std::vector<int> children;
    for (const NMTMRow::Ptr& child : iLogs ? row->Children2() : row->Children())
        if (child) Add(child, number, nodes, children);
    nodes[static_cast<size_t>(number)].children = std::move(children);
}

std::vector<NMTMRowsModel::Node> NMTMRowsModel::Picture() const {
    std::vector<Node> nodes;
    if (!iQueue) return nodes;
    std::vector<int> top;
    for (const NMTMRow::Ptr& row : iQueue->iNodes())
        if (row) Add(row, -1, nodes, top);
    return nodes;
}

void NMTMRowsModel::Refresh() {
    std::vector<Node> picture = Picture();
    const bool same =
        std::equal(picture.begin(), picture.end(), iNodes.begin(), iNodes.end(),
                   [](const Node& a, const Node& b) { return a.row == b.row && a.parent == b.parent; });
    if (same) {
        // Only texts, icons and progress changed.
        if (!iTop.empty())
            Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(iTop.size()) - 1, kColumns - 1));
        for (size_t i = 0; i < iNodes.size(); ++i)
            if (!iNodes[i].children.empty()) {
                const QModelIndex up = createIndex(iNodes[i].position, 0, static_cast<quintptr>(i));
                Q_EMIT dataChanged(index(0, 0, up),
                                   index(static_cast<int>(iNodes[i].children.size()) - 1, kColumns - 1, up));
            }
    } else {
        beginResetModel();
        iNodes = std::move(picture);
        iTop.clear();
        for (size_t i = 0; i < iNodes.size(); ++i)
            if (iNodes[i].parent < 0) iTop.push_back(static_cast<int>(i));
        endResetModel();
    }
    // While rows run their progress moves without the queue saying so.
    if (iQueue && !iQueue->iTransfers().empty() && !iThrottle.isActive()) iThrottle.start();
}

const std::vector<int>& NMTMRowsModel::ChildNodes(const QModelIndex& parent) const {
    if (!parent.isValid()) return iTop;
    return iNodes[static_cast<size_t>(parent.internalId())].children;
}

NMTMRow* NMTMRowsModel::RowAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.internalId() >= iNodes.size()) return nullptr;
    return iNodes[static_cast<size_t>(index.internalId())].row.get();
}

QModelIndex NMTMRowsModel::IndexOf(const NMTMRow* row) const {
    for (size_t i = 0; i < iNodes.size(); ++i)
        if (iNodes[i].row.get() == row) return NodeIndex(i);
    return {};
}

QModelIndex NMTMRowsModel::NodeIndex(size_t node) const {
    return createIndex(iNodes[node].position, 0, static_cast<quintptr>(node));
}

QModelIndex NMTMRowsModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return {};
    const std::vector<int>& rows = ChildNodes(parent);
    if (row < 0 || row >= static_cast<int>(rows.size()) || column < 0 || column >= kColumns) return {};
    return createIndex(row, column, static_cast<quintptr>(rows[static_cast<size_t>(row)]));
}

QModelIndex NMTMRowsModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() >= iNodes.size()) return {};
    const int up = iNodes[static_cast<size_t>(child.internalId())].parent;
    if (up < 0) return {};
    return createIndex(iNodes[static_cast<size_t>(up)].position, 0, static_cast<quintptr>(up));
}

int NMTMRowsModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(ChildNodes(parent).size());
}

int NMTMRowsModel::columnCount(const QModelIndex&) const {
    return kColumns;
}

QVariant NMTMRowsModel::data(const QModelIndex& index, int role) const {
    NMTMRow* row = index.isValid() ? RowAt(index) : nullptr;
    if (!row) return {};
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == kName) return row->pName;
        if (index.column() == kStatus) return row->pSize;
        return row->pFromTo().trimmed();
    case Qt::DecorationRole:
        if (index.column() == kName && !row->pImage.isNull()) return QIcon(QPixmap::fromImage(row->pImage));
        return {};
    case Qt::ForegroundRole:
        if (index.column() == kStatus && row->pSizeColor.isValid()) return row->pSizeColor;
        return {};
    case Qt::ToolTipRole:
        // The status whole, however narrow its column.
        if (index.column() == kStatus && !row->pSize.isEmpty())
            return row->ToolTip().isEmpty() ? row->pSize : row->pSize + QLatin1Char('\n') + row->ToolTip();
        return row->ToolTip();
    case kProgressRole:
        if (row->TaskType() == NMTMRow::kInProgress && !row->pProgressIndeterminate && row->pProgress > 0)
            return static_cast<int>(row->pProgress);
        return -1;
    default:
        return {};
    }
}

QVariant NMTMRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case kName:
        return Localization::Text(QStringLiteral(MLOC("TMColName")));
    case kStatus:
        return Localization::Text(QStringLiteral(MLOC("TMColStatus")));
    default:
        return Localization::Text(QStringLiteral(MLOC("TMColFromTo")));
    }
}
