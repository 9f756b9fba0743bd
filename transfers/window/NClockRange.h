// The clock dial of the schedule sheet: it shows the time of day and draws the daily transfer
// window over the dial as an arc in the window's colour (green while open, red while closed);
// a window longer than twelve hours is a full circle with an inner arc for the rest. It only
// shows: clicks and keys do nothing.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QWidget>

class NClockRange : public QWidget {
    Q_OBJECT
public:
    explicit NClockRange(QWidget* parent = nullptr);

    QDateTime iStart() const { return iStart_; }
    void setIStart(const QDateTime& start);
    double iLength() const { return iLength_; }
    void setILength(double seconds);
    QColor iColor() const { return iColor_; }
    void setIColor(const QColor& color);
    QDateTime dateValue() const { return iDate; }
    void setDateValue(const QDateTime& date);

    // The angle in degrees of a time of day on a twelve-hour dial (90 at twelve o'clock,
    // clockwise decreasing).
    static int GetAngle(const QDateTime& date);

    QSize sizeHint() const override { return QSize(140, 140); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void keyPressEvent(QKeyEvent*) override {}
    void keyReleaseEvent(QKeyEvent*) override {}

private:
    QDateTime iStart_;
    double iLength_ = 0;
    QColor iColor_ = Qt::black;
    QDateTime iDate;
};
