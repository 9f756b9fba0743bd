// The window controller's split view, one- and two-side mode, the window's minimum size and the
// three drawers.
#include "panes/PaneSeam.h"
#include "platform/UserDefaults.h"
#include "window/chrome/NBrowserTab.h"
#include "window/chrome/NMainSplitView.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QTimer>

namespace {

// Read from the defaults on each call, so a changed setting takes effect at the next toggle of a
// side or drawer.
bool AdjustWindow() {
    return UserDefaults::Standard().Integer(QStringLiteral("adjustWindow")) != 0;
}

} // namespace

bool WndController::FullScreen() const {
    return isFullScreen();
}

// The value also guards ChangeTwoOneBrowser against a second call while a change runs, so a path
// that sets it true must set it back to false; otherwise the toggle stays dead and the sides keep
// the 10 point minimum.
void WndController::setISplitAnimate(bool value) {
    iSplitAnimate_ = value;
    // The divider may come within 10 points of either end while a change runs, else 210.
    const int minimum = value ? 10 : 210;
    iRightView->setMinimumWidth(minimum);
    iLeftView->setMinimumWidth(minimum);
}

// The divider's position is the size of the splitter's first entry, which CollapsedSide and
// splitViewDidResizeSubviews count as iRightView's; iLeftView has the second. Position 0 therefore
// hides iRightView.
int WndController::DividerPosition() const {
    const QList<int> sizes = iSplitView->sizes();
    return sizes.isEmpty() ? 0 : sizes[0];
}

void WndController::SetDividerPosition(int position) {
    int total = iSplitView->width() - iSplitView->handleWidth();
    // Without a width yet, the sum of the two current sizes stands in for the room; if that is 0
    // too, the position is clamped to 0.
    if (total <= 0) {
        const QList<int> sizes = iSplitView->sizes();
        total = sizes.size() == 2 ? sizes[0] + sizes[1] : 0;
    }
    // With a splitter 1006 wide and a handle of 6 the room is 1000: position 1200 becomes 1000 and
    // the sizes {1000, 0}, which collapses iLeftView.
    position = std::max(0, std::min(position, total));
    iSplitView->setSizes({position, std::max(0, total - position)});
    // QSplitter sends no splitterMoved signal for setSizes, so the bookkeeping of collapsed sides,
    // minimum size and menus is called by hand.
    splitViewDidResizeSubviews();
}

// A side counts as collapsed when it is hidden explicitly or has size 0. The first entry is tested
// first, so two zero sizes answer kRightCollapsed.
int WndController::CollapsedSide() const {
    const QList<int> sizes = iSplitView->sizes();
    if (iRightView->isHidden() || (sizes.size() == 2 && sizes[0] == 0)) return kRightCollapsed;
    if (iLeftView->isHidden() || (sizes.size() == 2 && sizes[1] == 0)) return kLeftCollapsed;
    return kNoneCollapsed;
}

void WndController::SetContentMinSize(int width, int height) {
    centralWidget()->setMinimumSize(width, height);
}

// Only the two drawers beside the split view add width; the transfer drawer adds height, which
// ToggleDrawer handles. With a preview 200 wide and open, base 600 gives 800.
int WndController::MinWndSizeFor(int base) const {
    int size = base;
    if (iWndDrawerState_ & kPreviewDrawer) size += iPVWidth;
    if (iWndDrawerState_ & kSidebarDrawer) size += iABWidth;
    return size;
}

