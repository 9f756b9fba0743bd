// Drawing shared by the pill buttons: the rounded background and the button's own label.
#pragma once

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace PillDrawing {

inline QColor White(double level, double alpha = 1.0) {
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

inline void Pill(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& stroke) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (fill.isValid()) p.fillPath(path, fill);
    if (stroke.isValid()) {
        QPen pen(stroke);
        pen.setWidthF(1);
        p.strokePath(path, pen);
    }
    p.restore();
}

// The button's title and image as the style draws them, without a bevel; on a pill the title
// takes whichever of black and white stands out against its fill.
inline void Label(QPushButton* button, QPainter& p, const QColor& fill = QColor()) {
    QStyleOptionButton option;
    option.initFrom(button);
    if (fill.isValid() && fill.alpha() > 128)
        option.palette.setColor(QPalette::ButtonText,
                                fill.lightnessF() > 0.55 ? QColor(20, 20, 20) : QColor(Qt::white));
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    option.features = QStyleOptionButton::Flat;
    if (button->isDown()) option.state |= QStyle::State_Sunken;
    if (button->isChecked()) option.state |= QStyle::State_On;
    button->style()->drawControl(QStyle::CE_PushButtonLabel, &option, &p, button);
}

// The icon's On image, centred, one pixel up.
inline void AlternateImage(QAbstractButton* button, QPainter& p) {
    const QPixmap pixmap = button->icon().pixmap(button->iconSize(), QIcon::Normal, QIcon::On);
    const QPointF at((button->width() - pixmap.deviceIndependentSize().width()) / 2,
                     (button->height() - pixmap.deviceIndependentSize().height()) / 2 - 1);
    p.drawPixmap(at, pixmap);
}

} // namespace PillDrawing
