// The look of a badge, shared by several badges.
#pragma once

#include <QColor>
#include <cstdint>
#include <memory>

class BadgeStyle {
public:
    QColor badgeTextColor, badgeInsetColor, badgeFrameColor;
    bool badgeFrame = false;
    bool badgeShining = false;
    // 0: a bold face; any other value: a light one.
    uint64_t badgeFontType = 0;
    bool badgeShadow = false;

    // White text on red, nothing else.
    static std::shared_ptr<BadgeStyle> defaultStyle();
    // White text on red with a white frame, glow and shine.
    static std::shared_ptr<BadgeStyle> oldStyle();
    static std::shared_ptr<BadgeStyle> freeStyleWithTextColor(const QColor& text, const QColor& inset,
                                                              const QColor& frameColor, bool frame,
                                                              bool shadow, bool shining, uint64_t fontType);
};
