// The rows of the history window: the entries of one server record that pass the search, newest
// first, with the texts and colours of their columns. Rows are copies of the stored values, so
// the table never reads an entry that clearing has just deleted.
#pragma once

#include "sites/history/HistoryFilter.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>

class StoredObject;

class NHistoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kStart, kCommand, kName, kStatus, kResult, kEnd, kColumns };

    struct Row {
        QString name;
        int cmd = 0;
        int status = 0;
        QString description;
        QDateTime start;
        QDateTime end;
    };

    using QAbstractTableModel::QAbstractTableModel;

    // The entries (Log objects) of a server record, filtered and sorted by start, newest first.
    void Load(const QList<StoredObject*>& logs, const HistoryFilter& filter);
    const QList<Row>& Rows() const { return iRows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<Row> iRows;
};
