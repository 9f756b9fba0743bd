// The text area of a field that carries buttons inside it: with tag 1 one button on the right
// (26 pixels kept free), with any other tag one on the left and one on the right (20 and 26).
// NTextField applies it to drawing and editing through its text margins.
#pragma once

#include <QRect>

class NTextCell {
public:
    static QRect RectWithoutButtons(const QRect& frame, int tag);
};
