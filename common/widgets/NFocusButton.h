// A push button that never takes the keyboard focus.
#pragma once

#include <QPushButton>

class NFocusButton : public QPushButton {
    Q_OBJECT
public:
    explicit NFocusButton(QWidget* parent = nullptr) : QPushButton(parent) { setFocusPolicy(Qt::NoFocus); }
    explicit NFocusButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) {
        setFocusPolicy(Qt::NoFocus);
    }
};
