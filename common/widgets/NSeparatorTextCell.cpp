/*
 * Paints a heading row as a small title with a rule after it. The measured title width decides
 * both where the rule starts and how wide the text's box is.
 */
#include "common/widgets/NSeparatorTextCell.h"

#include <QFontMetricsF>
#include <QPainter>

QFont NSeparatorTextCell::TitleFont() {
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(10);
    font.setBold(true);
    return font;
}

double NSeparatorTextCell::TitleWidth(const QString& title) {
    if (title.isEmpty()) return 0;
    const QRectF box =
        QFontMetricsF(TitleFont()).boundingRect(QRectF(0, 0, 100, 20), Qt::TextWordWrap, title);
    // The extra 15 is the gap: a title 40 wide takes 55, so in a row from 0 to 200 the rule runs
    // from 60 to 195.
    return box.width() + 15;
}

QRectF NSeparatorTextCell::RuleRect(const QRectF& f, double t) {
    return QRectF(f.x() + t + 5, f.y() + 2 + (f.height() - 2) / 2 + 0.5, f.width() - t - 10, 1);
}

void NSeparatorTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // The cell's own title wins over the row's text, which is used when iText is empty.
    const QString title = iText.isEmpty() ? index.data(Qt::DisplayRole).toString() : iText;
    const double t = TitleWidth(title);
    painter->fillRect(RuleRect(option.rect, t), QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    if (t > 0.1) {
        painter->save();
        painter->setFont(TitleFont());
        painter->setPen(QColor(Qt::gray));
        // From the list's left edge, not the cell's.
        painter->drawText(QRectF(7, option.rect.y() + 4, t, 20), Qt::AlignLeft | Qt::AlignTop, title);
        painter->restore();
    }
}
