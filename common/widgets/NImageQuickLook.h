// Image turns used by the toolbar's site buttons.
#pragma once

#include <QImage>

class NImageQuickLook {
public:
    // The image turned by the angle, on a canvas the size of the turned image's bounding box.
    static QImage imageRotatedByDegrees(const QImage& image, double degrees);
    // The image mirrored left to right.
    static QImage flipImageHorizontally(const QImage& image);
};
