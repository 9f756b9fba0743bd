// A toolbar pill: while on (checked and enabled) a coloured pill with the alternate image (the
// icon's On state); otherwise the plain image. Labels may be shown beside it.
#pragma once

#include "common/widgets/NButtonNamed.h"

#include <QColor>

class NButtonNewTool : public NButtonNamed {
    Q_OBJECT
public:
    explicit NButtonNewTool(QWidget* parent = nullptr);

    bool iLabelsOn = false;
    QColor iColor = QColor::fromRgbF(0.33f, 0.49f, 0.99f, 1.0f);
    void setILabelsOn(bool on) { iLabelsOn = on; }
    void setIColor(const QColor& color) {
        iColor = color;
        update();
    }
    bool IsOn() const { return isChecked() && isEnabled(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
