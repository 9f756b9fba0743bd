/*
 * Registers the latest history log built as the shared instance; destroying that instance sets the
 * pointer back to null.
 */
#include "sites/NNewHistoryLog.h"

#include "common/base/NServiceLog.h"

namespace {

NNewHistoryLog* gShared = nullptr;

} // namespace

NNewHistoryLog::NNewHistoryLog() {
    gShared = this;
    NServiceLog::Created(QStringLiteral("NNewHistoryLog"));
}

NNewHistoryLog::~NNewHistoryLog() {
    if (gShared == this) gShared = nullptr;
}

NNewHistoryLog* NNewHistoryLog::Shared() {
    return gShared;
}
