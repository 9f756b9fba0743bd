#include "clients/sftp/NSshKeys.h"

#include "common/base/NServiceLog.h"

NSshKeys::NSshKeys() {
    NServiceLog::Created(QStringLiteral("NSshKeys"));
}

NSshKeys::~NSshKeys() = default;
