// A borderless, slightly translucent panel that the user moves by its background; it tells its
// owner just before it is shown (the status item's progress panel uses it).
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>

class MDBorderlessWindow : public QWidget {
    Q_OBJECT
public:
    explicit MDBorderlessWindow(QWidget* parent = nullptr);

    // Told just before the panel appears.
    void SetWillOpen(std::function<void()> willOpen) { iWillOpen = std::move(willOpen); }
    // Shows the panel in front (telling the owner first).
    void orderFront();
    // Closes at once: the panel has no close button of the window system's own.
    void performClose() { close(); }
    // Above other windows or not.
    void SetFloating(bool floating);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> iWillOpen;
    QPoint iDragOffset;
    bool iDragging = false;
};
