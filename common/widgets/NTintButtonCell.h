// The image part of a tinting button: the alternate image is the image tinted blue, and any tint
// can be asked for.
#pragma once

#include <QColor>
#include <QImage>

class NTintButtonCell {
public:
    NTintButtonCell() = default;
    // Sets the image; the alternate image becomes it tinted (0, 0.4, 1.0).
    explicit NTintButtonCell(const QImage& image);

    QImage image;
    QImage alternateImage;

    // A copy of the image with every visible pixel in the colour; the plain copy without a
    // colour or for an empty image.
    QImage imageTintedWithColor(const QColor& color) const;
};
