// A button inside a text field (iTextField, optional) that pops its delegate's menu under the
// whole field: the menu is at least as wide as the field and begins at the field's left edge,
// 10 pixels below the button's lower left corner. Without a field the menu opens at the button's
// own left edge with its natural width. A click for which the delegate has no menu is an
// ordinary click; Control-click is a right click.
#pragma once

#include "common/widgets/NMenuButton.h"

#include <QLineEdit>
#include <QPointer>

class NButtonInCombo : public NMenuButton {
    Q_OBJECT
public:
    explicit NButtonInCombo(QWidget* parent = nullptr);

    QLineEdit* iTextField() const { return iTextField_; }
    void setITextField(QLineEdit* field) { iTextField_ = field; }

    // Where the menu opens (in the button's parent) and its least width (0: its own).
    QPoint MenuLocation(int* minimumWidth = nullptr) const;

protected:
    void ShowMenu(QMenu* menu) override;

private:
    QPointer<QLineEdit> iTextField_;
};
