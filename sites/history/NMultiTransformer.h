// The history window's search over everything: the typed text as a status (when it is a number
// other than 0), as the commands whose names hold it, and as text inside the item or the result
// (any case).
#pragma once

#include "sites/history/HistoryFilter.h"

#include <QString>

class NMultiTransformer {
public:
    static HistoryFilter reverseTransformedValue(const QString& typed);
};
