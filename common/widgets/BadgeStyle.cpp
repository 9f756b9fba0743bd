/*
 * Builds badge styles: the two presets pass fixed arguments to the general factory, which fills in
 * a new object.
 */
#include "common/widgets/BadgeStyle.h"

std::shared_ptr<BadgeStyle> BadgeStyle::defaultStyle() {
    // The frame colour may stay invalid because the frame flag is off.
    return freeStyleWithTextColor(Qt::white, Qt::red, QColor(), false, false, false, 0);
}

std::shared_ptr<BadgeStyle> BadgeStyle::oldStyle() {
    return freeStyleWithTextColor(Qt::white, Qt::red, Qt::white, true, true, true, 0);
}

std::shared_ptr<BadgeStyle> BadgeStyle::freeStyleWithTextColor(const QColor& text, const QColor& inset,
                                                               const QColor& frameColor, bool frame,
                                                               bool shadow, bool shining, uint64_t fontType) {
    // Each call makes its own object, so changing one style reaches only the badges that hold that
    // same pointer.
    auto style = std::make_shared<BadgeStyle>();
    style->badgeTextColor = text;
    style->badgeInsetColor = inset;
    style->badgeFrameColor = frameColor;
    style->badgeFrame = frame;
    style->badgeShadow = shadow;
    style->badgeShining = shining;
    style->badgeFontType = fontType;
    return style;
}
