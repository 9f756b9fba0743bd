// PROPFIND answers as a WebDAV server may send them: any bytes, any nesting, any hrefs.
#include "clients/webdav/WebDavMultistatus.h"
#include "fuzz/FuzzInput.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    WebDavMultistatus::Options options;
    const uint8_t switches = in.Take();
    options.atTop = switches & 1;
    options.percentDecode = switches & 2;
    options.listedPath = (switches & 4) ? QByteArray("/dav/docs/") : QByteArray("/");
    options.maxEntries = (switches & 8) ? 3 : 100000;
    CFileInfoList list;
    QString error;
    const QByteArray body =
        QByteArray::fromRawData(reinterpret_cast<const char*>(in.data), static_cast<qsizetype>(in.size));
    WebDavMultistatus::Parse(body, options, list, &error);
    // Dates are read from outside text too.
    UTCDateTime date;
    WebDavMultistatus::ParseDate(QString::fromUtf8(body.left(64)), &date);
    return 0;
}
