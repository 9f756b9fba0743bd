#include "transfers/window/NClockRange.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

NClockRange::NClockRange(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(120, 120);
}

void NClockRange::setIStart(const QDateTime& start) {
    iStart_ = start;
    update();
}

void NClockRange::setILength(double seconds) {
    iLength_ = seconds;
    update();
}

void NClockRange::setIColor(const QColor& color) {
    iColor_ = color;
    update();
}

void NClockRange::setDateValue(const QDateTime& date) {
    iDate = date;
    update();
}

int NClockRange::GetAngle(const QDateTime& date) {
    const QTime time = date.time();
    return 90 - (time.hour() % 12) * 30 - time.minute() / 2;
}

void NClockRange::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double radius = side / 2.0 - 4;

    // The dial and the time it shows.
    const QPalette& colours = palette();
    painter.setPen(QPen(colours.color(QPalette::Mid), 1));
    painter.setBrush(colours.color(QPalette::Base));
    painter.drawEllipse(centre, radius, radius);
    painter.setPen(QPen(colours.color(QPalette::Text), 1.5));
    for (int hour = 0; hour < 12; ++hour) {
        const double a = qDegreesToRadians(90.0 - hour * 30.0);
        const QPointF outer(centre.x() + std::cos(a) * radius * 0.92,
                            centre.y() - std::sin(a) * radius * 0.92);
        const QPointF inner(centre.x() + std::cos(a) * radius * 0.80,
                            centre.y() - std::sin(a) * radius * 0.80);
        painter.drawLine(inner, outer);
    }
    if (iDate.isValid()) {
        const QTime time = iDate.time();
        const double hourAngle = qDegreesToRadians(90.0 - ((time.hour() % 12) * 30.0 + time.minute() / 2.0));
        const double minuteAngle = qDegreesToRadians(90.0 - time.minute() * 6.0);
        painter.setPen(QPen(colours.color(QPalette::Text), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre, QPointF(centre.x() + std::cos(hourAngle) * radius * 0.5,
                                         centre.y() - std::sin(hourAngle) * radius * 0.5));
        painter.setPen(QPen(colours.color(QPalette::Text), 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre, QPointF(centre.x() + std::cos(minuteAngle) * radius * 0.75,
                                         centre.y() - std::sin(minuteAngle) * radius * 0.75));
    }

    // The window over the dial.
    if (!iStart_.isValid() || !isEnabled()) return;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(iColor_, 4, Qt::SolidLine, Qt::FlatCap));
    const auto arc = [&](double r, const QDateTime& from, const QDateTime& to) {
        const int start = GetAngle(from);
        int end = GetAngle(to);
        int span = end - start; // clockwise: decreasing angles
        while (span > 0)
            span -= 360;
        if (span == 0 && from.secsTo(to) != 0) span = -360;
        const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        painter.drawArc(box, start * 16, span * 16);
    };
    const double r1 = side * 0.25 + 2;
    if (iLength_ <= 43200) {
        arc(r1, iStart_, iStart_.addSecs(static_cast<qint64>(iLength_)));
    } else {
        painter.drawEllipse(centre, r1, r1);
        arc(side / 5.0 + 3, iStart_.addSecs(-43200), iStart_.addSecs(static_cast<qint64>(iLength_)));
    }
}