// Toggles between one and two sides. From two sides it collapses iRightView and narrows the
// window; from one side it reopens the missing one, making room in the window before the divider
// moves. Each branch ends the running state itself.
void WndController::ChangeTwoOneBrowser() {
    if (iSplitAnimate_) return;
    setISplitAnimate(true);
    // A remembered width under 180 is too narrow to reopen a side with, so 350 replaces it. This
    // also covers the 0 that SetSplitFromPrefs may leave.
    if (iLastSplitViewLeftWidth_ < 180) iLastSplitViewLeftWidth_ = 350;
    const int collapsed = CollapsedSide();
    if (collapsed == kNoneCollapsed) {
        // Saved before the divider goes to 0: AdjustWindowDown takes this width off the window and
        // the next toggle reopens the side with it. With adjustWindow on and no drawers, a divider
        // at 400 in a window 1000 wide leaves 600, and AdjustWindowUp later makes it 1000 again.
        iLastSplitViewLeftWidth_ = float(DividerPosition());
        // The left pane is the one that stays in view, so it gets the keyboard focus before the
        // other side disappears.
        if (QWidget* outline = PaneSeam::Outline(iDocument ? iDocument->LeftBrowser() : nullptr))
            outline->setFocus(Qt::OtherFocusReason);
        SetDividerPosition(0);
        AdjustWindowDown();
        setISplitAnimate(false);
    } else if (collapsed == kLeftCollapsed) {
        iLastSplitViewLeftWidth_ = 350;
        if (width() < 740) resize(740, height());
        SetDividerPosition(int(iLastSplitViewLeftWidth_));
        setISplitAnimate(false);
    } else {
        // The window grows only if fewer than 750 points remain to the right of the split view's
        // left edge; otherwise the side reopens inside the present width.
        if (iSplitView->x() + 750 > width()) AdjustWindowUp();
        SetDividerPosition(int(iLastSplitViewLeftWidth_));
        setISplitAnimate(false);
        CorrectViewControls();
    }
    ScheduleMenuValidation();
}

void WndController::AdjustWindowUp() {
    const int base = MinWndSizeFor(600);
    if (AdjustWindow() && !FullScreen())
        resize(std::max(base, width() + int(iLastSplitViewLeftWidth_)), height());
    // The minimum is raised even when the preference or full screen rules out the resize above.
    SetContentMinSize(base, 220);
}

void WndController::AdjustWindowDown() {
    setISplitAnimate(false);
    // The minimum is lowered to the one-side value before the resize, since the old two-side
    // minimum would stop the window from getting narrower.
    SetContentMinSize(MinWndSizeFor(470), 220);
    if (AdjustWindow() && !FullScreen())
        resize(std::max(minimumSizeHint().width(), width() - int(iLastSplitViewLeftWidth_)), height());
}

// Shows the given container alone for a while, or with one false puts the divider back. A null
// container drops the kept position, and -1 means that none is kept.
void WndController::TemporarySetOne(bool one, NBrowserTab* container) {
    if (!container) {
        iTempSplitViewWidth_ = -1;
        return;
    }
    const float before = float(DividerPosition());
    if (one) {
        SetDividerPosition(container == iLeftView ? 0 : iSplitView->width());
        // Moving the divider resets iTempSplitViewWidth_ through splitViewDidResizeSubviews, so
        // the old position is stored after the move. Stored before it, the position would be lost
        // and the restore would do nothing.
        iTempSplitViewWidth_ = before;
    } else if (iTempSplitViewWidth_ >= 0) {
        const float saved = iTempSplitViewWidth_;
        // The same reset clears the kept position here, so a second restore has no effect.
        SetDividerPosition(int(saved));
    }
}

void WndController::SwitchBrowserToRight(bool) {
    if (!iDocument) return;
    // With one side collapsed there is no visible pane to move the focus to.
    if (CollapsedSide() != kNoneCollapsed) return;
    QWidget* focus = focusWidget();
    int side = 0;
    // The focus must be the outline itself; a child such as an edit field matches neither side.
    // The test for a null focus keeps it from matching a pane without an outline.
    if (focus && focus == PaneSeam::Outline(iDocument->LeftBrowser())) side = NDocument::kLeftSide;
    if (focus && focus == PaneSeam::Outline(iDocument->RightBrowser())) side = NDocument::kRightSide;
    if (!side) return;
    NFileBrowser* opposite = PaneSeam::Opposite(iDocument->Browser(side));
    if (QWidget* outline = PaneSeam::Outline(opposite)) outline->setFocus(Qt::TabFocusReason);
}

