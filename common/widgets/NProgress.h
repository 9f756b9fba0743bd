// A gauge with a critical threshold: a plain bar with a colour swatch, or a row of LED columns
// with a scale, labels and a critical mark.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class NProgress : public QWidget {
    Q_OBJECT
public:
    explicit NProgress(QWidget* parent = nullptr);

    // Percent.
    void SetValue(float percent);
    void SetCritical(float percent);
    void SetBackground(float white) { iBackground = white; }
    void SetAutoColor(bool on) { iAutoColor = on; }
    void SetShowCritical(bool on) { iShowCritical = on; }
    // 0 none, 1 the critical scale, 3 or more a numbered scale with that many marks.
    void SetValueRulerType(int kind) { iValueRuler = kind; }
    void SetRulerValueMin(float min, float step) {
        iMinRulerVal = min;
        iStepRulerVal = step;
    }
    void SetLabelMin(const QString& min, const QString& max, const QString& critical) {
        iMinLabel = min;
        iMaxLabel = max;
        iCriticalLabel = critical;
    }
    // LED style: loads the images "LIg", "LIy" and "LIs" (or draws its own when missing).
    void SetLIStyle(bool on);

    float Value() const { return iValue; }
    float Critical() const { return iCritical; }
    bool LIStyle() const { return iLIStyle; }
    // The colour of the plain bar's filled part for the current value.
    QColor FillColor() const;
    // The LED image the filled part uses for the current value.
    const QImage& FilledLed() const;

    QSize sizeHint() const override { return QSize(200, iLIStyle ? 40 : 16); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawCriticalScale(class QPainter& p);
    void DrawNumberedScale(class QPainter& p);

    float iValue = 0, iCritical = 0;
    double iHue = 0, iSaturation = 0, iBrightness = 0, iAlpha = 1;
    bool iAutoColor = false, iLIStyle = false, iShowCritical = false;
    int iValueRuler = 1;
    float iBackground = 0.8f;
    float iMinRulerVal = 0, iStepRulerVal = 0;
    float iValues[2] = {0, 0};
    QImage iLIg, iLIr, iLIs;
    QString iMinLabel, iCriticalLabel, iMaxLabel;
};
