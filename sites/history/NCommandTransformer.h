// The history window's command column: a command code as its name, and a typed word as the
// codes whose names hold it ("MOVE" finds REMOVE and MOVE).
#pragma once

#include "sites/history/HistoryFilter.h"

#include <QString>
#include <QVariant>

class NCommandTransformer {
public:
    // The name of a code (1-3, 7, 10-15); "" for any other code or a value that is no number.
    static QString transformedValue(const QVariant& value);
    static QString NameOf(int code);
    // Every command whose name holds the word (any case); a word no name holds finds nothing.
    static HistoryFilter reverseTransformedValue(const QString& typed);
    // The codes whose names hold the upper-cased word, in the order of the search.
    static QList<int> CodesNaming(const QString& upperWord);
};
