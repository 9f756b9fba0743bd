/*
 * Paints a checkable pill button whose colours are worked out afresh at each paint from its state,
 * its window and the appearance, so none are stored.
 */
#include "common/widgets/NButtonNew.h"

#include "common/util/NAppHelpUi.h"
#include "common/widgets/PillDrawing.h"

using PillDrawing::White;

NButtonNew::NButtonNew(QWidget* parent) : NButtonNamed(parent) {
    setCheckable(true);
    setFlat(true);
}

void NButtonNew::ResetState() {
    setChecked(false);
    update();
}

QPair<QColor, QColor> NButtonNew::Colors() const {
    const bool dark = NAppHelpUi::DarkModeQuick();
    // Pressed counts as on, so the button changes colour before the click is complete.
    if (IsOn()) {
        // Tested before the window, so a disabled button never turns blue.
        if (!isEnabled()) return {White(dark ? 0.7 : 0.5, 0.5), QColor()};
        if (window()->isActiveWindow())
            return {QColor::fromRgbF(0.39f, 0.5f, 0.85f), QColor::fromRgbF(0.35f, 0.45f, 0.77f)};
        const QColor grey = dark ? QColor(Qt::darkGray) : QColor(Qt::lightGray);
        return {grey, grey};
    }
    return {White(dark ? 0.35 : 0.9), isEnabled() ? (dark ? White(0.3) : QColor(Qt::lightGray)) : QColor()};
}

void NButtonNew::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF b = rect();
    const auto [fill, stroke] = Colors();
    PillDrawing::Pill(p,
                      QRectF(b.x() + 1.5, b.y() + 1.5, b.width() - 2, b.height() - 2).adjusted(0, 0, -1, -1),
                      4, fill, stroke);
    PillDrawing::Label(this, p, fill);
}
