/*
 * Draws a progress bar that has a measured mode and an indeterminate one with moving stripes. A
 * repeating timer only asks for redraws, and each paint moves the stripes one step. A second,
 * single-shot timer makes the delayed switch to indeterminate. Visibility depends on two flags,
 * the owner's wish and a lock, and the bar shows only when both allow it.
 */
#include "common/widgets/LBProgressBar.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
QColor Rgb255(int r, int g, int b) {
    return QColor(r, g, b);
}
} // namespace

LBProgressBar::LBProgressBar(QWidget* parent, bool fat) : QWidget(parent) {
    iFat = fat;
    iRadius = iFat ? 3 : 2;
    iFat = false;
    iBarColor = QColor(Qt::gray);
    iColorA1 = iColorA2 = Rgb255(45, 150, 255);
    iColorB1 = Rgb255(160, 200, 255);
    iColorB2 = Rgb255(80, 200, 255);
    iColorAnim1 = iColorA1;
    iColorAnim2 = iColorA2;
    iColorC = Rgb255(85, 200, 255);
    // A new bar is meant to show with its parent.
    iShouldBeVisible = true;
    iAnimator.setInterval(1000 / 30);
    connect(&iAnimator, &QTimer::timeout, this, &LBProgressBar::activateAnimation);
    iDelay.setSingleShot(true);
    connect(&iDelay, &QTimer::timeout, this, &LBProgressBar::SetStatusIndeterminate);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setIndeterminate(false);
}

void LBProgressBar::setDoubleValue(double value) {
    iValue = value;
    update();
}

void LBProgressBar::setMinValue(double value) {
    iMin = value;
    update();
}

void LBProgressBar::setMaxValue(double value) {
    iMax = value;
    update();
}

void LBProgressBar::setIndeterminate(bool flag) {
    // Asking for the current mode again does nothing, unless a delayed switch is pending: then the
    // call goes on and cancels it. setIndeterminate(false) during the delay therefore keeps the
    // stripes from appearing.
    if (!iDelaySet && flag == iIndeterminate) return;
    if (flag) {
        iColor1 = iColorAnim1;
        iColor2 = iColorAnim2;
    } else {
        iColor1 = iColorC;
        // Starting the indeterminate mode set the value to the maximum, so without this reset the
        // bar would come back full. The test needs the old mode, so it must precede the assignment
        // below.
        if (iIndeterminate) iValue = 0;
    }
    RemoveDelayedIndeterminate();
    iAnimate = flag;
    // Set before startAnimation, which reads both flags.
    iIndeterminate = flag;
    if (flag)
        startAnimation(nullptr);
    else
        stopAnimation(nullptr);
}

void LBProgressBar::startAnimation(QObject* sender) {
    iStarted = true;
    // A null sender can start the timer in either mode; any other sender needs iAnimate to be on.
    if (!iAnimator.isActive() && (iAnimate || !sender)) {
        if (iIndeterminate) iValue = iMax;
        iAnimator.start();
    }
    update();
}

void LBProgressBar::stopAnimation(QObject* sender) {
    if (!sender) {
        iStarted = false;
        iAnimator.stop();
    }
    update();
}

void LBProgressBar::activateAnimation() {
    update();
}

void LBProgressBar::SetDelayedIndeterminate(double seconds) {
    iDelaySet = true;
    // Whole milliseconds, with a negative delay taken as 0: 0.5 seconds gives 500. A second call
    // restarts the wait.
    iDelay.start(std::max(0, int(std::lround(seconds * 1000))));
}

void LBProgressBar::RemoveDelayedIndeterminate() {
    iDelay.stop();
    iDelaySet = false;
}

void LBProgressBar::SetStatusIndeterminate() {
    // The pending flag is still set here, so the call gets past its early return even if the bar
    // is already indeterminate.
    setIndeterminate(true);
    startAnimation(nullptr);
    iDelaySet = false;
}

void LBProgressBar::setICanBeVisible(bool flag) {
    iCanBeVisible_ = flag;
    // Calling the base class directly leaves the owner's wish as it was, which the override below
    // would change.
    if (iShouldBeVisible) QWidget::setVisible(flag);
}

void LBProgressBar::setVisible(bool visible) {
    if (!visible) {
        stopAnimation(nullptr);
        iShouldBeVisible = false;
        QWidget::setVisible(false);
        return;
    }
    if (iIndeterminate) startAnimation(nullptr);
    // The wish is recorded even while the lock is on, so that lifting the lock later shows the
    // bar.
    iShouldBeVisible = true;
    if (iCanBeVisible_) QWidget::setVisible(true);
}

void LBProgressBar::paintEvent(QPaintEvent*) {
    const QRectF b = rect();
    if (b.height() <= 1) return;
    // Counts from 0 to 16 and starts again, one step for each paint, whatever caused the paint.
    progressOffset = progressOffset > 15 ? 0 : progressOffset + 1;

    const float span = float(iMax - iMin);
    // In the default range of 0 to 100, a value of 25 gives 0.25. An empty range gives 0 instead
    // of dividing by zero.
    const float f = iIndeterminate ? 1.0f : (span != 0 ? float(iValue) / span : 0.0f);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (!iOutline) {
        const double k = iFat ? 5 : 8;
        QPainterPath track;
        // At 20 pixels high and not fat, the track is 20 - 1 - 8 = 11 high, and the fill below
        // comes to 11 as well.
        track.addRoundedRect(QRectF(0, 1, b.width(), b.height() - 1 - k), iRadius, iRadius);
        painter.fillPath(track, iBarColor);
    }
    if (f == 0) return;

    double w = double(f) * b.width() - 2;
    // A very small fraction would make the width negative; a sliver is used instead.
    if (w < 0) w = 0.1;
    const double j = iFat ? 4 : 6;
    double h = std::min(b.height() - 1, b.height() - 3 - j);
    if (iFat) h += 2;
    if (w > 0 && h > 0 && iColor1.isValid()) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(1, 1, w, h), iRadius, iRadius);
        painter.fillPath(fill, iColor1);
    }
    // DrawStripes takes one off the height again, so the stripes end level with the fill.
    if (iAnimate) DrawStripes(painter, QRectF(1, 1, w, h + 1));
}

void LBProgressBar::DrawStripes(QPainter& painter, const QRectF& r) {
    if (r.width() <= 0 || r.height() <= 0) return;
    const double height = r.height() - 1;
    QPainterPath stripes;
    // Stripes are 8 wide, start 16 apart and lean 8 to the left on their way down. The count runs
    // well past the right edge, and the clip cuts off the excess.
    for (int k = 0; k <= r.width() / 16 + 16; ++k) {
        const double o = progressOffset + 16.0 * k;
        QPolygonF p;
        p << QPointF(o, 1) << QPointF(o + 8, 1) << QPointF(o, 1 + height) << QPointF(o - 8, 1 + height)
          << QPointF(o, 1);
        stripes.addPolygon(p);
    }
    QPainterPath clip;
    clip.addRoundedRect(QRectF(r.x(), r.y(), r.width(), r.height() - 1), iRadius, iRadius);
    painter.save();
    painter.setClipPath(clip);
    // The gradient runs at 90 degrees: from the bottom edge up.
    QLinearGradient gradient(0, r.bottom(), 0, r.top());
    gradient.setColorAt(0, iColorB1);
    gradient.setColorAt(1, iColorB2);
    painter.fillPath(stripes, gradient);
    painter.restore();
}
