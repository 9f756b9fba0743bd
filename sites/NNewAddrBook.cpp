#include "sites/NNewAddrBook.h"

#include "common/base/NServiceLog.h"

namespace {

NNewAddrBook* gShared = nullptr;

} // namespace

NNewAddrBook::NNewAddrBook() {
    gShared = this;
    NServiceLog::Created(QStringLiteral("NNewAddrBook"));
}

NNewAddrBook::~NNewAddrBook() {
    if (gShared == this) gShared = nullptr;
}

NNewAddrBook* NNewAddrBook::Shared() {
    return gShared;
}

QObject* NNewAddrBook::GetEntryForObjectURL(const QUrl&) const {
    return nullptr;
}

CServerInfo NNewAddrBook::CServerInfoOfOryginal(QObject*) const {
    return CServerInfo();
}
