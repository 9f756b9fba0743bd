// Where a drag that starts in a pane runs: the system's drag loop (QDrag::exec), or a loop put
// in its place (tests on the offscreen platform, where exec returns at once without a drop).
// Everything else of a drag, the pane's data and the targets' drop code, is the same either way.
#pragma once

#include <Qt>
#include <functional>

class QDrag;

namespace NDragSeam {

using Loop = std::function<Qt::DropAction(QDrag* drag, Qt::DropActions actions, Qt::DropAction defaultAction)>;
// Null: the system's loop again.
void SetLoop(Loop loop);
Qt::DropAction Exec(QDrag* drag, Qt::DropActions actions, Qt::DropAction defaultAction);

} // namespace NDragSeam
