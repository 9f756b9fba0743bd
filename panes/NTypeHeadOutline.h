// The outline view of a pane: a tree view over the pane's model with the keys of a file list
// (Return opens, Tab switches sides, Command-Down opens, Space views), type-ahead search with a
// visible search placard, in-place renaming that a click on the icon does not start, the rows a
// context menu acts on, and row lookups by position as the pane counts them (rows shown from
// the top, children of expanded folders included).
#pragma once

#include "panes/NFileBrowser.h"

#include <QPointer>
#include <QTreeView>
#include <functional>
#include <vector>
class NFileBrowserRow;
class QLabel;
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
    // The row under the last click (-1 none).
    int ClickedRow() const { return iClickedRow; }
    bool AllowsMultipleSelection() const;
    // Starts renaming the row's name cell with its text selected.
    void EditRow(int index);
    void InvalidateRows() { iRowsValid = false; }
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }

    // --- Type-ahead --------------------------------------------------------------------------------
    void InsertText(const QString& text, bool backspace);
    void ClearAccumulatingTypeahead();
    QString StringToFind() const { return iStringToFind; }

    // --- Context menu ------------------------------------------------------------------------------
    std::vector<int> IndexesToProcessForContextMenu();

    // The shown name kept while a rename edits another text.
    QString iCurrentlyEditingName;
    bool PasteAvailable() const { return iPasteAvailable; }
    void SetPasteAvailable(bool available) { iPasteAvailable = available; }
    // Tab and Shift-Tab: the window moves the focus to the other side.
    std::function<void(bool right)> iSwitchSides;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& options,
                 const QModelIndex& index) const override;

private:
    void RebuildRows();
    void ShowPlacard();

    QPointer<NFileBrowser> iPane;
    QString iStringToFind;
    QLabel* iSearchPlacard = nullptr;
    QTimer* iClearTimer = nullptr;
    bool iPasteAvailable = false;
    int iClickedRow = -1;
    bool iRightButtonDown = false;
    std::vector<NFileBrowserRow*> iRows;
    bool iRowsValid = false;
    unsigned iRowsStamp = 0;
};
