// Who gives a favourites button the menu of its right click (the browser window's controller):
// the menu whose items tagged 1 and 2 add the pane's folder and arrange the favourites.
#pragma once

class NFavorButton;
class QMenu;

class NFavorMenuDelegate {
public:
    virtual ~NFavorMenuDelegate() = default;
    virtual QMenu* FavorMenuFor(NFavorButton* button) = 0;
};
