/*
 * Shows a pane's items as a tree and turns keys, clicks and drags into calls on the pane, which
 * decides what they do. Callers address rows by a flat position counted from the top through the
 * expanded folders; that list is only marked stale when the model or an expansion changes, and is
 * rebuilt at the next question. Renames by click, key or command all pass through edit(), which
 * remembers the field and its row so that CancelEditing can end them when either is gone. The
 * model must be in place before SetPane, which ties the view to it.
 */
#include "panes/NTypeHeadOutline.h"

#include "panes/NBrowserCell.h"
#include "panes/NDirectSave.h"
#include "panes/NDragSeam.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserModel.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

namespace {

// A click this close to the cell's left edge lands on the icon: no rename.
constexpr int kIconClickWidth = 21;
// Counted from the last typed or deleted character, since InsertText restarts the timer each time.
constexpr int kTypeAheadClearMs = 5000;

} // namespace

NTypeHeadOutline::NTypeHeadOutline(QWidget* parent) : QTreeView(parent) {
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setSortingEnabled(false);
    setAllColumnsShowFocus(true);
    // A double click goes to the pane through mouseDoubleClickEvent; with the view's own expansion
    // on as well, the same click would also open or close the folder in place.
    setExpandsOnDoubleClick(false);
    setIndentation(14);
    setFrameShape(QFrame::NoFrame);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setSectionsMovable(true);
    // The Name column fills the row instead of the last one (FitNameColumn); the user widens
    // the others.
    header()->setStretchLastSection(false);
    // Section 0 is left out because FitNameColumn resizes it itself; only a change of another
    // column alters the room left for the name.
    connect(header(), &QHeaderView::sectionResized, this, [this](int logical) {
        if (logical != 0) FitNameColumn();
    });
    connect(header(), &QHeaderView::sectionMoved, this, [this] { FitNameColumn(); });
    connect(header(), &QHeaderView::sectionCountChanged, this, [this] {
        // The resize mode can only be set on a section that exists, so this waits for the model to
        // bring its columns. Fixed stops the user from dragging the width, while resizeSection
        // still works from code.
        if (header()->count() > 0) header()->setSectionResizeMode(0, QHeaderView::Fixed);
        FitNameColumn();
    });
    iClearTimer = new QTimer(this);
    iClearTimer->setSingleShot(true);
    connect(iClearTimer, &QTimer::timeout, this, &NTypeHeadOutline::ClearAccumulatingTypeahead);
    // A child of the view, not of the viewport, so it stays put while the rows scroll and its
    // position has to allow for the header.
    iSearchPlacard = new QLabel(this);
    iSearchPlacard->setObjectName(QStringLiteral("TypeAheadPlacard"));
    iSearchPlacard->setAutoFillBackground(true);
    iSearchPlacard->setContentsMargins(8, 0, 8, 0);
    iSearchPlacard->hide();
}

NTypeHeadOutline::~NTypeHeadOutline() = default;

// Call this once, after the model is set. The connections go to the model and selection model
// present at that moment, and a second call would add them again, so the pane would hear of each
// change twice.
void NTypeHeadOutline::SetPane(NFileBrowser* pane) {
    iPane = pane;
    // Marking is all that happens here: many changes in a row cost one rebuild, made when a
    // position is next asked for.
    auto invalidate = [this] { iRowsValid = false; };
    if (QAbstractItemModel* m = model()) {
        connect(m, &QAbstractItemModel::layoutChanged, this, invalidate);
        connect(m, &QAbstractItemModel::modelReset, this, invalidate);
        connect(m, &QAbstractItemModel::rowsInserted, this, invalidate);
        connect(m, &QAbstractItemModel::rowsRemoved, this, invalidate);
        connect(m, &QAbstractItemModel::layoutChanged, this, &NTypeHeadOutline::EndOrphanedEditing);
        connect(m, &QAbstractItemModel::rowsRemoved, this, &NTypeHeadOutline::EndOrphanedEditing);
        connect(m, &QAbstractItemModel::modelReset, this, &NTypeHeadOutline::EndOrphanedEditing);
    }
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        iRowsValid = false;
        if (!iPane) return;
        auto* m = static_cast<NFileBrowserModel*>(model());
        NFileBrowserRow* row = m->RowForIndex(index);
        // Counting the children may have sent the row's own listing, which locks the pane.
        if (!iPane->ShouldExpand(row) && !iPane->IsListingFor(row)) {
            // The view has already opened the row when this signal arrives, so refusing means
            // closing it again. That emits collapsed in turn, so the pane gets ItemDidCollapse for
            // a row it was never told would expand.
            collapse(index);
            return;
        }
        iPane->ItemWillExpand(row);
        iPane->ItemDidExpand(row);
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        iRowsValid = false;
        if (!iPane) return;
        iPane->ItemDidCollapse(static_cast<NFileBrowserModel*>(model())->RowForIndex(index));
    });
    if (selectionModel())
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            if (iPane) iPane->SelectionDidChange();
        });
    connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
        // The header counts sections from 0, the pane's call from 1: a click on Name, section 0,
        // arrives as column 1.
        if (iPane) iPane->DidClickTableColumn(section + 1);
    });
}

