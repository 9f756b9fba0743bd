#include "transfers/window/NMTMBrowser.h"

#include "common/util/NAppHelpUi.h"
#include "panes/NBrowser.h"
#include "platform/Localization.h"
#include "transfers/NMTM.h"
#include "transfers/window/NMTMRowsModel.h"
#include "transfers/window/NOutlineTMCell.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>

NMTMBrowser::NMTMBrowser(NMTM* queue, bool logs, QWidget* parent) : QTreeView(parent), iQueue(queue) {
    auto* model = new NMTMRowsModel(queue, logs, this);
    setModel(model);
    auto* cell = new NOutlineTMCell(this);
    if (logs && queue && queue->iCompact()) cell->SetRowHeight(22);
    setItemDelegate(cell);
    setUniformRowHeights(true);
    setIconSize(QSize(32, 32));
    setRootIsDecorated(true);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setStretchLastSection(true);
    setColumnWidth(NMTMRowsModel::kName, 260);
    setColumnWidth(NMTMRowsModel::kStatus, std::max(240, StatusWidthWanted()));
    // The tooltips of the rows' buttons.
    setMouseTracking(true);
}

int NMTMBrowser::StatusWidthWanted() const {
    // The longest texts a running or ended folder shows, beside the row's button.
    const QString size = NBrowser::ConvertSize(888'880'000'000ull);
    const QString of = NMTMRow::Format(NMTMRow::Text(MLOC("TaskOf")), {size, size});
    const QStringList texts = {
        NMTMRow::Format(NMTMRow::Text(MLOC("TaskOf1")), {size, size, NMTMRow::ConvertTimeLeft(99 * 3600 - 1)}),
        NMTMRow::Format(QStringLiteral("%@ - %@"), {NMTMRow::Text(MLOC("TMSAborted")), of}),
        NMTMRow::Format(QStringLiteral("%@ - %@"), {NMTMRow::Text(MLOC("TMSError")), of})};
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, fontMetrics().horizontalAdvance(text));
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    return widest + margins + NOutlineTMCell::kButtonSize + 8 + 6;
}

NMTMRowsModel* NMTMBrowser::Model() const {
    return static_cast<NMTMRowsModel*>(model());
}

void NMTMBrowser::scrollTo(const QModelIndex&, ScrollHint) {
    // The list never scrolls by itself: rows that change under the user stay where they are.
}

QRect NMTMBrowser::ButtonRect(const QModelIndex& index) const {
    NMTMRow* row = Model()->RowAt(index);
    if (!row || row->pButtonAction == 0) return {};
    const QModelIndex status = index.sibling(index.row(), NMTMRowsModel::kStatus);
    return NOutlineTMCell::ButtonRect(visualRect(status));
}

std::vector<NMTMRow*> NMTMBrowser::IndexesToProcessForContextMenu(bool fromActionsButton) const {
    std::vector<NMTMRow*> rows;
    if (!fromActionsButton && iRightClickOnNothing) return rows;
    QModelIndexList selected = selectionModel()->selectedRows(0);
    std::sort(selected.begin(), selected.end(),
              [this](const QModelIndex& a, const QModelIndex& b) { return visualRect(a).top() < visualRect(b).top(); });
    const QModelIndex clicked = iRightClicked;
    if (!fromActionsButton && clicked.isValid() && !selected.contains(clicked.siblingAtColumn(0))) {
        if (NMTMRow* row = Model()->RowAt(clicked)) rows.push_back(row);
        return rows;
    }
    for (const QModelIndex& index : selected)
        if (NMTMRow* row = Model()->RowAt(index)) rows.push_back(row);
    return rows;
}

void NMTMBrowser::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        const QModelIndex at = indexAt(event->position().toPoint());
        iRightClicked = at.isValid() ? at.siblingAtColumn(0) : QModelIndex();
        iRightClickOnNothing = !at.isValid();
        setFocus(Qt::MouseFocusReason);
        return;
    }
    QTreeView::mousePressEvent(event);
}

void NMTMBrowser::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid() && ButtonRect(at).contains(event->position().toPoint())) return;
    QTreeView::mouseDoubleClickEvent(event);
    if (iQueue) iQueue->DoubleClick(this, at.isValid());
}

void NMTMBrowser::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() != QContextMenuEvent::Mouse) {
        // From the keyboard: the selection.
        iRightClicked = QModelIndex();
        iRightClickOnNothing = false;
    }
    if (QMenu* shown = menu()) shown->popup(event->globalPos());
}

QMenu* NMTMBrowser::menu() {
    if (!iQueue) return nullptr;
    QMenu* shared = iQueue->MtmMenu(this, false);
    if (shared) ShapeMenu(shared);
    return shared;
}

void NMTMBrowser::ShapeMenu(QMenu* menu) {
    // The compact view belongs to the logs list.
    for (QAction* item : menu->actions())
        if (NAppHelpUi::Tag(item) == 6 || item->objectName() == QLatin1String("CompactSeparator"))
            menu->removeAction(item);
}

void NMTMBrowser2::ShapeMenu(QMenu* menu) {
    const QList<QAction*> items = menu->actions();
    if (std::any_of(items.begin(), items.end(), [](QAction* item) { return NAppHelpUi::Tag(item) == 6; })) return;
    if (!iQueue) return;
    QAction* first = items.isEmpty() ? nullptr : items.first();
    menu->insertAction(first, iQueue->iCompactViewMenuItem());
    menu->insertAction(first, iQueue->CompactSeparator());
}
