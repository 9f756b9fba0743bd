// The outline's model: it adapts the pane's data-source answers (children, cell values, icons,
// colours, rename commits, edit gates) to a QTreeView. Rows stay the pane's plain objects; an
// index points at its row. The pane changes its rows and then reloads (Reload), which keeps
// the view's selection and expanded folders on the rows that are still in the tree.
#pragma once

#include "panes/NFileBrowserRow.h"

#include <QAbstractItemModel>
#include <vector>

class NFileBrowser;

class NFileBrowserModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The used fraction of a volume row in column "3" (a number 0-1) comes in this role.
    static constexpr int kLevelRole = Qt::UserRole + 1;
    // The row's tag colour for the name cell.
    static constexpr int kTagColorRole = Qt::UserRole + 2;

    explicit NFileBrowserModel(NFileBrowser* pane, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    NFileBrowserRow* RowForIndex(const QModelIndex& index) const;
    // The index of a row in the tree as last laid out; invalid for a row that left it.
    QModelIndex IndexForRow(const NFileBrowserRow* row, int column = 0) const;
    // The rows changed: the view lays them out again.
    void Reload();
    // The view laid its rows out again: it holds no plain index of a row that left any more.
    void ViewLaidOut() { iKeepOld.clear(); }
    // A row's cells changed.
    void RefreshRow(const NFileBrowserRow* row);
    void SetHeaderTitle(int column, const QString& title);
    unsigned Stamp() const { return iStamp; }

private:
    void Stamp(const NFileBrowserRow::Array& rows, std::vector<NFileBrowserRow::Ptr>& keep) const;

    NFileBrowser* iPane;
    QString iTitles[6];
    mutable unsigned iStamp = 1;
    // Every row the view may still point at stays alive: the rows of the tree, and the rows
    // that left it until the view has laid itself out again (several reloads may come first).
    mutable std::vector<NFileBrowserRow::Ptr> iKeep;
    std::vector<NFileBrowserRow::Ptr> iKeepOld;
};