// --- Rows by position ---------------------------------------------------------------------------------

void NTypeHeadOutline::RebuildRows() {
    // Walks the tree depth first with its own stack, where an entry holds one folder's children
    // and the position of the next child to take. With A expanded over a1 and a2, followed by B,
    // the positions are A 0, a1 1, a2 2, B 3.
    iRows.clear();
    // The new stamp disowns the positions written by earlier walks. Rows that are no longer shown
    // keep their old stamp, so they need not be visited and reset.
    ++iRowsStamp;
    // Set before the early return, so that a view without a pane or a top row has a valid, empty
    // list instead of being walked again at each question.
    iRowsValid = true;
    NFileBrowserRow* top = iPane ? iPane->pParentRow() : nullptr;
    if (!top) return;
    // The rows as loaded: counting them never loads a folder.
    std::vector<std::pair<const NFileBrowserRow::Array*, size_t>> stack;
    if (const NFileBrowserRow::Array* shown = top->ShownChildren()) stack.emplace_back(shown, 0);
    while (!stack.empty()) {
        // These are references into the stack's last entry. The push at the end of the loop may
        // move the entries, so neither name may be used after it; the position is advanced before
        // that.
        auto& [rows, next] = stack.back();
        if (next >= rows->size()) {
            stack.pop_back();
            continue;
        }
        NFileBrowserRow* row = (*rows)[next++].get();
        row->iVisibleIndex = int(iRows.size());
        row->iVisibleStamp = iRowsStamp;
        iRows.push_back(row);
        // Pushing the children now makes them the next rows taken, ahead of this row's own
        // siblings, which is the order on screen.
        if (row->iExpanded)
            if (const NFileBrowserRow::Array* children = row->ShownChildren(); children && !children->empty())
                stack.emplace_back(children, 0);
    }
}

int NTypeHeadOutline::NumberOfRows() {
    if (!iRowsValid) RebuildRows();
    return int(iRows.size());
}

NFileBrowserRow* NTypeHeadOutline::ItemAtRow(int index) {
    if (!iRowsValid) RebuildRows();
    // Positions such as the -1 that RowAtPoint gives for empty space are expected here and yield
    // null, so callers can chain the two without a check between.
    if (index < 0 || size_t(index) >= iRows.size()) return nullptr;
    return iRows[size_t(index)];
}

QModelIndex NTypeHeadOutline::IndexAtRow(int index, int column) {
    NFileBrowserRow* row = ItemAtRow(index);
    if (!row) return {};
    return static_cast<NFileBrowserModel*>(model())->IndexForRow(row, column);
}

int NTypeHeadOutline::RowForItem(const NFileBrowserRow* row) {
    if (!row) return -1;
    if (!iRowsValid) RebuildRows();
    // The rebuild above must come first, or a stale stamp could still match. A row numbered 7
    // under stamp 3 and then hidden by a collapse still says 7, but the list is at stamp 4, so the
    // answer is -1.
    if (row->iVisibleStamp != iRowsStamp) return -1;
    return row->iVisibleIndex;
}

