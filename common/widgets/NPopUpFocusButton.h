// A pop-up button that never takes the keyboard focus.
#pragma once

#include <QComboBox>

class NPopUpFocusButton : public QComboBox {
    Q_OBJECT
public:
    explicit NPopUpFocusButton(QWidget* parent = nullptr) : QComboBox(parent) { setFocusPolicy(Qt::NoFocus); }
};
