// A flat gradient bar for a fraction 0..1, drawn to whole device pixels; it never animates.
#pragma once

#include <QLinearGradient>
#include <QWidget>

class StretchableProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit StretchableProgressIndicator(QWidget* parent = nullptr);

    double doubleValue() const { return iValue; }
    double maxValue() const { return 1.0; }
    // Redraws from just left of the shorter of the old and new fills to the right end.
    void setDoubleValue(double value);
    void startAnimation(QObject*) {}
    void stopAnimation(QObject*) {}

    // The filled width in device-independent pixels, rounded to whole device pixels.
    double FillWidth() const;

    QSize sizeHint() const override { return QSize(160, 12); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double iValue = 0;
};
