#include "common/widgets/N2StateButton.h"

N2StateButton::N2StateButton(QWidget* parent) : QPushButton(parent) {
    setCheckable(true);
    setChecked(false);
}

void N2StateButton::SetImages(const QIcon& image, const QIcon& alternate) {
    setIcon(image);
    iAlternate = alternate;
}

void N2StateButton::Revert() {
    if (iOffImage == 0) iOffImage = icon().cacheKey();
    const QIcon shown = icon();
    setIcon(iAlternate);
    iAlternate = shown;
    setChecked(icon().cacheKey() != iOffImage);
}

// Runs before the click is sent, so the receiver sees the new state.
void N2StateButton::nextCheckState() {
    Revert();
}
