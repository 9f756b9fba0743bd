// The texts of transfer progress that the panes, the transfer window and the status item share:
// the time left, the rate, and the counts and bytes of the queue's totals.
#pragma once

#include <QString>
#include <cstdint>

// The queue's totals as its texts read them.
struct NTransferTotals {
    int64_t itemsLeft = 0;
    int64_t itemsAll = 0;
    uint64_t bytesAll = 0;
    int64_t errors = 0;
    uint64_t bytesDone = 0;
};

class NTransferTexts {
public:
    // "42 sec", "3:05 min" or "1:02:03". The whole time is shown, however long.
    static QString ConvertTimeLeft(uint32_t seconds);
    static QString ConvertTransRate(uint32_t bytesPerSecond);
    // The counts and bytes text (plain; the colours go with the caller): "3 of 10 done ‧ 1 MB of
    // 5 MB" with a separator, "3/10: 1 MB of 5 MB" without.
    static QString ConvertBytesStatus(const NTransferTotals& totals, const QString& separator);
    // The totals of the queue's six counters: pending items, all items, bytes counted as progress,
    // bytes in total, rows with errors, bytes transferred.
    static NTransferTotals TotalsOf(const uint64_t* counters);
    // The short counts text of the counters ("3/10: 1 MB of 5 MB"), saying so when only deletes run.
    static QString ShortStatus(const uint64_t* counters, bool deleteOnly);
};
