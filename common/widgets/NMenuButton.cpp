/*
 * Turns a mouse press into a right click, a menu from the delegate or an ordinary button press,
 * tested in that order. The menu's hiding, not the mouse release, ends the pressed look.
 */
#include "common/widgets/NMenuButton.h"

#include "common/widgets/NButtonMenuDelegate.h"

#include <QMenu>
#include <QMouseEvent>

NMenuButton::NMenuButton(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::NoFocus);
}

QPoint NMenuButton::MenuPosition() const {
    return mapToGlobal(QPoint(1, height() + 4));
}

void NMenuButton::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled()) {
        QPushButton::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier))) {
        rightMouseDown(event);
        return;
    }
    QMenu* menu =
        iDelegate && event->button() == Qt::LeftButton ? iDelegate->GetButtonMenuFor(this) : nullptr;
    if (!menu) {
        QPushButton::mousePressEvent(event);
        return;
    }
    // The button stays pressed exactly while its menu is open, and lets the menu go after.
    iOpenMenu = menu;
    setDown(true);
    // Connected before ShowMenu so that no hide is missed. The menu is still emitting its signal
    // when this runs, so its deletion is deferred.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        setDown(false);
        // Another menu may have been opened since; its pointer must stay.
        if (iOpenMenu == menu) iOpenMenu = nullptr;
        menu->deleteLater();
    });
    ShowMenu(menu);
    event->accept();
}

void NMenuButton::ShowMenu(QMenu* menu) {
    menu->popup(MenuPosition());
}

void NMenuButton::rightMouseDown(QMouseEvent* event) {
    event->accept();
    Q_EMIT rightClicked();
}
