/*
 * Sizes and paints a small badge. The size comes from the scale factor and not from the text, so
 * the scale has to be set before autoBadgeSizeWithString runs. Painting layers glow, fill, shine,
 * frame and text over one shared outline, in that order, as the style's flags ask. The plain
 * setters only store their value; autoBadgeSizeWithString is what resizes and redraws.
 */
#include "common/widgets/CustomBadge.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// Four arcs of radius r, each r inside a corner of the box inset by a tenth of the height.
QPainterPath Outline(const QRectF& r, double roundness) {
    // The rectangle starts at 0, so its bottom is its height. At 25 high with roundness 0.4 the
    // margin is 2.5 and the box 20 high; the radius of 10 is half of that, which makes the ends
    // full half circles.
    const double m = r.bottom() * 0.1;
    const double radius = r.bottom() * roundness;
    const QRectF box(r.left() + m, r.top() + m, r.width() - 2 * m, r.height() - 2 * m);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

} // namespace

CustomBadge::CustomBadge(QWidget* parent) : QWidget(parent) {
    // With scale 0 this gives a widget 3 wide and 0 high.
    autoBadgeSizeWithString(QString());
}

CustomBadge::CustomBadge(const QString& text, double scale, std::shared_ptr<BadgeStyle> style,
                         QWidget* parent)
    : QWidget(parent) {
    setGeometry(0, 0, 25, 25);
    badgeText = text;
    badgeStyle = std::move(style);
    // Must come before the sizing call below, which reads it.
    badgeScaleFactor = scale;
    autoBadgeSizeWithString(text);
}

CustomBadge* CustomBadge::customBadgeWithString(const QString& text) {
    // The badge is made without a parent, so the caller must give it one or delete it.
    return new CustomBadge(text, 1.0, BadgeStyle::defaultStyle());
}

CustomBadge* CustomBadge::customBadgeWithString(const QString& text, double scale) {
    return new CustomBadge(text, scale, BadgeStyle::defaultStyle());
}

CustomBadge* CustomBadge::customBadgeWithString(const QString& text, std::shared_ptr<BadgeStyle> style) {
    return new CustomBadge(text, 1.0, std::move(style));
}

CustomBadge* CustomBadge::customBadgeWithString(const QString& text, double scale,
                                                std::shared_ptr<BadgeStyle> style) {
    return new CustomBadge(text, scale, std::move(style));
}

void CustomBadge::autoBadgeSizeWithString(const QString& text) {
    // Halves round up: scale 1.5 gives 40.5 and 37.5, so 41 by 38.
    const int w = int(std::lround(25 * badgeScaleFactor + 3));
    const int h = int(std::lround(25 * badgeScaleFactor));
    setGeometry(QRect(pos(), QSize(w, h)));
    // Fixes the size as well, so that a layout cannot stretch the badge.
    setFixedSize(w, h);
    badgeText = text;
    update();
}

QFont CustomBadge::fontForBadgeWithSize(double size) const {
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(size);
    const bool light = badgeStyle && badgeStyle->badgeFontType != 0;
    font.setWeight(light ? QFont::Light : QFont::Bold);
    return font;
}

double CustomBadge::FrameLineWidth() const {
    // The width jumps from 1 to just over 1.25 as the scale passes 1; at scale 2 it is 1.5.
    return badgeScaleFactor > 1 ? 1 + 0.25 * badgeScaleFactor : 1.0;
}

void CustomBadge::paintEvent(QPaintEvent*) {
    if (badgeText.isEmpty() || !badgeStyle) return;
    const BadgeStyle& style = *badgeStyle;
    const QRectF r = rect();
    const QPainterPath outline = Outline(r, badgeCornerRoundness);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    p.save();
    if (style.badgeShadow) {
        // The glow: the pill widened in white, softly.
        for (int i = 3; i >= 1; --i) {
            QPen glow(QColor(255, 255, 255, 60));
            glow.setWidthF(i * 1.0);
            p.strokePath(outline, glow);
        }
    }
    p.fillPath(outline, style.badgeInsetColor);
    p.restore();

    if (style.badgeShining) {
        p.save();
        // The shine fills the whole rectangle, so without the clip it would spill past the rounded
        // ends.
        p.setClipPath(outline);
        const double m = r.bottom() * 0.1;
        // Brightest at the top edge, fading out toward the bottom.
        QLinearGradient shine(0, 0, 0, r.bottom() - m);
        shine.setColorAt(0, QColor::fromRgbF(0.92f, 0.92f, 0.92f, 1.0f));
        shine.setColorAt(0.4, QColor::fromRgbF(0.82f, 0.82f, 0.82f, 0.4f));
        shine.setColorAt(1, QColor::fromRgbF(0.82f, 0.82f, 0.82f, 0.0f));
        p.fillRect(r, shine);
        p.restore();
    }
    if (style.badgeFrame) {
        QPen pen(style.badgeFrameColor);
        pen.setWidthF(FrameLineWidth());
        p.strokePath(outline, pen);
    }
    // The text stays at 9 points whatever the scale.
    p.setFont(fontForBadgeWithSize(9));
    p.setPen(style.badgeTextColor);
    p.drawText(r.adjusted(0.5, 0, 0.5, 0), Qt::AlignCenter, badgeText);
}
