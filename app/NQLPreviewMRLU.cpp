/*
 * Logs the controller's creation; its list of paths starts empty.
 */
#include "app/NQLPreviewMRLU.h"

#include "common/base/NServiceLog.h"

NQLPreviewMRLU::NQLPreviewMRLU() {
    NServiceLog::Created(QStringLiteral("NQLPreviewMRLU"));
}

NQLPreviewMRLU::~NQLPreviewMRLU() = default;
