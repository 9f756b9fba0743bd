// The server-record dictionary of a stored site: a property list of any shape read into a
// record, and the record's dictionary made again.
#include "engine/records/CServerInfo.h"
#include "platform/PropertyList.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const PropertyList::ReadResult read = PropertyList::Read(bytes);
    if (!read.Ok()) return 0;
    CServerInfo record;
    record.InitWithDictionary(read.value);
    CServerInfo again;
    again.InitWithDictionary(record.CreateDictionary());
    return 0;
}
