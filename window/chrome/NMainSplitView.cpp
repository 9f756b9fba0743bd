/*
 * Supplies a one-pixel divider that paints itself in three zones, so that it blends with the
 * strips at the top and bottom of both sides. QSplitter calls createHandle whenever it needs a
 * handle.
 */
#include "window/chrome/NMainSplitView.h"

#include "common/util/NAppHelpUi.h"

#include <QPainter>
#include <QSplitterHandle>

namespace {

class DividerHandle : public QSplitterHandle {
public:
    DividerHandle(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QSplitterHandle::paintEvent(event);
        QPainter p(this);
        const bool dark = NAppHelpUi::DarkModeQuick();
        // The whole height is filled first; the top 24 and bottom 22 pixels are then painted over
        // it.
        p.fillRect(rect(), dark ? QColor(40, 40, 42) : palette().color(QPalette::Mid).lighter(130));
        // The band beside the tab strips, and the window's colour beside the status strips.
        p.fillRect(QRect(0, 0, width(), 24),
                   dark ? QColor::fromRgbF(0.133f, 0.137f, 0.141f) : QColor::fromRgbF(0.8f, 0.8f, 0.8f));
        p.fillRect(QRect(0, height() - 22, width(), 22), palette().color(QPalette::Window));
    }
};

} // namespace

NMainSplitView::NMainSplitView(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setObjectName(QStringLiteral("MainSplitView"));
    setHandleWidth(1);
    setChildrenCollapsible(true);
}

QSplitterHandle* NMainSplitView::createHandle() {
    // The splitter becomes the handle's parent and so owns it.
    return new DividerHandle(orientation(), this);
}
