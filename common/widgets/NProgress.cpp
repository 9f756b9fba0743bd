/*
 * Shows a percentage as a plain bar or as a run of LED columns with a scale beneath. The setters
 * keep each number twice: as given in iValues, for comparing value with threshold, and divided by
 * 100, for the drawing. SetLIStyle loads the LED images together with setting the flag that
 * paintEvent branches on, so the LED look finds them ready.
 */
#include "common/widgets/NProgress.h"

#include "common/util/NAppHelpUi.h"

#include <QPainter>
#include <cmath>

namespace {

// An LED column of our own for when the application has no image of that name.
QImage DrawnLed(const QColor& color) {
    QImage image(2, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Five dashes two pixels high start at rows 1, 4, 7, 10 and 13. The second pixel column stays
    // transparent, which separates neighbouring LEDs.
    for (int y = 1; y < 15; y += 3)
        p.fillRect(QRect(0, y, 1, 2), color);
    return image;
}

QImage Led(const QString& name, const QColor& fallback) {
    const QImage image = NAppHelpUi::LocalizedImage(name);
    return image.isNull() ? DrawnLed(fallback) : image;
}

QColor White(double level) {
    return QColor::fromRgbF(float(level), float(level), float(level), 1.0f);
}

} // namespace

NProgress::NProgress(QWidget* parent) : QWidget(parent) {
    float h, s, v, a;
    QColor(Qt::green).getHsvF(&h, &s, &v, &a);
    iHue = h;
    iSaturation = s;
    iBrightness = v;
    iAlpha = a;
}

void NProgress::SetValue(float percent) {
    iValues[0] = percent;
    iValue = percent / 100;
    update();
}

void NProgress::SetCritical(float percent) {
    iValues[1] = percent;
    iCritical = percent / 100;
}

void NProgress::SetLIStyle(bool on) {
    iLIStyle = on;
    if (on) {
        // Images already held are kept when the style is switched on again; switching it off
        // releases them.
        if (iLIg.isNull()) iLIg = Led(QStringLiteral("LIg"), QColor(40, 200, 60));
        if (iLIr.isNull()) iLIr = Led(QStringLiteral("LIy"), QColor(230, 70, 40));
        if (iLIs.isNull()) iLIs = Led(QStringLiteral("LIs"), QColor(150, 150, 150, 120));
    } else {
        iLIg = iLIr = iLIs = QImage();
    }
    // The size hint depends on the style, 40 high against 16, so the layout has to ask again.
    updateGeometry();
}

QColor NProgress::FillColor() const {
    // Reaching the threshold exactly already counts as critical, as it does in FilledLed, so both
    // looks change at the same value.
    if (iValues[0] >= iValues[1]) return QColor(Qt::red);
    // The colour darkens as the bar fills: 60 percent gives a brightness of 0.7 and 100 percent
    // gives 0.5.
    if (iAutoColor)
        return QColor::fromHsvF(float(iHue), float(iSaturation), std::clamp(1.0f - 0.5f * iValue, 0.0f, 1.0f),
                                float(iAlpha));
    return QColor(Qt::green);
}

const QImage& NProgress::FilledLed() const {
    return iValues[1] > iValues[0] ? iLIg : iLIr;
}

void NProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF b = rect();
    const double W = b.width(), H = b.height();
    if (!iLIStyle) {
        const QRectF inner = b.adjusted(1, 1, -1, -1);
        // The two fills meet at the cut: a widget 202 wide has 200 inside its border, so 25
        // percent fills 50.
        const double cut = inner.width() * iValue;
        p.fillRect(QRectF(inner.x(), inner.y(), cut, inner.height()), FillColor());
        p.fillRect(QRectF(inner.x() + cut, inner.y(), inner.width() - cut, inner.height()),
                   White(iBackground));
        p.setPen(QColor(Qt::darkGray));
        p.drawRect(b.adjusted(0, 0, -1, -1));
        return;
    }
    // The LEDs take the top 16 points; the scale is drawn below them.
    const double cut = W * iValue;
    const QImage& on = FilledLed();
    // Both loops split at the same truncated cut, so no column is left out or drawn as both kinds:
    // 150 wide at 25 percent lights columns 0 to 36.
    for (int x = 0; x < int(cut); ++x)
        p.drawImage(QPointF(x, 0), on);
    for (int x = int(cut); x < int(W); ++x)
        p.drawImage(QPointF(x, 0), iLIs);
    p.setPen(White(0.37));
    p.drawLine(QPointF(0, 0.5), QPointF(W, 0.5));
    p.drawLine(QPointF(0, 15.5), QPointF(W, 15.5));
    if (iValueRuler == 1)
        DrawCriticalScale(p);
    else if (iValueRuler >= 3)
        DrawNumberedScale(p);
    if (iShowCritical) {
        p.setPen(QColor(Qt::red));
        const double x = iCritical * W + b.x();
        p.drawLine(QPointF(x, 0), QPointF(x, H));
    }
}

void NProgress::DrawCriticalScale(QPainter& p) {
    const double W = width(), top = 16;
    p.setPen(White(0.37));
    // Three adjacent ticks run rightwards from x with dir 1 and leftwards with -1, which keeps
    // both end groups inside the widget.
    auto group = [&](double x, int dir) {
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(x + dir * i + 0.5, top), QPointF(x + dir * i + 0.5, top + 5));
    };
    group(0, 1);
    group(W - 1, -1);
    // At 0 this group would repeat the left one, and at 1 it would start beyond the right edge.
    if (iCritical > 0 && iCritical < 1) group(iCritical * W, 1);
    for (double x = 8; x < W + 2; x += 6)
        p.drawLine(QPointF(x + 0.5, top), QPointF(x + 0.5, top + 2));
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    const QRectF labels(0, top + 6, W, height() - top - 6);
    p.drawText(labels, Qt::AlignLeft | Qt::AlignTop, iMinLabel);
    p.drawText(labels, Qt::AlignRight | Qt::AlignTop, iMaxLabel);
    if (!iCriticalLabel.isEmpty()) {
        // The box is four times as wide as the text and centred on the threshold, leaving the
        // label room: 20 wide at position 100 gets a box from 60 to 140.
        const double w = p.fontMetrics().horizontalAdvance(iCriticalLabel) * 4;
        p.drawText(QRectF(iCritical * W - w / 2, labels.y(), w, labels.height()),
                   Qt::AlignHCenter | Qt::AlignTop, iCriticalLabel);
    }
}

void NProgress::DrawNumberedScale(QPainter& p) {
    const int n = iValueRuler;
    const double W = width();
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(White(0.37));
    const QRectF area(0, 18, W, height() - 18);
    p.drawText(area, Qt::AlignLeft | Qt::AlignTop, QString::number(int(iMinRulerVal)));
    p.drawText(area, Qt::AlignRight | Qt::AlignTop, QString::number(int(iStepRulerVal * float(n - 1))));
    // Without a positive step there are no values for the marks in between, so just the two end
    // labels are drawn.
    if (iStepRulerVal <= 0) return;
    for (int i = 1; i <= n - 2; ++i) {
        const QString text = QString::number(int(float(i) * iStepRulerVal));
        const double w = p.fontMetrics().horizontalAdvance(text) * 4;
        // The n marks divide the width into n - 1 equal parts, the end labels being the first and
        // last: with n = 5 and a width of 200, mark 1 is centred at 51.
        const double c = i * W / (n - 1) + 1;
        p.drawText(QRectF(c - w / 2, area.y(), w, area.height()), Qt::AlignHCenter | Qt::AlignTop, text);
    }
}
