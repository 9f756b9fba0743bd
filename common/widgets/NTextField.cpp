/*
 * Turns the cell's text rectangle into the line edit's margins, and the read-only state into a
 * text colour. TextRect is the one source of the geometry, and ApplyMargins runs again after a
 * change of cell, size or dynamic property. ApplyTextColour raises a property around its own
 * palette change, so that changeEvent can tell it from one made outside.
 */
#include "common/widgets/NTextField.h"

#include "common/widgets/NSecureTextCell.h"
#include "common/widgets/NTextCell.h"

#include <QEvent>

NTextField::NTextField(QWidget* parent, Cell cell) : QLineEdit(parent) {
    setCursor(Qt::ArrowCursor);
    SetCell(cell);
}

void NTextField::SetCell(Cell cell) {
    iCell_ = cell;
    if (cell == Cell::Secure) setEchoMode(QLineEdit::Password);
    ApplyMargins();
}

QRect NTextField::TextRect() const {
    switch (iCell_) {
    case Cell::Text:
        return NTextCell::RectWithoutButtons(rect(), property("tag").toInt());
    case Cell::Secure:
        return NSecureTextCell::RectWithoutButtons(rect());
    case Cell::Plain:
        break;
    }
    return rect();
}

void NTextField::setReadOnly(bool readOnly) {
    QLineEdit::setReadOnly(readOnly);
    ApplyTextColour();
}

void NTextField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    ApplyMargins();
}

void NTextField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !property("ownColour").toBool()) ApplyTextColour();
}

bool NTextField::event(QEvent* event) {
    // The layout of the buttons inside follows the field's tag.
    if (event->type() == QEvent::DynamicPropertyChange) ApplyMargins();
    return QLineEdit::event(event);
}

void NTextField::ApplyMargins() {
    const QRect text = TextRect();
    const QRect all = rect();
    // QRect::right() is the last column inside the rectangle, so the difference is the strip kept
    // free: in a field 100 wide with tag 1 the text ends at column 73 and the field at 99, a
    // margin of 26.
    setTextMargins(text.left() - all.left(), 0, all.right() - text.right(), 0);
}

void NTextField::ApplyTextColour() {
    // Our own palette change must not come back here as another change.
    setProperty("ownColour", true);
    QPalette pal = palette();
    pal.setColor(QPalette::Active, QPalette::Text,
                 isReadOnly() ? QColor(Qt::gray) : QPalette().color(QPalette::Active, QPalette::Text));
    pal.setColor(QPalette::Inactive, QPalette::Text,
                 isReadOnly() ? QColor(Qt::gray) : QPalette().color(QPalette::Inactive, QPalette::Text));
    setPalette(pal);
    setProperty("ownColour", false);
}
