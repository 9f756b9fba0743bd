// The progress bar of the panes' status lines and of the status item's panel: a dark-grey track,
// its value set as a fraction of the whole and shown as a percentage (0 to 100).
#pragma once

#include "common/widgets/LBProgressBar.h"

class NMainProgress : public LBProgressBar {
    Q_OBJECT
public:
    explicit NMainProgress(QWidget* parent = nullptr);

    // The value as a fraction 0 to 1.
    void setDoubleValue(double fraction) { SetValue(fraction); }
    void SetValue(double fraction);
    double Fraction() const { return doubleValue() / 100.0; }
};
