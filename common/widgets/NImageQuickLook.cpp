/*
 * Turns and mirrors images into new ones, leaving the source as it is.
 */
#include "common/widgets/NImageQuickLook.h"

#include <QPainter>
#include <QTransform>

QImage NImageQuickLook::imageRotatedByDegrees(const QImage& image, double degrees) {
    if (image.isNull()) return image;
    QTransform turn;
    turn.rotate(degrees);
    const QRectF box = turn.mapRect(QRectF(image.rect()));
    QImage out(box.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image's centre is moved onto the canvas's centre and turned there, so it fills the box:
    // 40 by 20 at 90 degrees covers 20 by 40.
    p.translate(out.width() / 2.0, out.height() / 2.0);
    p.rotate(degrees);
    p.translate(-image.width() / 2.0, -image.height() / 2.0);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, image);
    return out;
}

QImage NImageQuickLook::flipImageHorizontally(const QImage& image) {
    return image.mirrored(true, false);
}
