#include "app/NStatusIcon.h"

#include "common/base/NServiceLog.h"

NStatusIcon::NStatusIcon() {
    NServiceLog::Created(QStringLiteral("NStatusIcon"));
}

NStatusIcon::~NStatusIcon() = default;
