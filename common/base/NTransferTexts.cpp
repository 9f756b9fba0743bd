/*
 * Turns the queue's raw counters into short progress texts. ShortStatus runs the counters through
 * TotalsOf and ConvertBytesStatus, then adds a word for deletes; the time and rate functions stand
 * alone. Nothing is kept between calls.
 */
#include "common/base/NTransferTexts.h"

#include "common/base/NAppHelp.h"
#include "platform/Localization.h"

// The unit changes at 60 and 3600: 59 gives "59 sec", 60 gives "1:00 min", 3600 gives "1:00:00"
// with no unit.
QString NTransferTexts::ConvertTimeLeft(uint32_t s) {
    if (s < 60) return QStringLiteral("%1 sec").arg(s);
    if (s < 3600) return QStringLiteral("%1:%2 min").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// 4294967294 is a marker, not a rate, so it is tested first. Units change at half the next one:
// 511 gives "511.0 B/s", 512 gives "0.5 kB/s", 524288 gives "0.5 MB/s".
QString NTransferTexts::ConvertTransRate(uint32_t r) {
    if (r == 4294967294u) return Localization::Text(QStringLiteral(MLOC("LinkingStr")));
    if (r <= 511) return QStringLiteral("%1 B/s").arg(double(r), 0, 'f', 1);
    if (r <= 524287) return QStringLiteral("%1 kB/s").arg(double(r) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB/s").arg(double(r) / 1048576.0, 0, 'f', 1);
}

// The done bytes come from counter 2, the progress count; counter 5 is not read here.
NTransferTotals NTransferTexts::TotalsOf(const uint64_t* c) {
    NTransferTotals totals;
    totals.itemsLeft = static_cast<int64_t>(c[0]);
    totals.itemsAll = static_cast<int64_t>(c[1]);
    totals.bytesDone = c[2];
    totals.bytesAll = c[3];
    totals.errors = static_cast<int64_t>(c[4]);
    return totals;
}

QString NTransferTexts::ShortStatus(const uint64_t* counters, bool deleteOnly) {
    QString text = ConvertBytesStatus(TotalsOf(counters), QString());
    // The text ends in ": " only when there are no bytes to show, as with pure deletes.
    if (deleteOnly && text.endsWith(QLatin1String(": ")))
        text += Localization::Text(QStringLiteral(MLOC("RemovingF")));
    return text;
}

QString NTransferTexts::ConvertBytesStatus(const NTransferTotals& totals, const QString& separator) {
    int64_t done = totals.itemsAll - totals.itemsLeft;
    if (done > totals.itemsAll) done = totals.itemsAll;
    QString counts;
    if (!separator.isEmpty())
        counts = totals.errors
                     ? QStringLiteral("%1 of %2 (%3 errors) %4 ")
                           .arg(done)
                           .arg(totals.itemsAll)
                           .arg(totals.errors)
                           .arg(separator)
                     : QStringLiteral("%1 of %2 done %3 ").arg(done).arg(totals.itemsAll).arg(separator);
    else
        counts = totals.errors
                     ? QStringLiteral("%1/%2 (%3): ").arg(done).arg(totals.itemsAll).arg(totals.errors)
                     : QStringLiteral("%1/%2: ").arg(done).arg(totals.itemsAll);
    // Both sizes appear while the total is known and not exceeded. With 1,500,000 bytes done of an
    // unknown total (0), only "1.5 MB" is shown; with both at 0 the part stays empty.
    QString bytes;
    if (totals.bytesAll != 0 && totals.bytesDone <= totals.bytesAll)
        bytes = QStringLiteral("%1 of %2")
                    .arg(NAppHelp::BytesToString(double(totals.bytesDone)),
                         NAppHelp::BytesToString(double(totals.bytesAll)));
    else if (totals.bytesDone > totals.bytesAll || (totals.bytesAll == 0 && totals.bytesDone != 0))
        bytes = NAppHelp::BytesToString(double(totals.bytesDone));
    if (bytes.isEmpty() && !separator.isEmpty()) counts.chop(separator.size());
    return counts + bytes;
}
