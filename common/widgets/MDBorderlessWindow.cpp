/*
 * Shows a frameless tool window that paints its own rounded background and follows the mouse while
 * the left button is held.
 */
#include "common/widgets/MDBorderlessWindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

MDBorderlessWindow::MDBorderlessWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    // Lets the corners outside the rounded frame show what lies behind the panel.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(0.85);
}

void MDBorderlessWindow::orderFront() {
    // Runs on every call, even when the panel is already visible; an unset callback is skipped.
    if (iWillOpen) iWillOpen();
    show();
    raise();
}

void MDBorderlessWindow::SetFloating(bool floating) {
    // Has to be read before the flag changes.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    // Changing a window's flags hides it.
    if (shown) show();
}

void MDBorderlessWindow::paintEvent(QPaintEvent*) {
    // The background is the palette's window colour in a rounded frame.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(frame, palette().color(QPalette::Window));
}

void MDBorderlessWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    iDragging = true;
    // Where the panel was grabbed: pressed at (130, 110) with its corner at (100, 100), the offset
    // is (30, 10), and moving to (150, 115) puts the corner at (120, 105).
    iDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void MDBorderlessWindow::mouseMoveEvent(QMouseEvent* event) {
    if (iDragging) move(event->globalPosition().toPoint() - iDragOffset);
    QWidget::mouseMoveEvent(event);
}

void MDBorderlessWindow::mouseReleaseEvent(QMouseEvent* event) {
    iDragging = false;
    QWidget::mouseReleaseEvent(event);
}
