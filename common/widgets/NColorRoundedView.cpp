/*
 * Paints one rounded shape by precedence: a gradient first, then a plain fill when there is no
 * frame width, else a stroked outline.
 */
#include "common/widgets/NColorRoundedView.h"

#include <QPainter>
#include <QPainterPath>

void NColorRoundedView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF bounds = rect();
    if (iGradient_.isEmpty() && iOutline_ > 0) {
        // The stroke stays inside the bounds.
        const qreal half = iOutline_ / 2.0;
        // A stroke is centred on its path, so a width of 4 needs each edge moved in by 2.
        bounds.adjust(half, half, -half, -half);
    }
    QPainterPath path;
    path.addRoundedRect(bounds, kRadius, kRadius);
    if (!iGradient_.isEmpty()) {
        painter.fillPath(path, GradientBrush(bounds));
    } else if (iOutline_ <= 0) {
        if (iColor_.isValid()) painter.fillPath(path, iColor_);
    } else if (iColor_.isValid()) {
        painter.strokePath(path, QPen(iColor_, iOutline_));
    }
}
