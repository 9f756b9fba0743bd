// The transfer queue's status record of a pane or a parent row, made afresh at each refresh of
// the queue's status: its rows' items and bytes, their errors, rates and time left, and the name
// that the pane's status line shows for them.
#pragma once

#include <QString>
#include <cstdint>

class NStatusForObject {
public:
    // Values: 0 pending items, 1 all items, 2 bytes counted as progress, 3 bytes in total, 4 rows
    // with errors, 5 bytes transferred, 6 the longest time left of a transferring row (seconds),
    // 7 the sum of the rates (bytes per second), 8 estimated seconds of the rows that do not
    // transfer yet, 9 rows waiting.
    enum Value { kPending, kAll, kProgressBytes, kTotalBytes, kErrors, kDoneBytes, kTimeLeft, kRate,
                 kEstimate, kWaiting, kValues };

    virtual ~NStatusForObject() = default;

    // Adds a pending row's items; the name becomes that row's shown name while it is the only
    // pending item, else the count of pending items in words.
    void UpdateValue0(uint64_t items, const QString& shownName);
    // Everything is done: nothing pending and every byte transferred.
    bool Complete() const { return iValues[kPending] == 0 && iValues[kDoneBytes] == iValues[kTotalBytes]; }

    uint64_t iValues[kValues] = {};
    // A row of the record is held (a question shown, a folder being listed).
    bool iPending = false;
    QString iName;
};
