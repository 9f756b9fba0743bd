// A list of the queue's rows: the tasks list (in the transfer window and in a browser window's
// bottom drawer) or, as NMTMBrowser2, the transfer-logs list. Each row has its button (stop or
// start again) and, at the top, the badge of its running tasks; the right button opens the
// transfer manager's context menu for the row under it. The list never scrolls by itself.
#pragma once

#include "transfers/queue/NMTMRow.h"

#include <QPointer>
#include <QTreeView>
#include <vector>

class NMTM;
class NMTMRowsModel;
class QMenu;

class NMTMBrowser : public QTreeView {
    Q_OBJECT
public:
    NMTMBrowser(NMTM* queue, bool logs, QWidget* parent = nullptr);

    NMTMRowsModel* Model() const;
    // The row under the mouse at the last right button press; invalid when none.
    QModelIndex iRightClickedRow() const { return iRightClicked; }
    // The rows a context command applies to: the right-clicked row alone when it is not among
    // the selected ones, else the selection (first the topmost); none after a right click on
    // empty space. `fromActionsButton`: the selection.
    std::vector<NMTMRow*> IndexesToProcessForContextMenu(bool fromActionsButton) const;
    // Where a row's button is drawn, in the viewport; empty when the row has none.
    QRect ButtonRect(const QModelIndex& index) const;
    // The shared menu shaped for this list.
    QMenu* menu();
    // The Status column's width for the longest texts of a running folder, in the list's font.
    int StatusWidthWanted() const;

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    // The logs list puts its compact-view item into the shared menu; the tasks list takes it out.
    virtual void ShapeMenu(QMenu* menu);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    QPointer<NMTM> iQueue;
    QPersistentModelIndex iRightClicked;
    bool iRightClickOnNothing = false;
};

class NMTMBrowser2 : public NMTMBrowser {
    Q_OBJECT
public:
    NMTMBrowser2(NMTM* queue, QWidget* parent = nullptr) : NMTMBrowser(queue, true, parent) {}

protected:
    void ShapeMenu(QMenu* menu) override;
};
