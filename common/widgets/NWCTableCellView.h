// A table cell view with an image, a text field and a second text field.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

class NWCTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit NWCTableCellView(QWidget* parent = nullptr);

    QLabel* imageView() const { return iImageView; }
    QLabel* textField() const { return iTextField; }
    QLabel* textField2() const { return iTextField2; }
    // Replaces the second field (the cell view takes it); null leaves none.
    void setTextField2(QLabel* field);

private:
    QHBoxLayout* iLayout;
    QLabel* iImageView;
    QLabel* iTextField;
    QLabel* iTextField2 = nullptr;
};
