/*
 * Paints the button directly, choosing between a coloured pill and a plain label.
 */
#include "common/widgets/NButtonColor.h"

#include "common/widgets/PillDrawing.h"

NButtonColor::NButtonColor(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
}

void NButtonColor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (iColor.isValid()) {
        const QRectF b = rect();
        // A button of 60 by 24 gets a pill of 59 by 20 at (0.5, 1.5).
        PillDrawing::Pill(p, QRectF(b.x() + 0.5, b.y() + 1.5, b.width() - 1, b.height() - 4), 4, iColor,
                          QColor());
        PillDrawing::AlternateImage(this, p);
        return;
    }
    PillDrawing::Label(this, p);
}
