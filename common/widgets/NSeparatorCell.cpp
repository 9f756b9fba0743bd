/*
 * Paints a row as one light-grey line, 1 high, centred vertically and inset by 5 at each side.
 */
#include "common/widgets/NSeparatorCell.h"

#include <QPainter>

QRectF NSeparatorCell::RuleRect(const QRectF& f) {
    return QRectF(f.x() + 5, f.y() + (f.height() - 2) / 2 + 0.5, f.width() - 10, 1);
}

void NSeparatorCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const {
    painter->fillRect(RuleRect(option.rect), QColor(Qt::lightGray));
}
