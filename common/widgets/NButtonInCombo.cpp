/*
 * Places and opens the menu, giving the text field the focus first when there is one.
 */
#include "common/widgets/NButtonInCombo.h"

#include <QMenu>

NButtonInCombo::NButtonInCombo(QWidget* parent) : NMenuButton(parent) {}

QPoint NButtonInCombo::MenuLocation(int* minimumWidth) const {
    QPoint at(x(), y() + height() + 10);
    if (minimumWidth) *minimumWidth = 0;
    if (iTextField_) {
        const int fieldWidth = iTextField_->width();
        if (minimumWidth) *minimumWidth = fieldWidth + 10;
        // Comes to x + width - fieldWidth: a button 20 wide at 180 with a field of 200 gives 0.
        at.rx() -= (fieldWidth + 10) - width() - 10;
    }
    return at;
}

void NButtonInCombo::ShowMenu(QMenu* menu) {
    if (iTextField_) iTextField_->setFocus(Qt::MouseFocusReason);
    int minimumWidth = 0;
    const QPoint at = MenuLocation(&minimumWidth);
    if (minimumWidth > 0) menu->setMinimumWidth(minimumWidth);
    // The location is in the parent's coordinates; without a parent, the button's position is
    // taken off to make it local.
    menu->popup(parentWidget() ? parentWidget()->mapToGlobal(at) : mapToGlobal(at - pos()));
}
