// The field editor of the site manager's lists: a frameless field over the row's title. Return
// or Enter keeps the typed name and Escape throws it away, the list taking the keyboard focus
// again either way (its cell's delegate sees to both).
#pragma once

#include <QLineEdit>

class NABTextView : public QLineEdit {
    Q_OBJECT
public:
    explicit NABTextView(QWidget* parent = nullptr);
};
