/*
 * Keeps a background description and paints it. The setters drop whatever conflicts with the new
 * setting, and paintEvent tests the gradient first, then the frame, then the plain colour.
 */
#include "common/widgets/NColorView.h"

#include <QLinearGradient>
#include <QPainter>

NColorView::NColorView(QWidget* parent) : QWidget(parent) {}

void NColorView::setIOutline(int width) {
    iOutline_ = width;
    if (width > 0) iGradient_.clear();
}

void NColorView::setIColor(const QColor& color) {
    iColor_ = color;
    // An invalid colour leaves the gradient alone, so clearing the colour does not lose it.
    if (color.isValid()) iGradient_.clear();
}

void NColorView::setIGradient(const QGradientStops& gradient) {
    iGradient_ = gradient;
    if (!gradient.isEmpty()) {
        iColor_ = QColor();
        iOutline_ = 0;
    }
}

QBrush NColorView::GradientBrush(const QRectF& rect) const {
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setStops(iGradient_);
    return QBrush(gradient);
}

void NColorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    if (!iGradient_.isEmpty()) {
        painter.fillRect(bounds, GradientBrush(bounds));
        return;
    }
    if (iOutline_ > 0) {
        if (iInsideOutline_.isValid()) painter.fillRect(bounds, iInsideOutline_);
        if (!iColor_.isValid()) return;
        // The frame lies inside the bounds.
        const qreal w = iOutline_;
        painter.fillRect(QRectF(bounds.left(), bounds.top(), bounds.width(), w), iColor_);
        painter.fillRect(QRectF(bounds.left(), bounds.bottom() - w, bounds.width(), w), iColor_);
        // The side strips run between the top and bottom ones, so a translucent colour is not laid
        // twice at the corners: 50 high with width 2 gives sides 46 high.
        painter.fillRect(QRectF(bounds.left(), bounds.top() + w, w, bounds.height() - 2 * w), iColor_);
        painter.fillRect(QRectF(bounds.right() - w, bounds.top() + w, w, bounds.height() - 2 * w), iColor_);
        return;
    }
    if (iColor_.isValid()) painter.fillRect(bounds, iColor_);
}