void WndController::SetSplitFromPrefs(int n) {
    UserDefaults& defaults = UserDefaults::Standard();
    const qint64 w = defaults.Integer(QStringLiteral("SideBarWidth%1").arg(n));
    const qint64 wl = defaults.Integer(QStringLiteral("SideBarWidthLast%1").arg(n));
    // The split view has its size only once the window is laid out.
    QPointer<WndController> self(this);
    auto apply = [self, w, wl] {
        if (!self) return;
        if (w <= 179 && wl <= 179) {
            // Nothing kept: both sides alike.
            self->SetDividerPosition(self->iSplitView->width() / 2);
            self->iLastSplitViewLeftWidth_ = float(self->DividerPosition());
        } else {
            // A first width below 180 means the side was closed, while the last width is kept for
            // reopening it. Stored values 0 and 320 give one side now and a divider at 320 on the
            // next toggle.
            self->SetDividerPosition(w < 180 ? 0 : int(w));
            self->iLastSplitViewLeftWidth_ = wl < 180 ? 0 : float(wl);
        }
    };
    // A window already laid out is set at once; otherwise the work waits for the event loop, where
    // the width used for halving is known.
    if (iSplitView->width() > 0 && isVisible())
        apply();
    else
        QTimer::singleShot(0, this, apply);
}

void WndController::SetDefNewWindowSize() {
    // On the screen of the pointer (where the user just clicked or started the program), as wide
    // as both sides' columns need with the names at ease, centred; on a smaller screen the window
    // fills it and the Name columns give way.
    QScreen* where = QGuiApplication::screenAt(QCursor::pos());
    // screenAt answers null when the pointer is on no screen.
    if (!where) where = QGuiApplication::primaryScreen();
    if (where) {
        int side = 0;
        for (NTabs* tabs : {iLTab, iRTab})
            for (NFileBrowser* pane : tabs->Browsers())
                side = std::max(side, PaneSeam::ColumnsWidth(pane));
        const QRect room = where->availableGeometry();
        // The desktop's frame is known only once the window is shown: room for a usual one.
        const QMargins frame(8, 36, 8, 8);
        const QSize most = room.size().shrunkBy(frame);
        // With columns 500 wide and a handle of 6 the wish is 1006 by 640. A usable area of 800 by
        // 600 leaves 784 by 556 after the frame, and the window takes that.
        const QSize size = QSize(2 * side + iSplitView->handleWidth(), 640).boundedTo(most);
        QRect placed(QPoint(), size.grownBy(frame));
        placed.moveCenter(room.center());
        // The rectangle centred above includes the frame, but setGeometry takes the area inside
        // it, so the left and top margins are added back.
        setGeometry(QRect(placed.topLeft() + QPoint(frame.left(), frame.top()), size));
    }
    // A new window's sides alike (the first window's divider comes with SetSplitFromPrefs).
    if (iFirstFrame) return;
    QPointer<WndController> self(this);
    // The halving waits for the event loop because the geometry set above has not yet reached the
    // split view.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->SetDividerPosition(self->iSplitView->width() / 2);
        self->iLastSplitViewLeftWidth_ = float(self->DividerPosition());
    });
}

void WndController::SizeToFit() {}

// The right pane gets the focus only when the left side is collapsed; with both sides shown the
// left pane has it.
void WndController::SetFirstResponder() {
    if (!iDocument) return;
    NFileBrowser* pane =
        CollapsedSide() == kLeftCollapsed ? iDocument->RightBrowser() : iDocument->LeftBrowser();
    if (QWidget* outline = PaneSeam::Outline(pane)) outline->setFocus(Qt::OtherFocusReason);
}

// Single place that reacts to a changed divider. It notes or clears the collapsed side, adjusts
// the minimum size and drops the position kept by TemporarySetOne.
void WndController::splitViewDidResizeSubviews() {
    const QList<int> sizes = iSplitView->sizes();
    if (sizes.size() != 2) return;
    const int right = sizes[0];
    const int left = sizes[1];
    // Controls squeezed below 100 points are corrected once both sides have at least 100 again;
    // the flag remembers that one was narrower in between.
    if (iCtrlsNeedCorrection && left >= 100 && right >= 100) CorrectViewControls();
    if (left < 100 || right < 100) iCtrlsNeedCorrection = true;
    if (left == 0)
        BrowserHasCollapsed(iLeftView);
    else if (right == 0)
        BrowserHasCollapsed(iRightView);
    else if (left > 0 && right > 0)
        BrowserHasUncollapsed();
    iTempSplitViewWidth_ = -1;
    ScheduleMenuValidation();
}

