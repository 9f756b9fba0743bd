// A pill button: blue while pressed or on in the active window, grey elsewhere; its look follows
// the appearance.
#pragma once

#include "common/widgets/NButtonNamed.h"

class NButtonNew : public NButtonNamed {
    Q_OBJECT
public:
    explicit NButtonNew(QWidget* parent = nullptr);

    void ResetState();
    bool IsOn() const { return isDown() || isChecked(); }
    // The fill and stroke for the current state (invalid colour: none).
    QPair<QColor, QColor> Colors() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
