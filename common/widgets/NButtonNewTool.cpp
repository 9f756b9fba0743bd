/*
 * Paints a checkable flat button in one of two ways: while on, a pill in iColor with the alternate
 * image over it, otherwise through the shared label drawing.
 */
#include "common/widgets/NButtonNewTool.h"

#include "common/widgets/PillDrawing.h"

NButtonNewTool::NButtonNewTool(QWidget* parent) : NButtonNamed(parent) {
    setCheckable(true);
    setFlat(true);
}

void NButtonNewTool::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (IsOn()) {
        const QRectF b = rect();
        PillDrawing::Pill(p, QRectF(b.x() + 0.5, b.y() + 1.5, b.width() - 1, b.height() - 4), 4, iColor,
                          QColor());
        PillDrawing::AlternateImage(this, p);
        return;
    }
    PillDrawing::Label(this, p);
}
