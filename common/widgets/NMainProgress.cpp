#include "common/widgets/NMainProgress.h"

#include <algorithm>

NMainProgress::NMainProgress(QWidget* parent) : LBProgressBar(parent) {
    iBarColor = QColor(Qt::darkGray);
    // A switch each way installs the fill colour of a determinate bar.
    setIndeterminate(true);
    setIndeterminate(false);
    setMinValue(0);
    setMaxValue(100);
}

void NMainProgress::SetValue(double fraction) {
    LBProgressBar::setDoubleValue(std::clamp(fraction, 0.0, 1.0) * 100.0);
}
