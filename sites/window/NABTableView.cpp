#include "sites/window/NABTableView.h"

#include "sites/NNewAddrBook.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

NABTableView::NABTableView(NNewAddrBook* book, QWidget* parent) : QTableView(parent), iBook(book) {
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The style's least row height would make the group list's 5-pixel separator row a full one.
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setFixedHeight(17);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QList<int> NABTableView::SelectedRows() const {
    QList<int> rows;
    if (!selectionModel()) return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void NABTableView::ReloadData(const std::function<void()>& reload) {
    if (state() == QAbstractItemView::EditingState) {
        QPointer<NABTableView> self(this);
        QTimer::singleShot(1000, this, [self, reload] {
            if (self) self->ReloadData(reload);
        });
        return;
    }
    reload();
}

void NABTableView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    iClickedRow = index.isValid() ? index.row() : -1;
    // In the group list the clicked row is selected first; the site list keeps its selection.
    if (iGroupTable() && index.isValid() && (model()->flags(index) & Qt::ItemIsSelectable))
        selectRow(index.row());
    QMenu* menu = iMenuMaker ? iMenuMaker() : nullptr;
    if (!menu) return;
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(event->globalPos());
    event->accept();
}

void NABTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && state() != QAbstractItemView::EditingState) Q_EMIT RowDoubleClicked(index.row());
}

QItemSelectionModel::SelectionFlags NABTableView::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const {
    if (index.isValid() && !(index.flags() & Qt::ItemIsSelectable)) return QItemSelectionModel::NoUpdate;
    return QTableView::selectionCommand(index, event);
}

void NABTableView::startDrag(Qt::DropActions) {
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty()) return;
    QMimeData* data = iBook->WriteRows(rows);
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QRect first = visualRect(model()->index(rows.first(), 0));
    drag->setPixmap(viewport()->grab(first));
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

int NABTableView::DropRow(const QPoint& at, bool* between) const {
    const QModelIndex index = indexAt(at);
    *between = false;
    if (!index.isValid()) {
        *between = true;
        return model() ? model()->rowCount() : 0;
    }
    const QRect rect = visualRect(index);
    const int edge = std::max(2, rect.height() / 4);
    if (at.y() < rect.top() + edge) {
        *between = true;
        return index.row();
    }
    if (at.y() > rect.bottom() - edge) {
        *between = true;
        return index.row() + 1;
    }
    return index.row();
}

Qt::DropAction NABTableView::Validate(QDropEvent* event) const {
    bool between = false;
    const int row = DropRow(event->position().toPoint(), &between);
    return iBook->ValidateDrop(const_cast<NABTableView*>(this), event->mimeData(), row, between,
                               event->modifiers());
}

void NABTableView::dragEnterEvent(QDragEnterEvent* event) {
    const Qt::DropAction action = Validate(event);
    // Entering is accepted for any drag of sites, so that moving on to a row that takes it works.
    if (action != Qt::IgnoreAction || event->mimeData()->hasFormat(QLatin1String(kDragInfoType))) {
        event->setDropAction(action == Qt::IgnoreAction ? Qt::MoveAction : action);
        event->accept();
        return;
    }
    event->ignore();
}

void NABTableView::dragMoveEvent(QDragMoveEvent* event) {
    const Qt::DropAction action = Validate(event);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void NABTableView::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
}

void NABTableView::dropEvent(QDropEvent* event) {
    bool between = false;
    const int row = DropRow(event->position().toPoint(), &between);
    const Qt::DropAction action = Validate(event);
    if (action == Qt::IgnoreAction ||
        !iBook->AcceptDrop(this, event->mimeData(), row, between, event->modifiers())) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}
