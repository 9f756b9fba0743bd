/*
 * Draws the cells of a transfer list and answers the mouse over the button in the status column.
 * That button is no widget: paint draws it at ButtonRect, and editorEvent and helpEvent test the
 * pointer against the same rectangle, so the three must go on sharing it. They reach the row
 * through RowOf and read its pButtonAction, where 0 means no button, 7 the stop button and another
 * value the restart one. A single badge widget is resized and stamped into the cells that show a
 * task count.
 */
#include "transfers/window/NOutlineTMCell.h"

#include "common/util/NAppHelpUi.h"
#include "platform/Localization.h"
#include "transfers/NMTM.h"
#include "transfers/window/NMTMRowsModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>
#include <algorithm>

namespace {

// Gives null for an invalid index or one from another model, such as a proxy; the callers then
// draw and handle the cell without a button or badge.
NMTMRow* RowOf(const QModelIndex& index) {
    const auto* model = qobject_cast<const NMTMRowsModel*>(index.model());
    return model ? model->RowAt(index) : nullptr;
}

} // namespace

NOutlineTMCell::NOutlineTMCell(QObject* parent) : QStyledItemDelegate(parent), iBadge(new CustomBadge) {
    NMTM::SetupBadge(iBadge);
}

NOutlineTMCell::~NOutlineTMCell() {
    delete iBadge;
}

QRect NOutlineTMCell::ButtonRect(const QRect& cell) {
    // In a cell at 0,0 that is 200 wide and 34 high, right() is 199, so the button covers x 177 to
    // 194 and y 8 to 25.
    return QRect(cell.right() - kButtonSize - 4, cell.top() + (cell.height() - kButtonSize) / 2, kButtonSize,
                 kButtonSize);
}

void NOutlineTMCell::PaintProgress(QPainter* painter, const QStyleOptionViewItem& option,
                                   int progress) const {
    QStyleOptionProgressBar bar;
    // Room for the button is left free even in a row without one, so the bars end at the same x.
    // In a 200 by 34 cell the bar covers x 4 to 170 and y 21 to 30, just under the text, which
    // paint ends at y 19.
    const int right = option.rect.right() - kButtonSize - 10;
    bar.rect = QRect(option.rect.left() + 4, option.rect.top() + option.rect.height() / 2 + 4,
                     std::max(10, right - option.rect.left() - 4), option.rect.height() / 2 - 7);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = progress;
    bar.palette = option.palette;
    // Without the horizontal flag a style lays the bar out standing up, away from its cell.
    bar.state = (option.state & ~QStyle::State_Selected) | QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.textVisible = false;
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

void NOutlineTMCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    NMTMRow* row = RowOf(index);
    // A role without data would convert to 0 and draw an empty bar; it takes a negative value to
    // have none.
    const int progress = index.data(NMTMRowsModel::kProgressRole).toInt();
    const bool hasButton = row && index.column() == NMTMRowsModel::kStatus && row->pButtonAction != 0;
    QStyleOptionViewItem text = option;
    if (hasButton) {
        // The row's background (and selection) under the button too.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        // This has to come before the text, since it fills the whole cell; the base paint below
        // gets a rectangle that stops short of the button.
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
        text.rect.setRight(option.rect.right() - kButtonSize - 8);
    }
    if (index.column() == NMTMRowsModel::kStatus && progress >= 0) {
        text.rect.setBottom(option.rect.top() + option.rect.height() / 2 + 2);
        QStyledItemDelegate::paint(painter, text, index);
        PaintProgress(painter, option, progress);
    } else {
        QStyledItemDelegate::paint(painter, text, index);
    }
    if (hasButton) {
        const QRect button = ButtonRect(option.rect);
        if (!row->pButton.isNull()) {
            painter->drawImage(
                button, row->pButton.scaled(button.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } else {
            // Without the row's own images: the theme's stop and refresh icons.
            const bool stop = row->pButtonAction == 7;
            NAppHelpUi::ThemeIcon(stop ? QStringLiteral("process-stop") : QStringLiteral("view-refresh"),
                                  stop ? QStyle::SP_BrowserStop : QStyle::SP_BrowserReload)
                .paint(painter, button);
        }
    }
    // The running tasks of a top-level folder, group or request.
    if (row && index.column() == NMTMRowsModel::kName && !index.parent().isValid() &&
        row->iNumOfTasks() > 0 && (row->IsParent() || row->IsGroup() || row->IsFolderTask())) {
        // The badge is sized first because its position is worked out from the new size.
        iBadge->autoBadgeSizeWithString(QString::number(row->iNumOfTasks()));
        const QSize size = iBadge->size();
        const QPoint at(option.rect.right() - size.width() - 4,
                        option.rect.top() + (option.rect.height() - size.height()) / 2);
        painter->save();
        painter->translate(at);
        // DrawChildren alone leaves out the widget's window background, so the row shows around
        // the badge.
        iBadge->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter->restore();
    }
}

QSize NOutlineTMCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The row height is a minimum: a base height of 20 becomes 34 by default, while 40 stays 40.
    size.setHeight(std::max(size.height(), iRowHeight));
    return size;
}

bool NOutlineTMCell::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease && index.column() == NMTMRowsModel::kStatus) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        NMTMRow* row = RowOf(index);
        if (row && mouse->button() == Qt::LeftButton && row->pButtonAction != 0 &&
            ButtonRect(option.rect).contains(mouse->position().toPoint())) {
            // The shared pointer keeps the row alive if the action takes it out of the model while
            // it runs.
            const NMTMRow::Ptr keep = row->shared_from_this();
            keep->MTMRowAction(keep->pButtonAction);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool NOutlineTMCell::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
    NMTMRow* row = RowOf(index);
    if (row && index.column() == NMTMRowsModel::kStatus && row->pButtonAction != 0 &&
        ButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(),
                           Localization::Text(row->pButtonAction == 7
                                                  ? QStringLiteral(MLOC("MTMRowStop"))
                                                  : QStringLiteral(MLOC("MTMRowRestart"))),
                           view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
