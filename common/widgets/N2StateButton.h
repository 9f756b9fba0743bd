// A button whose every click swaps its image and alternate image; it is on while the image that
// was shown first is not.
#pragma once

#include <QIcon>
#include <QPushButton>

class N2StateButton : public QPushButton {
    Q_OBJECT
public:
    explicit N2StateButton(QWidget* parent = nullptr);

    void SetImages(const QIcon& image, const QIcon& alternate);
    QIcon Image() const { return icon(); }
    QIcon AlternateImage() const { return iAlternate; }

    // Swaps the images; the state follows.
    void Revert();

protected:
    void nextCheckState() override;

private:
    QIcon iAlternate;
    qint64 iOffImage = 0; // the cache key of the image shown first; 0 before the first swap
};
