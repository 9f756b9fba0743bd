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

// The button's title and image as the style draws them, without a bevel.
inline void Label(QPushButton* button, QPainter& p) {
    QStyleOptionButton option;
    option.initFrom(button);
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