bool WndController::BrowserHasCollapsed(NBrowserTab* container) {
    // Repeated notices for the same side stop here, so the minimum is set once per collapse.
    if (container == iCollapsedView) return false;
    iCollapsedView = container;
    SetContentMinSize(MinWndSizeFor(470), 220);
    return true;
}

bool WndController::BrowserHasUncollapsed() {
    if (!iCollapsedView) return false;
    QPointer<WndController> self(this);
    // iCollapsedView stays set until the queued call has run, and the window is resized only after
    // the current divider change has returned.
    QTimer::singleShot(0, this, [self] {
        if (self) self->SetWindowMinSizeFor2Panels();
    });
    return true;
}

void WndController::SetWindowMinSizeFor2Panels() {
    const int base = MinWndSizeFor(600);
    if (width() < base) resize(base, height());
    SetContentMinSize(base, 220);
    iCollapsedView = nullptr;
}

// --- Drawers ---------------------------------------------------------------------------------------------

QWidget* WndController::DrawerView(int bit) const {
    switch (bit) {
    case kPreviewDrawer:
        return iPVView;
    case kSidebarDrawer:
        return iABDrawerView;
    case kTransferDrawer:
        return iMTMDrawerView;
    default:
        return nullptr;
    }
}

// Takes a single drawer bit, since a combination finds no view and does nothing. The room comes
// either from the window (windowMode) or from the split view; the state and the minimum size are
// updated last.
void WndController::ToggleDrawer(int bits, bool resizeWindow) {
    QWidget* view = DrawerView(bits);
    if (!view) return;
    const int state = iWndDrawerState_;
    const bool opening = (bits & state) == 0;
    const bool adjust = AdjustWindow() && !FullScreen();

    bool windowMode;
    if (!resizeWindow) {
        windowMode = false;
    } else if (adjust) {
        windowMode = true;
    } else {
        bool bigEnough;
        if (bits == kTransferDrawer) {
            bigEnough = height() >= iMTMHeight + 220;
        } else {
            const int base = CollapsedSide() == kNoneCollapsed ? 600 : 470;
            bigEnough = width() >= base + (bits == kPreviewDrawer ? iPVWidth : iABWidth);
        }
        // Here the window may not follow freely, so it grows only when it is too small for the
        // drawer. Closing takes the other path and returns the room to the split view.
        windowMode = bigEnough ? false : opening;
    }

    const int extent = bits == kTransferDrawer ? iMTMHeight : bits == kPreviewDrawer ? iPVWidth : iABWidth;
    QSplitter* holder = bits == kTransferDrawer ? iDrawerColumn : iDrawerRow;
    const int index = holder->indexOf(view);
    QList<int> sizes = holder->sizes();
    // Index of the part that gives up room: the first entry of the column, or the middle one of
    // the row, which may have the sidebar before it.
    const int splitIndex = bits == kTransferDrawer ? 0 : 1;

    if (windowMode) {
        // The window grows or shrinks by the drawer; the split view keeps its size. Closing gives
        // back what opening took.
        QRect frame = geometry();
        const QRect before = frame;
        // Closing uses the growth noted at opening, and the full extent when none was noted.
        const int delta = opening ? extent : -iDrawerGrowth.value(bits, extent);
        if (bits == kTransferDrawer) {
            frame.setHeight(frame.height() + delta);
        } else {
            frame.setWidth(frame.width() + delta);
            // The sidebar opens at the left, so the left edge moves and the right one stays: left
            // 300, width 800 and a drawer of 200 give left 100, width 1000.
            if (bits == kSidebarDrawer) frame.moveLeft(frame.left() - delta);
        }
        // The window never grows past its screen (its frame included): it moves back onto it
        // first, and what still does not fit comes out of the split view.
        if (opening && screen()) {
            const QRect outer = frameGeometry();
            const QRect room = screen()->availableGeometry().marginsRemoved(
                QMargins(before.left() - outer.left(), before.top() - outer.top(),
                         outer.right() - before.right(), outer.bottom() - before.bottom()));
            // Top and left are corrected last, so a window too large for the screen keeps its top
            // left corner in view before the intersection crops it.
            if (frame.bottom() > room.bottom()) frame.moveBottom(room.bottom());
            if (frame.right() > room.right()) frame.moveRight(room.right());
            if (frame.top() < room.top()) frame.moveTop(room.top());
            if (frame.left() < room.left()) frame.moveLeft(room.left());
            frame = frame.intersected(room);
        }
        // Notes the real growth after cropping. A window 1100 wide with a drawer of 200 on a room
        // of 1200 grows by 100, and closing takes off 100.
        if (opening)
            iDrawerGrowth[bits] = bits == kTransferDrawer ? frame.height() - before.height()
                                                          : frame.width() - before.width();
        else
            iDrawerGrowth.remove(bits);
        // The minimum still includes the drawer and would keep the window from shrinking; the
        // right one is set again at the end.
        if (!opening) SetContentMinSize(0, 0);
        view->setVisible(opening);
        setGeometry(frame);
        sizes = holder->sizes();
        if (opening) {
            sizes[index] = extent;
        } else {
            sizes[index] = 0;
        }
        holder->setSizes(sizes);
    } else {
        // The split view gives up the drawer's room, or takes it back.
        view->setVisible(opening);
        if (sizes.size() > index) {
            if (opening) {
                sizes[splitIndex] = std::max(0, sizes[splitIndex] - extent);
                sizes[index] = extent;
            } else {
                // The sizes were read before the view was hidden, as QSplitter reports 0 for a
                // hidden widget. Sizes 700 and 200 become 900 and 0.
                sizes[splitIndex] += sizes[index];
                sizes[index] = 0;
            }
            holder->setSizes(sizes);
        }
    }

    // Must come before the minimum size, because MinWndSizeFor reads the new drawer state.
    iWndDrawerState_ = opening ? (state | bits) : (state ^ bits);
    const int base = CollapsedSide() == kNoneCollapsed ? 600 : 470;
    SetContentMinSize(MinWndSizeFor(base), (iWndDrawerState_ & kTransferDrawer) ? iMTMHeight + 220 : 220);
    ScheduleMenuValidation();
}

