/*
 * Cuts fixed side strips off a field's rectangle to leave its text area; top and height pass
 * through unchanged.
 */
#include "common/widgets/NTextCell.h"

#include "common/widgets/NSecureTextCell.h"

QRect NTextCell::RectWithoutButtons(const QRect& f, int tag) {
    if (tag == 1) return QRect(f.x(), f.y(), f.width() - 26, f.height());
    return QRect(f.x() + 20, f.y(), f.width() - 46, f.height());
}

QRect NSecureTextCell::RectWithoutButtons(const QRect& f) {
    return QRect(f.x(), f.y(), f.width() - 26, f.height());
}