std::vector<int> NTypeHeadOutline::SelectedRowIndexes() {
    std::vector<int> indexes;
    if (!selectionModel()) return indexes;
    auto* m = static_cast<NFileBrowserModel*>(model());
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        const int at = RowForItem(m->RowForIndex(index));
        // A selected row inside a collapsed folder has no position and is left out.
        if (at >= 0) indexes.push_back(at);
    }
    // The selection model gives rows in no promised order; callers get them from top to bottom.
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

int NTypeHeadOutline::NumberOfSelectedRows() {
    // Counts selected rows inside collapsed folders too, so this can be more than
    // SelectedRowIndexes returns.
    return selectionModel() ? int(selectionModel()->selectedRows().size()) : 0;
}

bool NTypeHeadOutline::IsRowSelected(int index) {
    const QModelIndex at = IndexAtRow(index);
    // The selection model numbers rows within their parent, so the flat position is first turned
    // into an index and then asked about as row and parent.
    return at.isValid() && selectionModel()->isRowSelected(at.row(), at.parent());
}

bool NTypeHeadOutline::AllowsMultipleSelection() const {
    return selectionMode() == QAbstractItemView::ExtendedSelection ||
           selectionMode() == QAbstractItemView::MultiSelection;
}

void NTypeHeadOutline::SelectRow(int index, bool extend) {
    const QModelIndex at = IndexAtRow(index);
    if (!at.isValid()) return;
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    // Without multiple selection the old selection is cleared even when the caller asks to extend
    // it.
    if (!extend || !AllowsMultipleSelection()) flags |= QItemSelectionModel::Clear;
    selectionModel()->select(at, flags);
    // Keyboard movement starts from the current row, so it follows the selection. NoUpdate keeps
    // this step from changing what was just selected.
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
}

