// The site manager's group list, site list and saved-folder list: a table of one row kind with
// its own cells. It asks the site manager what a drag carries and what a drop does, opens its
// context menu on a right click (the group list selects the clicked row first) and puts off a
// reload while one of its rows is being edited.
#pragma once

#include <QTableView>
#include <functional>

class NNewAddrBook;
class QMenu;

class NABTableView : public QTableView {
    Q_OBJECT
public:
    // The private type of dragged sites ("MRLU AB Drag Info"): a property list, an array with one
    // dictionary per site.
    static constexpr char kDragInfoType[] = "application/x-morlu-ab-drag-info";

    explicit NABTableView(NNewAddrBook* book, QWidget* parent = nullptr);

    bool iGroupTable() const { return iGroupTable_; }
    void setIGroupTable(bool group) { iGroupTable_ = group; }
    // The menu for a right click (made each time; the table shows and frees it).
    void SetMenuMaker(std::function<QMenu*()> maker) { iMenuMaker = std::move(maker); }
    // The row of the last right click, -1 for none or outside the rows.
    int ClickedRow() const { return iClickedRow; }
    // Runs `reload` now, or, while a row is being edited, a second later (asked again then).
    void ReloadData(const std::function<void()>& reload);
    // The rows shown selected, from the top.
    QList<int> SelectedRows() const;
    // Where a drop at a point of the viewport goes: the row, and whether between two rows (the
    // row then is the one the drop goes before; the row count for below the last row).
    int DropRow(const QPoint& at, bool* between) const;

Q_SIGNALS:
    void RowDoubleClicked(int row);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // A click on a row that cannot be selected (the separator) keeps the selection as it is.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Qt::DropAction Validate(QDropEvent* event) const;

    NNewAddrBook* iBook;
    bool iGroupTable_ = false;
    int iClickedRow = -1;
    std::function<QMenu*()> iMenuMaker;
};
