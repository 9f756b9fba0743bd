// A table cell view with a text field and the keyboard-shortcut recorder of its row.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

class NHKTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit NHKTableCellView(QWidget* parent = nullptr);

    QLabel* textField() const { return iTextField; }
    QWidget* hkField() const { return iHkField; }
    // Replaces the recorder (the cell view takes it); null leaves none.
    void setHkField(QWidget* field);

private:
    QHBoxLayout* iLayout;
    QLabel* iTextField;
    QWidget* iHkField = nullptr;
};
