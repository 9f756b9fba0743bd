#include "sites/window/ImageAndTextCell.h"

#include "common/util/NAppHelpUi.h"
#include "sites/window/NABListModel.h"
#include "sites/window/NABTextView.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

ImageAndTextCell::ImageAndTextCell(const Layout& layout, QObject* parent)
    : QStyledItemDelegate(parent), kIconImageSize(layout.kIconImageSize),
      kImageOriginXOffset(layout.kImageOriginXOffset), kImageOriginYOffset(layout.kImageOriginYOffset),
      kTextOriginXOffset(layout.kTextOriginXOffset), kTextOriginYOffset(layout.kTextOriginYOffset),
      kTextHeightAdjust(layout.kTextHeightAdjust), iSmallFont(layout.iSmallFont) {}

QRectF ImageAndTextCell::SelectionRect(const QRect& row) {
    // An inset bar, 20 pixels narrower than the row and one lower.
    return QRectF(row.x() + 10.5, row.y() + 0.5, row.width() - 20, row.height() - 1);
}

QRect ImageAndTextCell::ImageRect(const QRect& cell, bool hasImage) const {
    if (!hasImage || kIconImageSize <= 0) return QRect();
    const int y = cell.y() + (cell.height() - kIconImageSize) / 2 + kImageOriginYOffset / 2;
    return QRect(cell.x() + kInset + kImageOriginXOffset, y, kIconImageSize, kIconImageSize);
}

QRect ImageAndTextCell::TitleRect(const QRect& cell, bool hasImage) const {
    const int imageArea = hasImage && kIconImageSize > 0 ? kIconImageSize + 3 : 3;
    const int left = cell.x() + kInset + imageArea + kTextOriginXOffset;
    return QRect(left, cell.y() + kTextOriginYOffset / 2, cell.right() - 10 - left,
                 cell.height() - std::max(0, kTextHeightAdjust) / 2);
}

QFont ImageAndTextCell::TitleFont(const QFont& base) const {
    QFont font = base;
    if (iSmallFont && font.pixelSize() > 0) font.setPixelSize(font.pixelSize() - 1);
    return font;
}

void ImageAndTextCell::DrawText(QPainter* painter, const QRect& rect, const QString& first,
                                const QString& second, bool highlighted, const QFont& font,
                                const QPalette& palette) const {
    const QColor ink = highlighted ? QColor(Qt::white) : palette.color(QPalette::Text);
    QColor grey = highlighted ? QColor(Qt::white)
                              : (NAppHelpUi::DarkModeQuick() ? QColor(175, 175, 175) : QColor(110, 110, 110));
    QFont firstFont = font;
    if (!second.isEmpty()) firstFont.setBold(true);
    const QFontMetrics firstMetrics(firstFont);
    QFont secondFont = font;
    if (secondFont.pixelSize() > 0) secondFont.setPixelSize(std::max(8, secondFont.pixelSize() - 2));
    const QFontMetrics secondMetrics(secondFont);
    const int total = firstMetrics.height() + (second.isEmpty() ? 0 : secondMetrics.height());
    int y = rect.y() + (rect.height() - total) / 2;
    painter->setPen(ink);
    painter->setFont(firstFont);
    painter->drawText(QRect(rect.x(), y, rect.width(), firstMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      firstMetrics.elidedText(first, Qt::ElideRight, rect.width()));
    if (second.isEmpty()) return;
    y += firstMetrics.height();
    painter->setPen(grey);
    painter->setFont(secondFont);
    painter->drawText(QRect(rect.x(), y, rect.width(), secondMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      secondMetrics.elidedText(second, Qt::ElideRight, rect.width()));
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool highlighted = option.state & QStyle::State_Selected;
    if (highlighted) {
        // Over the style's full-width band, which would show at both ends of the bar.
        painter->fillRect(option.rect, option.palette.brush(QPalette::Base));
        const QRectF bar = SelectionRect(option.rect);
        const qreal radius = bar.height() > 25 ? 5 : 4;
        QPainterPath path;
        path.addRoundedRect(bar, radius, radius);
        painter->fillPath(path, SelectionColor());
    }
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString second = index.data(NABListModel::SecondLineRole).toString();
    const QRect image = ImageRect(option.rect, !icon.isNull());
    if (!icon.isNull() && image.isValid()) icon.paint(painter, image);
    const QFont font = TitleFont(option.font);
    if (!icon.isNull() || kIconImageSize > 0) {
        DrawText(painter, TitleRect(option.rect, !icon.isNull()), title, second, highlighted, font,
                 option.palette);
    } else if (!title.isEmpty()) {
        // A group cell: the title centred in the row.
        DrawText(painter, option.rect.adjusted(kInset, 0, -10, 0), title, QString(), highlighted, font,
                 option.palette);
    }
    painter->restore();
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += (kIconImageSize > 0 ? kIconImageSize : 0) + 3 + kInset + 10;
    return size;
}

QWidget* ImageAndTextCell::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex&) const {
    auto* editor = new NABTextView(parent);
    editor->setObjectName(QStringLiteral("ABFieldEditor"));
    return editor;
}

void ImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    const bool hasImage = !index.data(Qt::DecorationRole).value<QIcon>().isNull();
    QRect rect = TitleRect(option.rect, hasImage);
    const int h = editor->sizeHint().height();
    rect.setY(option.rect.y() + (option.rect.height() - h) / 2);
    rect.setHeight(h);
    editor->setGeometry(rect);
}
