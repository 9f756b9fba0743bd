// Property lists as the settings, site and history files hold them, XML or binary: any bytes
// are read within the reader's budgets, and what was read is written in both formats again.
#include "platform/PropertyList.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const PropertyList::ReadResult read = PropertyList::Read(bytes);
    if (!read.Ok()) return 0;
    for (const auto format : {PropertyList::Format::Xml, PropertyList::Format::Binary}) {
        const PropertyList::WriteResult written = PropertyList::Write(read.value, format);
        if (written.Ok()) (void)PropertyList::Read(written.bytes);
    }
    return 0;
}
