// The text area of a password field with one button inside on the right (26 pixels kept free).
#pragma once

#include <QRect>

class NSecureTextCell {
public:
    static QRect RectWithoutButtons(const QRect& frame);
};
