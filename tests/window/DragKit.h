// Drags as the user makes them: the mouse pressed on a pane's rows and moved, so the pane starts
// its own drag and writes its own data; the drag loop is replaced (the offscreen platform's
// QDrag::exec returns at once) by one that delivers the enter, move and drop events, with the
// keys held, to the widget under the release point, where the real drop code runs.
#pragma once

#include "panes/NDragSeam.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace windowtest {

class DragLoop {
public:
    DragLoop() {
        NDragSeam::SetLoop([this](QDrag* drag, Qt::DropActions actions, Qt::DropAction) {
            ++iDrags;
            return Deliver(drag->mimeData(), actions);
        });
    }
    ~DragLoop() { NDragSeam::SetLoop(nullptr); }

    // Where the next drag is released (a point of the widget) and the keys held then.
    void ReleaseAt(QWidget* widget, QPoint at, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        iWidget = widget;
        iAt = at;
        iKeys = keys;
    }

    // The events of a drag of this data from elsewhere, up to the drop; the drop's action, or
    // IgnoreAction when a target refused it on the way.
    Qt::DropAction Deliver(const QMimeData* data, Qt::DropActions actions) {
        iEntered = false;
        if (!iWidget) return Qt::IgnoreAction;
        QWidget* top = iWidget->window();
        const QPoint global = iWidget->mapToGlobal(iAt);
        QWidget* under = top->childAt(top->mapFromGlobal(global));
        if (!under) under = top;
        const QPointF local = under->mapFromGlobal(global);
        QDragEnterEvent enter(local.toPoint(), actions, data, Qt::LeftButton, iKeys);
        QApplication::sendEvent(under, &enter);
        if (!enter.isAccepted()) return Qt::IgnoreAction;
        iEntered = true;
        QDragMoveEvent move(local.toPoint(), actions, data, Qt::LeftButton, iKeys);
        QApplication::sendEvent(under, &move);
        if (!move.isAccepted()) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(under, &leave);
            return Qt::IgnoreAction;
        }
        QDropEvent drop(local, actions, data, Qt::NoButton, iKeys);
        QApplication::sendEvent(under, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }

    // The mouse pressed at `from` in the view's viewport and moved far enough to start a drag.
    static void PressAndMove(QWidget* viewport, QPoint from) {
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 3; ++step) {
            const QPoint to = from + QPoint(0, step * QApplication::startDragDistance());
            QMouseEvent moved(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(viewport, &moved);
        }
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, from);
    }

    int iDrags = 0;
    bool iEntered = false;

private:
    QPointer<QWidget> iWidget;
    QPoint iAt;
    Qt::KeyboardModifiers iKeys;
};

} // namespace windowtest
