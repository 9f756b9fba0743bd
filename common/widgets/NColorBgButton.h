// A site's button in the toolbar: the site's protocol image centred on a blue-grey version of the
// standard button look, or the image alone in the "retina" toolbar style.
#pragma once

#include <QToolButton>

class NColorBgButton : public QToolButton {
    Q_OBJECT
public:
    explicit NColorBgButton(QWidget* parent = nullptr);

    bool iRetina = false;
    QString itemIdentifier;
    QString label;
    void setIRetina(bool on) {
        iRetina = on;
        update();
    }
    void setItemIdentifier(const QString& id) { itemIdentifier = id; }
    void setLabel(const QString& text) { label = text; }

    // The standard look turned grey and tinted blue: red and green at 0.8 of the grey level,
    // blue the sum of the three.
    static QImage Tinted(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;
};
