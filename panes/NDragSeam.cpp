/*
 * Each Exec looks at one shared loop, empty until SetLoop fills it; while it is empty, the drag
 * goes to QDrag::exec.
 */
#include "panes/NDragSeam.h"

#include <QDrag>

namespace NDragSeam {

namespace {
Loop& Current() {
    static Loop loop;
    return loop;
}
} // namespace

void SetLoop(Loop loop) {
    Current() = std::move(loop);
}

Qt::DropAction Exec(QDrag* drag, Qt::DropActions actions, Qt::DropAction defaultAction) {
    if (Current()) return Current()(drag, actions, defaultAction);
    return drag->exec(actions, defaultAction);
}

} // namespace NDragSeam