void NTypeHeadOutline::DeselectRow(int index) {
    const QModelIndex at = IndexAtRow(index);
    if (at.isValid()) selectionModel()->select(at, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

void NTypeHeadOutline::ScrollRowToVisible(int index) {
    const QModelIndex at = IndexAtRow(index);
    if (at.isValid()) scrollTo(at);
}

void NTypeHeadOutline::EditRow(int index) {
    const QModelIndex at = IndexAtRow(index, 0);
    if (!at.isValid()) return;
    setCurrentIndex(at);
    // A rename scheduled by a click reaches edit() with the same trigger and no event. The flag
    // tells the two apart; without it edit() would take this command for a scheduled rename, find
    // none recorded for the row, and refuse.
    iEditingByCommand = true;
    edit(at, QAbstractItemView::AllEditTriggers, nullptr);
    iEditingByCommand = false;
}

void NTypeHeadOutline::CancelEditing() {
    iDelayedEditIndex = QPersistentModelIndex();
    if (state() != QAbstractItemView::EditingState) return;
    if (iPane) iPane->SetRowBeingEdited(nullptr);
    if (QWidget* editor = iEditor) {
        // Cleared before the field is closed, so that anything the closing sets off finds no field
        // left to end a second time.
        iEditor = nullptr;
        // Its text is not taken: the field leaves without telling the cell it ended.
        editor->removeEventFilter(itemDelegate());
        // Has to be read before the field is closed or hidden, because hiding it takes the focus
        // away.
        const bool focused = editor->hasFocus();
        if (iEditingIndex.isValid() && indexWidget(iEditingIndex) == editor) {
            closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
        } else {
            // The view already let go of a field whose row left.
            editor->hide();
            editor->deleteLater();
        }
        // The focus goes back to the list, as after Escape.
        if (focused) setFocus(Qt::OtherFocusReason);
    }
    iEditingIndex = QPersistentModelIndex();
    // When the view had already let go of the field, closeEditor was not called and the view still
    // believes it is editing. Left so, edit() would start no new field and keys would keep going
    // to the editing branch.
    if (state() == QAbstractItemView::EditingState) setState(QAbstractItemView::NoState);
}

void NTypeHeadOutline::EndOrphanedEditing() {
    // The rows changed under a scheduled rename: it does not start.
    iDelayedEditIndex = QPersistentModelIndex();
    // A current row that left the list is let go of while it is still there to be let go of
    // (the view's own record of it may outlive its reordering).
    if (auto* rows = qobject_cast<NFileBrowserModel*>(model()); rows && selectionModel()) {
        // The row is looked up from the index and back: a model that gives no index for it no
        // longer shows it.
        const QModelIndex current = selectionModel()->currentIndex();
        if (current.isValid() && !rows->IndexForRow(rows->RowForIndex(current)).isValid())
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    if (state() != QAbstractItemView::EditingState) return;
    // A field whose row is still in the model survives the change, so a rename goes on while the
    // list is sorted again or other rows leave.
    if (iEditor && iEditingIndex.isValid()) return;
    CancelEditing();
}

// --- Keys ----------------------------------------------------------------------------------------------

void NTypeHeadOutline::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // "Editing" without a field left: the keys are the list's again.
    if (state() == QAbstractItemView::EditingState && !iEditor) CancelEditing();
    if (state() == QAbstractItemView::EditingState) {
        QTreeView::keyPressEvent(event);
        return;
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The key is used up even when the pane does not open on Enter, so the view's own handling
        // never sees it. The -1 stands where a mouse double click passes the clicked row.
        if (iPane && iPane->EnterGoesAsDblClk()) iPane->DoubleClick(false, -1);
        return;
    case Qt::Key_Tab:
        if (iSwitchSides) iSwitchSides(true);
        return;
    case Qt::Key_Backtab:
        if (iSwitchSides) iSwitchSides(false);
        ClearAccumulatingTypeahead();
        return;
    case Qt::Key_Escape:
        ClearAccumulatingTypeahead();
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (mods & Qt::ControlModifier) return;
        // Both keys shorten the typed search string; with nothing typed they do nothing, and
        // neither touches a file.
        InsertText(QString(), true);
        return;
    case Qt::Key_Home:
        scrollToTop();
        ClearAccumulatingTypeahead();
        QTreeView::keyPressEvent(event);
        return;
    case Qt::Key_End:
        scrollToBottom();
        ClearAccumulatingTypeahead();
        QTreeView::keyPressEvent(event);
        return;
    case Qt::Key_Down:
        if (mods & Qt::ControlModifier) {
            // Ctrl+Down opens like a mouse double click, hence true.
            if (iPane) iPane->DoubleClick(true, -1);
            return;
        }
        ClearAccumulatingTypeahead();
        QTreeView::keyPressEvent(event);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        ClearAccumulatingTypeahead();
        QTreeView::keyPressEvent(event);
        return;
    case Qt::Key_F2:
        // The view answers this with edit() for the current row. The typed string is cleared there
        // once a field really opens.
        QTreeView::keyPressEvent(event);
        return;
    default:
        break;
    }
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        // A space opens the preview only as the first character. After "my" it is part of the
        // search, so "my file" can be typed.
        if (iStringToFind.isEmpty() && text == QLatin1String(" ")) {
            if (iPane) iPane->QuickPreview();
            return;
        }
        InsertText(text, false);
        return;
    }
    QTreeView::keyPressEvent(event);
}

bool NTypeHeadOutline::event(QEvent* event) {
    // Tab and Shift-Tab switch sides instead of walking the window's focus chain.
    if (event->type() == QEvent::KeyPress && state() != QAbstractItemView::EditingState) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The base class spends Tab on moving the focus before keyPressEvent would be called, so
        // it is caught here. With Ctrl or Alt held, or while a name is edited, it takes the usual
        // way.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QTreeView::event(event);
}

void NTypeHeadOutline::InsertText(const QString& text, bool backspace) {
    if (!iPane || !iPane->SupportTypeAhead()) return;
    if (backspace) {
        if (iStringToFind.isEmpty()) return;
        // Taking the last character away still goes on to the pane, with an empty string: "re"
        // becomes "r", then "". The placard hides itself at that point.
        iStringToFind.chop(1);
    } else {
        iStringToFind += text;
    }
    iClearTimer->start(kTypeAheadClearMs);
    ShowPlacard();
    iPane->TypeAheadString(iStringToFind);
}

void NTypeHeadOutline::ShowPlacard() {
    const int top = header()->isVisible() ? header()->height() : 0;
    // Lies just under the header, over the top of the list, and takes the view's width as it is at
    // this moment.
    iSearchPlacard->setGeometry(0, top, width(), 22);
    iSearchPlacard->setText(iStringToFind);
    iSearchPlacard->setVisible(!iStringToFind.isEmpty());
    iSearchPlacard->raise();
}

void NTypeHeadOutline::ClearAccumulatingTypeahead() {
    // The pane is not called, so the row that the search found stays selected.
    iStringToFind.clear();
    iClearTimer->stop();
    iSearchPlacard->hide();
}

void NTypeHeadOutline::focusInEvent(QFocusEvent* event) {
    QTreeView::focusInEvent(event);
    Q_EMIT FocusReceived();
}

void NTypeHeadOutline::focusOutEvent(QFocusEvent* event) {
    ClearAccumulatingTypeahead();
    QTreeView::focusOutEvent(event);
}

// --- Mouse ----------------------------------------------------------------------------------------------

int NTypeHeadOutline::RowAtPoint(const QPoint& point) {
    // The point is in viewport coordinates, as mouse and drop events give it.
    const QModelIndex at = indexAt(point);
    return at.isValid() ? RowForItem(static_cast<NFileBrowserModel*>(model())->RowForIndex(at)) : -1;
}

void NTypeHeadOutline::mousePressEvent(QMouseEvent* event) {
    iClickedRow = RowAtPoint(event->position().toPoint());
    // A press starts over what an earlier second click had scheduled.
    iDelayedEditIndex = QPersistentModelIndex();
    // Decided before the base class handles the press, since that may change the selection. Ctrl
    // and Shift clicks are excluded because they alter the selection in their own way.
    iNarrowOnRelease = -1;
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier && iClickedRow >= 0 &&
        IsRowSelected(iClickedRow) && NumberOfSelectedRows() > 1)
        iNarrowOnRelease = iClickedRow;
    QTreeView::mousePressEvent(event);
    // Comes after the base class so that the pane finds the selection as the press left it. A
    // press on empty space is reported too, with -1.
    if (iPane && event->button() == Qt::LeftButton) iPane->OutlineClicked(true, iClickedRow);
}

