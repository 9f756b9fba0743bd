// The panes' drive button: a menu button by another name.
#pragma once

#include "common/widgets/NMenuButton.h"

class NSHButton : public NMenuButton {
    Q_OBJECT
public:
    explicit NSHButton(QWidget* parent = nullptr) : NMenuButton(parent) {}
};
