// A button that pops a menu its delegate builds at the moment of the click, just under the
// button's left edge; without a menu the click is an ordinary one. A click with Control held is
// a right click, which subclasses give a meaning. It never takes the keyboard focus.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QPushButton>

class NButtonMenuDelegate;
class QMenu;

class NMenuButton : public QPushButton {
    Q_OBJECT
public:
    explicit NMenuButton(QWidget* parent = nullptr);

    // Not owned.
    void SetDelegate(NButtonMenuDelegate* delegate) { iDelegate = delegate; }
    NButtonMenuDelegate* Delegate() const { return iDelegate; }

    // The menu shown now, or null.
    QMenu* OpenMenu() const { return iOpenMenu; }
    // Where the menu opens, in global coordinates.
    QPoint MenuPosition() const;

Q_SIGNALS:
    void rightClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // The right click (or Control-click); tells rightClicked.
    virtual void rightMouseDown(QMouseEvent* event);
    // Pops the delegate's menu up; under the button's left edge unless a subclass places it.
    virtual void ShowMenu(QMenu* menu);

private:
    NButtonMenuDelegate* iDelegate = nullptr;
    QPointer<QMenu> iOpenMenu;
};
