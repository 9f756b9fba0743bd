// A view that paints its background: a solid colour, a vertical gradient, or a frame of a colour
// around an optional inside colour. Bars and panels use it as their background. A gradient
// excludes a plain colour and a frame: setting one removes the others (see the setters). The
// setters do not redraw; the owner asks for that.
#pragma once

#include <QColor>
#include <QGradientStops>
#include <QWidget>

class NColorView : public QWidget {
    Q_OBJECT
public:
    explicit NColorView(QWidget* parent = nullptr);

    // Frame width in pixels; above 0 also removes the gradient.
    int iOutline() const { return iOutline_; }
    void setIOutline(int width);
    // A valid colour also removes the gradient.
    QColor iColor() const { return iColor_; }
    void setIColor(const QColor& color);
    // The colour inside a frame (invalid: none, what lies behind shows through).
    QColor iInsideOutline() const { return iInsideOutline_; }
    void setIInsideOutline(const QColor& color) { iInsideOutline_ = color; }
    // First stop at the top, last at the bottom; a gradient removes the colour and the frame.
    QGradientStops iGradient() const { return iGradient_; }
    void setIGradient(const QGradientStops& gradient);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The vertical gradient over the rectangle.
    QBrush GradientBrush(const QRectF& rect) const;

    int iOutline_ = 0;
    QColor iColor_;
    QColor iInsideOutline_;
    QGradientStops iGradient_;
};
