// The history window's status column: a status as its number ("-" for none), and a typed
// number as the entries of that status.
#pragma once

#include "sites/history/HistoryFilter.h"

#include <QString>
#include <QVariant>

class NStatusTransformer {
public:
    static QString transformedValue(const QVariant& value);
    // The status the typed text reads as (0 when it is no number).
    static HistoryFilter reverseTransformedValue(const QString& typed);

    // How the status column shows an entry's status.
    enum class Look { Plain, Success, Redirect, Failure };
    // 226 with a result text "... N B of M B." where N and M differ is a transfer that ended
    // early (a failure); other 1-299 succeed, 300-399 redirect, 0 is plain, the rest fail.
    static Look LookOf(int status, const QString& description);
};
