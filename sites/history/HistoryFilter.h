// What a search of the history window lets through: an entry passes when it meets any clause
// (its command is one of the codes, its status is the number, its item or result text holds the
// text in any case). The typed text is only ever compared with, never read as a query.
#pragma once

#include <QList>
#include <QString>
#include <optional>

class HistoryFilter {
public:
    // No search: everything passes.
    HistoryFilter() = default;
    // A search that finds nothing.
    static HistoryFilter Nothing();

    bool IsOpen() const { return iOpen; }
    bool Matches(int command, int status, const QString& name, const QString& description) const;

    void AddCommand(int code);
    void SetStatus(int status);
    void SetText(const QString& text);
    const QList<int>& Commands() const { return iCommands; }
    std::optional<int> Status() const { return iStatus; }
    QString Text() const { return iText; }

private:
    bool iOpen = true;
    QList<int> iCommands;
    std::optional<int> iStatus;
    QString iText;
};
