// One folder waiting for its size to be counted: the path to count and the shown name that
// finds its row again when the result comes.
#pragma once

#include "engine/text/XString.h"

#include <QObject>
#include <QPointer>
#include <QString>

class NCounterItem {
public:
    XString iPath = XString("");
    QString iDisplayedName;
    // A Get Info window that waits for this size, or none.
    QPointer<QObject> iGetInfo;
};
