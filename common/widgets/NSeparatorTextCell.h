// A separator row led by a small grey title (the row's text, or the cell's own title): sidebar
// headings.
#pragma once

#include "common/widgets/NSeparatorCell.h"

#include <QFont>

class NSeparatorTextCell : public NSeparatorCell {
    Q_OBJECT
public:
    explicit NSeparatorTextCell(QObject* parent = nullptr) : NSeparatorCell(parent) {}

    QString iText;
    void setIText(const QString& text) { iText = text; }
    // Sets the title and hands the cell back.
    NSeparatorTextCell* CellWithText(const QString& text) {
        iText = text;
        return this;
    }

    static QFont TitleFont();
    // The width the title takes with its gap (0 without a title).
    static double TitleWidth(const QString& title);
    // The rule beside a title of the given width.
    static QRectF RuleRect(const QRectF& frame, double titleWidth);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
