// A thin progress bar of our own: a grey track, a coloured fill and, while indeterminate, moving
// diagonal stripes. It can switch to indeterminate after a delay (short operations never show the
// stripes) and be kept hidden by its owner while it would otherwise show.
//
// Owners choose iFat, iOutline and the colours before it is first shown, and switch it to
// indeterminate and back once before showing progress: only a switch installs the fill colour.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

class LBProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit LBProgressBar(QWidget* parent = nullptr, bool fat = false);

    double doubleValue() const { return iValue; }
    void setDoubleValue(double value);
    double minValue() const { return iMin; }
    double maxValue() const { return iMax; }
    void setMinValue(double value);
    void setMaxValue(double value);

    bool isIndeterminate() const { return iIndeterminate; }
    void setIndeterminate(bool flag);
    // sender null: the owner's own start or stop; any other sender only asks for a redraw when stopping.
    void startAnimation(QObject* sender);
    void stopAnimation(QObject* sender);
    bool isAnimating() const { return iAnimator.isActive(); }

    // Switches to indeterminate (with the stripes) after the delay unless removed first.
    void SetDelayedIndeterminate(double seconds);
    void RemoveDelayedIndeterminate();
    bool DelayPending() const { return iDelaySet; }

    // The visibility lock: false keeps the bar hidden whatever the owner's wish.
    void setICanBeVisible(bool flag);
    bool iCanBeVisible() const { return iCanBeVisible_; }
    bool ShouldBeVisible() const { return iShouldBeVisible; }
    // setHidden(true) stops the animation; setHidden(false) starts it again when indeterminate.
    void setVisible(bool visible) override;

    // The look; set before the bar is shown.
    double progressOffset = 0;
    int iRadius = 2;
    QColor iBarColor, iColorA1, iColorA2, iColorB1, iColorB2, iColorAnim1, iColorAnim2, iColorC;
    QColor iColor1, iColor2;
    bool iAnimate = false;
    bool iFat = false;
    bool iOutline = false;

    QSize sizeHint() const override { return QSize(160, 20); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void activateAnimation();
    void SetStatusIndeterminate();
    void DrawStripes(class QPainter& painter, const QRectF& rect);

    double iValue = 0, iMin = 0, iMax = 100;
    bool iIndeterminate = false;
    bool iStarted = false;
    bool iShouldBeVisible = true;
    bool iDelaySet = false;
    bool iCanBeVisible_ = true;
    QTimer iAnimator;
    QTimer iDelay;
};