void NTypeHeadOutline::mouseReleaseEvent(QMouseEvent* event) {
    // The base class may call edit() from here. The selection must still be wide at that time, for
    // that is how edit() knows the click narrows and does not rename; the narrowing therefore
    // waits until afterwards.
    QTreeView::mouseReleaseEvent(event);
    const int narrow = iNarrowOnRelease;
    iNarrowOnRelease = -1;
    // A click on one row of a wider selection selects that row alone (a drag of the selection
    // would have started from the press instead).
    if (narrow >= 0 && event->button() == Qt::LeftButton &&
        RowAtPoint(event->position().toPoint()) == narrow && state() != QAbstractItemView::EditingState)
        SelectRow(narrow, false);
}

void NTypeHeadOutline::mouseDoubleClickEvent(QMouseEvent* event) {
    iClickedRow = RowAtPoint(event->position().toPoint());
    // The view's own handling also drops the rename that the first click of the pair scheduled.
    iDelayedEditIndex = QPersistentModelIndex();
    QTreeView::mouseDoubleClickEvent(event);
    if (iPane && event->button() == Qt::LeftButton && iClickedRow >= 0) iPane->DoubleClick(true, iClickedRow);
}

bool NTypeHeadOutline::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (trigger == QAbstractItemView::SelectedClicked) {
        // A click on one row of a wider selection narrows it; it starts no rename.
        if (NumberOfSelectedRows() > 1) return false;
        if (event && index.column() == 0) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Both values are in viewport coordinates. With the cell starting at 28, a click at 48
            // is on the icon and one at 49 can start a rename.
            const QRect cell = visualRect(index);
            // A click on the icon starts no rename.
            if (mouse->position().x() < cell.left() + kIconClickWidth) return false;
        }
    }
    // The rename a second click scheduled starts only on that row, still there and still the
    // current one, with nothing clicked or opened since.
    const bool delayed = trigger == QAbstractItemView::AllEditTriggers && !event && !iEditingByCommand;
    // A click on row 5 records row 5. If an arrow key then makes row 6 current, the view's timer
    // asks to edit row 6, which does not match: nothing opens and the record is dropped.
    if (delayed && (!iDelayedEditIndex.isValid() || iDelayedEditIndex != index)) {
        iDelayedEditIndex = QPersistentModelIndex();
        return false;
    }
    if (delayed) iDelayedEditIndex = QPersistentModelIndex();
    if (!QTreeView::edit(index, trigger, event)) return false;
    // The base class also returns true when it has only started its timer, so the state tells
    // whether a field is open yet.
    if (state() != QAbstractItemView::EditingState) {
        // A second click: the view starts the rename after the double-click time.
        if (trigger == QAbstractItemView::SelectedClicked) iDelayedEditIndex = index;
        return true;
    }
    // Kept so that CancelEditing and EndOrphanedEditing can later tell whether the field and its
    // row both still exist.
    iEditingIndex = index;
    iEditor = indexWidget(index);
    ClearAccumulatingTypeahead();
    // The view selects the whole text once the field is made; the name's own selection comes after.
    if (auto* field = qobject_cast<QLineEdit*>(indexWidget(index)))
        NBrowserCell::SelectName(field, index.column());
    return true;
}

