// Whoever builds the menu a menu button pops up at the moment of the click.
#pragma once

class NMenuButton;
class QMenu;

class NButtonMenuDelegate {
public:
    // The menu to show under the button, or null for an ordinary click. The button takes the
    // menu and deletes it once it has closed.
    virtual QMenu* GetButtonMenuFor(NMenuButton* button) = 0;

    virtual ~NButtonMenuDelegate() = default;
};