// --- The site manager in a tab ------------------------------------------------------------------------

NTabs* WndController::GetTabForAB() const {
    // Picks the tab bar for the site manager: the visible side if one is collapsed, else a side
    // wider than 460, trying the last focused one first. Left focused at 400 with right at 500
    // gives iRTab. If neither is wide enough the wider side wins, and equal widths give iRTab.
    const int collapsed = CollapsedSide();
    if (collapsed == kLeftCollapsed) return iRTab;
    if (collapsed == kRightCollapsed) return iLTab;
    constexpr int kWide = 460;
    const int left = iLeftView->width();
    const int right = iRightView->width();
    // The side with the focus: the side of the pane that had it last.
    NTabs* focused = nullptr;
    if (NFileBrowser* pane = iDocument ? iDocument->iLastResponder() : nullptr) {
        NTabs* tabs = PaneSeam::Tabs(pane);
        if (tabs == iLTab || tabs == iRTab) focused = tabs;
    }
    if (!focused) {
        if (left > kWide) return iLTab;
        if (right > kWide) return iRTab;
    } else if (focused == iLTab) {
        if (left > kWide) return iLTab;
        if (right > kWide) return iRTab;
    } else {
        if (right > kWide) return iRTab;
        if (left > kWide) return iLTab;
    }
    return left > right ? iLTab : iRTab;
}

// A null argument lifts the limit from both sides. The widths set here replace those of
// setISplitAnimate, and the next call of that method replaces these.
void WndController::SetABConstraintForTab(NTabs* tabs) {
    // The site manager's least width on its side; the other side keeps its own.
    for (NBrowserTab* side : {iLeftView, iRightView})
        side->setMinimumWidth(tabs && side->Strip() == tabs ? 440 : 0);
}