void NTypeHeadOutline::doItemsLayout() {
    // Until this is done the view's own item list can hold indexes of rows that left the model, so
    // the model is told only afterwards.
    QTreeView::doItemsLayout();
    // The rows that left the list may go now.
    if (auto* rows = qobject_cast<NFileBrowserModel*>(model())) rows->ViewLaidOut();
}

std::vector<int> NTypeHeadOutline::IndexesToProcessForContextMenu() {
    // With rows 2 to 4 selected, a menu opened on 3 works on 2, 3 and 4, one opened on 7 on 7
    // alone, and one opened on empty space on nothing. Outside a menu the selection counts.
    if (!iInContextMenu) return SelectedRowIndexes();
    if (iContextRow < 0) return {};
    if (IsRowSelected(iContextRow)) return SelectedRowIndexes();
    return {iContextRow};
}

void NTypeHeadOutline::PopUpContextMenu(QMenu* menu, const QPoint& at) {
    if (!menu) return;
    iContextRow = RowAtPoint(at);
    iInContextMenu = true;
    // The menu hides before its command runs: the row is let go on the next turn.
    QPointer<NTypeHeadOutline> self(this);
    connect(
        menu, &QMenu::aboutToHide, this,
        [self] {
            QTimer::singleShot(0, self, [self] {
                if (!self) return;
                self->iInContextMenu = false;
                self->iContextRow = -1;
            });
        },
        Qt::SingleShotConnection);
    // Returns at once while the menu stays open, which is why the row is held in members and let
    // go by the connection above.
    menu->popup(viewport()->mapToGlobal(at));
}

// --- Drag and drop ----------------------------------------------------------------------------------------

void NTypeHeadOutline::startDrag(Qt::DropActions) {
    if (!iPane) return;
    std::vector<NFileBrowserRow*> rows;
    for (int index : SelectedRowIndexes())
        if (NFileBrowserRow* row = ItemAtRow(index)) rows.push_back(row);
    // Null means the pane has nothing to drag, and no drag starts.
    QMimeData* data = iPane->WriteItems(rows, false);
    if (!data) return;
    // Events are handled while the drag runs, so the pane may be gone when it ends; the guarded
    // pointer is checked before the last call.
    QPointer<NFileBrowser> pane(iPane);
    auto* drag = new QDrag(this);
    // The drag owns the data from here on.
    drag->setMimeData(data);
    if (!rows.empty()) drag->setPixmap(iPane->RowIcon(rows.front()).pixmap(32, 32));
    const Qt::DropActions actions = iPane->DraggingSourceOperationMask();
    // A file manager that saves directly asks for the rows by a name of our suggestion.
    const bool directSave = data->hasFormat(QLatin1String(NDirectSave::kFormat));
    if (directSave) NDirectSave::Offer(NDirectSave::SuggestedName(rows.front()->iName));
    NDragSeam::Exec(drag, actions, Qt::CopyAction);
    if (directSave) NDirectSave::Withdraw();
    // A drag that ended as a move elsewhere deletes nothing here: the target moved the files.
    if (pane) pane->PromisedDragHasFinished();
}

