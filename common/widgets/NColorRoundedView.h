// A colour view drawn as a rectangle with corners of radius 5: filled with the gradient or the
// colour, or with a frame width above 0 only its outline in the colour.
#pragma once

#include "common/widgets/NColorView.h"

class NColorRoundedView : public NColorView {
    Q_OBJECT
public:
    static constexpr qreal kRadius = 5;

    explicit NColorRoundedView(QWidget* parent = nullptr) : NColorView(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};
