/*
 * Collects the clauses of a search and tests history entries against them, joined by OR. A new
 * filter is open and passes everything; the first clause added closes it, while Nothing() is
 * closed without a clause and so passes nothing.
 */
#include "sites/history/HistoryFilter.h"

HistoryFilter HistoryFilter::Nothing() {
    HistoryFilter filter;
    filter.iOpen = false;
    return filter;
}

void HistoryFilter::AddCommand(int code) {
    iOpen = false;
    if (!iCommands.contains(code)) iCommands << code;
}

void HistoryFilter::SetStatus(int status) {
    iOpen = false;
    iStatus = status;
}

void HistoryFilter::SetText(const QString& text) {
    iOpen = false;
    iText = text;
}

bool HistoryFilter::Matches(int command, int status, const QString& name, const QString& description) const {
    if (iOpen) return true;
    if (iCommands.contains(command)) return true;
    if (iStatus && *iStatus == status) return true;
    // A null text means no text clause; contains() would find an empty one in every entry.
    if (!iText.isNull() && (name.contains(iText, Qt::CaseInsensitive) ||
                            description.contains(iText, Qt::CaseInsensitive)))
        return true;
    return false;
}
