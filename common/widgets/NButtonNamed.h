// A button that remembers the name of its image, so the image can be swapped for a themed one.
#pragma once

#include <QPushButton>

class NButtonNamed : public QPushButton {
    Q_OBJECT
public:
    explicit NButtonNamed(QWidget* parent = nullptr) : QPushButton(parent) {}

    QString iImageName() const { return property("iImageName").toString(); }
    void setIImageName(const QString& name) { setProperty("iImageName", name); }
};
