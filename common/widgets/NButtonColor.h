// A pill filled with its colour while it has one (with the alternate image); plain without.
#pragma once

#include <QColor>
#include <QPushButton>

class NButtonColor : public QPushButton {
    Q_OBJECT
public:
    explicit NButtonColor(QWidget* parent = nullptr);

    QColor iColor;
    void setIColor(const QColor& color) {
        iColor = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
};
