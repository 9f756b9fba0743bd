// The rows of the site manager's lists for their views: the group list (special groups, then
// the user's), the sites of the selected group and the saved folders of the selected site, as
// the site manager (NNewAddrBook) lists them. The site manager resets the model when its rows
// change.
#pragma once

#include <QAbstractTableModel>

class NNewAddrBook;

class NABListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Kind { Groups, Servers, Paths };
    enum Role {
        SecondLineRole = Qt::UserRole + 1, // a site's address line
        SortIndexRole,                     // a group's sort index
    };

    NABListModel(NNewAddrBook* book, Kind kind, QObject* parent = nullptr);

    Kind iKind() const { return iKind_; }
    // The rows changed (the site manager has its new lists).
    void Reload();
    // The rows' objects are the same: only redraw them.
    void Refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    NNewAddrBook* iBook;
    Kind iKind_;
};
