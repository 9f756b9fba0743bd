/*
 * Paints a bar whose end falls on a whole device pixel, and repaints the part that a new value can
 * change.
 */
#include "common/widgets/StretchableProgressIndicator.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

StretchableProgressIndicator::StretchableProgressIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("progressIndicator"));
}

double StretchableProgressIndicator::FillWidth() const {
    const double scale = devicePixelRatioF();
    // At width 101 and value 0.5, scale 1 rounds 50.5 up to 51, while scale 2 gives 101 device
    // pixels, a width of 50.5.
    const double pixels = std::round(width() * iValue * scale); // halves away from zero
    return pixels / scale;
}

void StretchableProgressIndicator::setDoubleValue(double value) {
    // The old width must be taken before iValue changes, because FillWidth computes from it.
    const double oldFill = FillWidth();
    iValue = value;
    // The two extra pixels take in the edge line, which lies just inside the end of the fill.
    const double from = std::min(oldFill, FillWidth()) - 2;
    update(QRect(int(std::floor(from)), 0, width() - int(std::floor(from)), height()));
}

void StretchableProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF b = rect();
    const double fill = FillWidth();
    const double scale = devicePixelRatioF();
    painter.save();
    painter.setClipRect(QRectF(b.x(), b.y(), fill, b.height()));
    QLinearGradient gradient(b.x(), b.y(), b.x(), b.y() + b.height());
    gradient.setColorAt(0, QColor(163, 207, 246));
    gradient.setColorAt(0.5, QColor(119, 196, 248));
    gradient.setColorAt(1, QColor(163, 207, 246));
    painter.fillRect(b, gradient);
    painter.restore();
    painter.fillRect(QRectF(b.x(), 0, b.width(), 1), QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.5f));
    if (fill > 0) {
        // The edge line is the last device pixel of the fill: at scale 2 a fill of 50.5 gives
        // ceil(101 - 1) / 2 = 50.
        const double x = std::ceil((b.x() + fill) * scale - 1) / scale;
        painter.fillRect(QRectF(x, b.y(), 1 / scale, b.height()), QColor::fromRgbF(0, 0, 1, 0.15f));
    }
}
