/*
 * Collects names in one process-wide list; each function holds the same mutex while it touches the
 * list, so threads may mix calls.
 */
#include "common/base/NServiceLog.h"

#include <mutex>

namespace {

std::mutex gMutex;
QStringList gNames;

} // namespace

void NServiceLog::Created(const QString& name) {
    std::lock_guard<std::mutex> lock(gMutex);
    gNames << name;
}

QStringList NServiceLog::Names() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gNames;
}

void NServiceLog::Clear() {
    std::lock_guard<std::mutex> lock(gMutex);
    gNames.clear();
}
