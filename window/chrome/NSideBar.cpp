/*
 * Notes the model's creation in the service log, nothing more.
 */
#include "window/chrome/NSideBar.h"

#include "common/base/NServiceLog.h"

NSideBar::NSideBar() {
    NServiceLog::Created(QStringLiteral("NSideBar"));
}

NSideBar::~NSideBar() = default;
