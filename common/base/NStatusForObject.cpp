#include "common/base/NStatusForObject.h"

#include "platform/Localization.h"

void NStatusForObject::UpdateValue0(uint64_t items, const QString& shownName) {
    iValues[kPending] += items;
    if (iValues[kPending] == 1) {
        iName = shownName;
        return;
    }
    // Read once: the records are made afresh at every refresh.
    static const QString format = Localization::Text(QStringLiteral(MLOC("Items")));
    iName = format.arg(iValues[kPending]);
}
