// The outline view of a pane: a tree view over the pane's model with the keys of a file list
// (Return opens, Tab switches sides, Command-Down opens, Space views), type-ahead search with a
// visible search placard, in-place renaming that a click on the icon does not start, the rows a
// context menu acts on, and row lookups by position as the pane counts them (rows shown from
// the top, children of expanded folders included).
#pragma once

#include "panes/NFileBrowser.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeView>
#include <functional>
#include <vector>
class NFileBrowserRow;
class QLabel;
class QMenu;
class QTimer;

class NTypeHeadOutline : public QTreeView {
    Q_OBJECT
public:
    explicit NTypeHeadOutline(QWidget* parent = nullptr);
    ~NTypeHeadOutline() override;

    void SetPane(NFileBrowser* pane);
    NFileBrowser* Pane() const { return iPane; }

    // --- Rows by position ---------------------------------------------------------------------------
    int NumberOfRows();
    NFileBrowserRow* ItemAtRow(int index);
    QModelIndex IndexAtRow(int index, int column = 0);
    // -1 when the row is not shown.
    int RowForItem(const NFileBrowserRow* row);
    std::vector<int> SelectedRowIndexes();
    int NumberOfSelectedRows();
    bool IsRowSelected(int index);
    void SelectRow(int index, bool extend);
    void DeselectRow(int index);
    void ScrollRowToVisible(int index);
    bool AllowsMultipleSelection() const;
    // Starts renaming the row's name cell with its text selected.
    void EditRow(int index);
    void InvalidateRows() { iRowsValid = false; }
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }
    // Drops an open in-place rename without taking its text.
    void CancelEditing();

    // --- Type-ahead --------------------------------------------------------------------------------
    void InsertText(const QString& text, bool backspace);
    void ClearAccumulatingTypeahead();
    QString StringToFind() const { return iStringToFind; }

    // --- Context menu ------------------------------------------------------------------------------
    // The rows a command acts on. A command of the context menu takes the row the menu was
    // opened on (with the rest of the selection when that row is selected); every other command
    // (main menu, keys) takes the selection.
    std::vector<int> IndexesToProcessForContextMenu();
    // Opens the context menu for the point in the viewport; its commands act on the row there
    // until the menu has run its command.
    void PopUpContextMenu(QMenu* menu, const QPoint& at);

    // The shown name kept while a rename edits another text.
    QString iCurrentlyEditingName;
    bool PasteAvailable() const { return iPasteAvailable; }
    void SetPasteAvailable(bool available) { iPasteAvailable = available; }
    // Tab and Shift-Tab: the window moves the focus to the other side.
    std::function<void(bool right)> iSwitchSides;

    // --- Columns -----------------------------------------------------------------------------------
    // The Name column takes the room the other columns leave; in a narrow pane it gives way down
    // to a readable width, and further (to a last few letters) while that keeps Size whole.
    void FitNameColumn();
    // The Name column's width below which it only shrinks to keep Size whole, and the least.
    int NameWidthReadable() const;
    int NameWidthLeast() const;

Q_SIGNALS:
    // The list took the keyboard focus (a click, Tab, or the window giving it back).
    void FocusReceived();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    // A drag of the chosen rows starts: the pane writes what they carry.
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void doItemsLayout() override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& options,
                 const QModelIndex& index) const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void RebuildRows();
    bool DragOver(QDropEvent* event);
    int RowAtPoint(const QPoint& point);
    // After the rows changed: a rename whose row left the list ends, and a view left "editing"
    // without a field answers its keys again.
    void EndOrphanedEditing();
    void ShowPlacard();

    QPointer<NFileBrowser> iPane;
    QString iStringToFind;
    QLabel* iSearchPlacard = nullptr;
    QTimer* iClearTimer = nullptr;
    bool iPasteAvailable = false;
    int iClickedRow = -1;
    // The open name field and its row; the row of a rename the view will start after the
    // double-click time (a second click on a selected row).
    QPointer<QWidget> iEditor;
    QPersistentModelIndex iEditingIndex;
    QPersistentModelIndex iDelayedEditIndex;
    bool iEditingByCommand = false;
    // A plain press on a row of a wider selection: the release selects that row alone.
    int iNarrowOnRelease = -1;
    // While a context menu is up (and while its command runs): the row it was opened on.
    int iContextRow = -1;
    bool iInContextMenu = false;
    std::vector<NFileBrowserRow*> iRows;
    bool iFittingName = false;
    bool iRowsValid = false;
    unsigned iRowsStamp = 0;
};
