/*
 * Draws a tool button in two layers. The style's empty button is rendered into an off-screen
 * image, recoloured by Tinted and painted; the icon then goes on top untinted. With iRetina set
 * the first layer is skipped.
 */
#include "common/widgets/NColorBgButton.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <algorithm>
#include <cmath>

NColorBgButton::NColorBgButton(QWidget* parent) : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(20, 20));
}

QImage NColorBgButton::Tinted(const QImage& source) {
    // Unpremultiplied pixels let the grey weights work on the full colour values while alpha
    // passes through unchanged.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            const double grey = (0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c));
            const int rg = int(std::lround(0.8 * grey));
            // Three times a bright grey no longer fits a byte, hence the cap: grey 50 gives 40,
            // 40, 150, while grey 100 gives 80, 80, 255.
            const int b = std::min(255, int(std::lround(3 * grey)));
            line[x] = qRgba(rg, rg, b, qAlpha(c));
        }
    }
    return image;
}

void NColorBgButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QSize size(int(std::lround(float(width()))), int(std::lround(float(height()))));
    if (!iRetina) {
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.icon = QIcon();
        option.text.clear();
        // The image has device pixels and carries the ratio, so the style still paints in widget
        // coordinates.
        QImage standard(size * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        standard.setDevicePixelRatio(devicePixelRatioF());
        standard.fill(Qt::transparent);
        {
            QPainter sp(&standard);
            style()->drawComplexControl(QStyle::CC_ToolButton, &option, &sp, this);
        }
        p.drawImage(QPointF(0, 0), Tinted(standard));
    }
    // The image centred at its own size: a larger one shows its centre part.
    const QPixmap image = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    const QSizeF imageSize = image.deviceIndependentSize();
    const QPointF at((size.width() - imageSize.width()) / 2, (size.height() - imageSize.height()) / 2);
    p.setClipRect(QRect(QPoint(0, 0), size));
    p.drawPixmap(at, image);
}