bool NTypeHeadOutline::DragOver(QDropEvent* event) {
    NFileBrowserRow* row = ItemAtRow(RowAtPoint(event->position().toPoint()));
    const Qt::DropAction action =
        iPane ? iPane->ValidateDrop(event->mimeData(), row, event->modifiers(), nullptr) : Qt::IgnoreAction;
    // An action the pane would take but the drag's source does not offer is refused as well.
    if (action == Qt::IgnoreAction || !(event->possibleActions() & action)) {
        event->ignore();
        return false;
    }
    // Tells the source, and so the cursor, which action the pane chose in place of the proposed
    // one.
    event->setDropAction(action);
    event->accept();
    return true;
}

void NTypeHeadOutline::dragEnterEvent(QDragEnterEvent* event) {
    // While a drag hovers, folders open only with Ctrl held (no listing starts on the way).
    if (iPane) iPane->SetDragging(true);
    DragOver(event);
}

void NTypeHeadOutline::dragMoveEvent(QDragMoveEvent* event) {
    DragOver(event);
}

void NTypeHeadOutline::dragLeaveEvent(QDragLeaveEvent* event) {
    if (iPane) iPane->SetDragging(false);
    event->accept();
}

void NTypeHeadOutline::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the flag has to be cleared here as well as
    // there.
    if (iPane) iPane->SetDragging(false);
    // Asked once more because the modifier keys may have changed since the last move; this also
    // sets the action that the source is told.
    if (!DragOver(event)) return;
    NFileBrowserRow* row = ItemAtRow(RowAtPoint(event->position().toPoint()));
    if (!iPane || !iPane->AcceptDrop(event->mimeData(), row, event->modifiers(), false)) event->ignore();
}

void NTypeHeadOutline::drawRow(QPainter* painter, const QStyleOptionViewItem& options,
                               const QModelIndex& index) const {
    QTreeView::drawRow(painter, options, index);
}

// --- Columns ----------------------------------------------------------------------------------------

void NTypeHeadOutline::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    FitNameColumn();
}

int NTypeHeadOutline::NameWidthReadable() const {
    // The icon and about a dozen letters of a name.
    return indentation() + iconSize().width() + 12 * fontMetrics().averageCharWidth() + 12;
}

int NTypeHeadOutline::NameWidthLeast() const {
    return indentation() + iconSize().width() + 4 * fontMetrics().averageCharWidth() + 12;
}

void NTypeHeadOutline::FitNameColumn() {
    QHeaderView* bar = header();
    // Resizing the section can lead back here through the header's signals or a resize of the
    // view; the flag ends that at the first step.
    if (iFittingName || bar->count() < 2 || bar->isSectionHidden(0)) return;
    const int room = viewport()->width();
    if (room <= 0) return;
    int others = 0;
    // The columns up to Size, when Size stands right of Name: those the Name column may give
    // more room to.
    int throughSize = 0;
    const int nameAt = bar->visualIndex(0);
    // With Size hidden, -1 keeps the sum below at zero and turns off the second rule for the
    // width.
    const int sizeAt = bar->isSectionHidden(1) ? -1 : bar->visualIndex(1);
    for (int visual = 0; visual < bar->count(); ++visual) {
        const int logical = bar->logicalIndex(visual);
        if (logical == 0 || bar->isSectionHidden(logical)) continue;
        others += bar->sectionSize(logical);
        // Columns standing left of Name count as well, so the name's width plus this sum is where
        // the right edge of Size falls.
        if (visual <= sizeAt) throughSize += bar->sectionSize(logical);
    }
    int name = std::max(room - others, NameWidthReadable());
    // Taking 126 and 70 from above, Size 80 wide beside Name and 170 of other columns: room 600
    // gives 350; room 300 gives 126 and the rest scrolls; room 180 would cut Size off at 206, so
    // Name shrinks to 100.
    if (sizeAt > nameAt && name + throughSize > room) name = std::max(NameWidthLeast(), room - throughSize);
    if (name == bar->sectionSize(0)) return;
    iFittingName = true;
    bar->resizeSection(0, name);
    iFittingName = false;
}
