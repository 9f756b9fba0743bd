// The names of the application's global services in the order they were made, so that the
// start-up order can be read back (by the tests, and in the log when something went wrong).
#pragma once

#include <QStringList>

namespace NServiceLog {

// Notes that a global service now exists.
void Created(const QString& name);
// Every name noted since the last Clear, oldest first.
QStringList Names();
void Clear();

} // namespace NServiceLog
