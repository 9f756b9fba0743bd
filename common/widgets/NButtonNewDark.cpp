/*
 * Paints a checkable pill button and steps in when the mouse button or the space key is released,
 * so that a button which refuses to go off stays on. Other releases take the normal course of
 * QPushButton.
 */
#include "common/widgets/NButtonNewDark.h"

#include "common/util/NAppHelpUi.h"
#include "common/widgets/PillDrawing.h"

#include <QKeyEvent>
#include <QMouseEvent>

using PillDrawing::White;

NButtonNewDark::NButtonNewDark(QWidget* parent) : QPushButton(parent) {
    setCheckable(true);
    setFlat(true);
}

void NButtonNewDark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF b = rect();
    const QRectF pill(b.x() + 1.5, b.y() + 1.5, b.width() - 3, b.height() - 3);
    const bool dark = NAppHelpUi::DarkModeQuick();
    // Stays invalid for a toggle that is off, which gets only an outline; the label is then drawn
    // with that invalid colour.
    QColor fill;
    if (DrawsOn())
        PillDrawing::Pill(p, pill, 3, fill = White(dark ? 0.7 : 0.5), QColor(Qt::gray));
    else if (iToggle)
        PillDrawing::Pill(p, pill, 3, QColor(), White(0.6));
    else
        PillDrawing::Pill(p, pill, 3, fill = White(0.4), White(0.6));
    PillDrawing::Label(this, p, fill);
}

// A click that would switch it off leaves it on and sends nothing.
void NButtonNewDark::mouseReleaseEvent(QMouseEvent* event) {
    if (RefusesOff() && event->button() == Qt::LeftButton && isDown()) {
        // Ends the pressed look by hand, since the base class, which would also toggle and send
        // the click, is not called.
        setDown(false);
        event->accept();
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

void NButtonNewDark::keyReleaseEvent(QKeyEvent* event) {
    // Releases that come from key repeat go to the base class, so only the real one is swallowed.
    if (RefusesOff() && event->key() == Qt::Key_Space && isDown() && !event->isAutoRepeat()) {
        setDown(false);
        event->accept();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}
