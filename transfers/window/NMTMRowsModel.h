// The queue's rows as the transfer window lists them: the top-level rows, newest first, with the
// tasks of a request below its parent row and the files of a group below the group. Each row
// shows its state icon and name, its size or status text with its progress, and where it goes
// from and to.
//
// The model answers from a picture of the queue's shape taken at each refresh, never from the
// live lists, so the view can only ever hold rows that the picture keeps alive; a refresh follows
// the queue's changes at most twice a second, and repeats while rows run so their progress moves.
// Main thread only.
#pragma once

#include "transfers/queue/NMTMRow.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QTimer>
#include <vector>

class NMTM;
class QTreeView;

class NMTMRowsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { kName = 0, kStatus = 1, kFromTo = 2, kColumns = 3 };
    // The progress (0-100) of a row that is in progress, else -1.
    static constexpr int kProgressRole = Qt::UserRole + 1;

    // `logs`: the transfer-logs list, where a group shows none of its files.
    explicit NMTMRowsModel(NMTM* queue, bool logs = false, QObject* parent = nullptr);

    // A list of the rows (the tasks list, or the logs list) with its cells and menu; the rows that
    // were open stay open when the queue's shape changes.
    static QTreeView* MakeView(NMTM* queue, QWidget* parent, bool logs = false);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    NMTMRow* RowAt(const QModelIndex& index) const;
    // Where a row is shown now, or an invalid index.
    QModelIndex IndexOf(const NMTMRow* row) const;
    // Takes the queue's changes now.
    void Refresh();

private:
    struct Node {
        NMTMRow::Ptr row;
        int parent = -1;  // node number of the parent, -1 at the top
        int position = 0; // place among its siblings
        std::vector<int> children;
    };

    void Add(const NMTMRow::Ptr& row, int parent, std::vector<Node>& nodes, std::vector<int>& siblings) const;
    std::vector<Node> Picture() const;
    const std::vector<int>& ChildNodes(const QModelIndex& parent) const;
    // The first column's index of a node of the picture.
    QModelIndex NodeIndex(size_t node) const;

    QPointer<NMTM> iQueue;
    bool iLogs = false;
    QTimer iThrottle;
    std::vector<Node> iNodes;
    std::vector<int> iTop;
};
