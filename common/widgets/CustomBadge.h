// A small rounded label with a number or short text: a filled pill with an optional shine,
// frame and glow. Its size follows the scale factor alone (25 points high at scale 1).
#pragma once

#include "common/widgets/BadgeStyle.h"

#include <QFont>
#include <QString>
#include <QWidget>
#include <memory>

class CustomBadge : public QWidget {
    Q_OBJECT
public:
    // Empty, with no style and scale 0: invisible (0 high) until the owner sizes it.
    explicit CustomBadge(QWidget* parent = nullptr);
    CustomBadge(const QString& text, double scale, std::shared_ptr<BadgeStyle> style,
                QWidget* parent = nullptr);

    static CustomBadge* customBadgeWithString(const QString& text);
    static CustomBadge* customBadgeWithString(const QString& text, double scale);
    static CustomBadge* customBadgeWithString(const QString& text, std::shared_ptr<BadgeStyle> style);
    static CustomBadge* customBadgeWithString(const QString& text, double scale,
                                              std::shared_ptr<BadgeStyle> style);

    // Width 25 × scale + 3, height 25 × scale, origin kept; then the text, and a redraw.
    void autoBadgeSizeWithString(const QString& text);
    QFont fontForBadgeWithSize(double size) const;
    // The frame's line width: 1, or 1 + 0.25 × scale above scale 1.
    double FrameLineWidth() const;

    QString badgeText;
    double badgeCornerRoundness = 0.4;
    double badgeScaleFactor = 0;
    std::shared_ptr<BadgeStyle> badgeStyle;
    bool iSetup = false;
    QFont badgeFont;

    void setBadgeText(const QString& text) { badgeText = text; }
    void setBadgeCornerRoundness(double r) { badgeCornerRoundness = r; }
    void setBadgeScaleFactor(double s) { badgeScaleFactor = s; }
    void setBadgeStyle(std::shared_ptr<BadgeStyle> style) { badgeStyle = std::move(style); }
    void setISetup(bool on) { iSetup = on; }
    void setBadgeFont(const QFont& font) { badgeFont = font; }

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
