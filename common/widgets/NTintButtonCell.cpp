/*
 * Tints by painting a colour over a premultiplied copy, so the stored image stays as it was.
 */
#include "common/widgets/NTintButtonCell.h"

#include <QPainter>

NTintButtonCell::NTintButtonCell(const QImage& source) : image(source) {
    alternateImage = imageTintedWithColor(QColor::fromRgbF(0, 0.4f, 1.0f, 1.0f));
}

QImage NTintButtonCell::imageTintedWithColor(const QColor& color) const {
    QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!color.isValid() || copy.width() <= 0 || copy.height() <= 0) return image.isNull() ? QImage() : copy;
    QPainter p(&copy);
    // SourceAtop keeps the alpha of the copy, so transparent pixels stay transparent and soft
    // edges stay soft.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(copy.rect(), color);
    return copy;
}
