// A grey pill. As a toggle (iToggle) it shows its on state; with iDisableOffState a click can
// switch it on but never off.
#pragma once

#include <QPushButton>

class NButtonNewDark : public QPushButton {
    Q_OBJECT
public:
    explicit NButtonNewDark(QWidget* parent = nullptr);

    bool iToggle = true;
    bool iDisableOffState = false;
    void setIToggle(bool on) {
        iToggle = on;
        update();
    }
    void setIDisableOffState(bool on) { iDisableOffState = on; }

    // On becomes off and off on.
    void Revert() { setChecked(!isChecked()); }
    // Whether the on look is drawn: pressed, or on when it is a toggle.
    bool DrawsOn() const { return isDown() || (iToggle && isChecked()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool RefusesOff() const { return iDisableOffState && isChecked(); }
};
