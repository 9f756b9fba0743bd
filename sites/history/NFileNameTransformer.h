// The history window's item column: the last part of the item's path; a rename ("old --> new")
// shows its old name.
#pragma once

#include <QString>
#include <QVariant>

class NFileNameTransformer {
public:
    static QString transformedValue(const QVariant& value);
};
