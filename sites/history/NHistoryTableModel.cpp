/*
 * Holds copies of log entries for the history table and answers the view's requests for them. Load
 * reads the stored values of each entry into a Row, keeps the row if the filter matches and sorts
 * what is left; data then picks a row and sends most columns through a transformer, adding
 * tooltips, colour and alignment by role. The model does not follow the store, so its owner has to
 * load again after a change.
 */
#include "sites/history/NHistoryTableModel.h"

#include "common/util/NAppHelpUi.h"
#include "platform/Localization.h"
#include "platform/StoredObject.h"
#include "sites/history/NCommandTransformer.h"
#include "sites/history/NDateTransformer.h"
#include "sites/history/NFileNameTransformer.h"
#include "sites/history/NStatusTransformer.h"

#include <QColor>
#include <QPalette>
#include <QApplication>
#include <algorithm>

void NHistoryTableModel::Load(const QList<StoredObject*>& logs, const HistoryFilter& filter) {
    // Views drop their indexes and selection on a reset, so iRows is replaced only between this
    // call and endResetModel().
    beginResetModel();
    iRows.clear();
    for (const StoredObject* log : logs) {
        Row row;
        row.name = log->Value(QStringLiteral("name")).toString();
        row.cmd = log->Value(QStringLiteral("cmd")).toInt();
        row.status = log->Value(QStringLiteral("status")).toInt();
        row.description = log->Value(QStringLiteral("cmd_description")).toString();
        row.start = log->Value(QStringLiteral("date_b")).toDateTime();
        row.end = log->Value(QStringLiteral("date_e")).toDateTime();
        // The filter gets the whole item, not the shortened one on display: "img" finds
        // "/www/img/a.png" although the column shows "a.png".
        if (filter.Matches(row.cmd, row.status, row.name, row.description)) iRows << row;
    }
    // Stable, so entries with the same start stay in the order they were passed in.
    std::stable_sort(iRows.begin(), iRows.end(), [](const Row& a, const Row& b) { return a.start > b.start; });
    endResetModel();
}

int NHistoryTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent asks for the children of a cell, and a flat table has none.
    return parent.isValid() ? 0 : int(iRows.size());
}

int NHistoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant NHistoryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= iRows.size()) return {};
    const Row& row = iRows[index.row()];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case kStart:
            return NDateTransformer::transformedValue(row.start);
        case kCommand:
            return NCommandTransformer::transformedValue(row.cmd);
        case kName:
            return NFileNameTransformer::transformedValue(row.name);
        case kStatus:
            return NStatusTransformer::transformedValue(row.status);
        case kResult:
            return row.description;
        case kEnd:
            return NDateTransformer::transformedValue(row.end);
        default:
            return {};
        }
    }
    // The cell shows only the last part of the path, or a rename's old name; the tooltip gives the
    // stored item whole.
    if (role == Qt::ToolTipRole && index.column() == kName) return row.name;
    if (role == Qt::ToolTipRole && index.column() == kResult) return row.description;
    if (role == Qt::ForegroundRole && index.column() == kStatus) {
        // A selected row draws its text in the selection's colour whatever this says.
        const bool dark = NAppHelpUi::DarkModeQuick();
        switch (NStatusTransformer::LookOf(row.status, row.description)) {
        case NStatusTransformer::Look::Success:
            return dark ? QColor::fromRgbF(0.45f, 0.8f, 0.2f) : QColor::fromRgbF(0.24f, 0.5f, 0.0f);
        case NStatusTransformer::Look::Redirect:
            return QColor(255, 149, 0);
        case NStatusTransformer::Look::Failure:
            return dark ? QColor(255, 90, 80) : QColor(Qt::red);
        case NStatusTransformer::Look::Plain:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == kStatus)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant NHistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The keys stand in the order of the Column enum because section indexes them directly; a new
    // column needs its key at the same place and a case in data().
    static const char* const kKeys[kColumns] = {MLOC("hlColStart"),  MLOC("hlColCommand"), MLOC("hlColName"),
                                                MLOC("hlColStatus"), MLOC("hlColResult"),  MLOC("hlColEnd")};
    return section >= 0 && section < kColumns ? Localization::Text(QString::fromLatin1(kKeys[section]))
                                              : QVariant();
}
