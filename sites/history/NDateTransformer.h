// The history window's date columns: a date as the user's locale writes a short date, with the
// time of day to the second.
#pragma once

#include <QString>
#include <QVariant>

class NDateTransformer {
public:
    // "" for a value that is no date; a null value stays null.
    static QVariant transformedValue(const QVariant& value);
};
