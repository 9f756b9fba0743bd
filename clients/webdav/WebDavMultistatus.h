// The multistatus body of a PROPFIND answer turned into file entries: one per response, with
// the name taken from its href, the folder flag, size and modification date.
//
// The body comes from the server: it is read with QXmlStreamReader (no external entities, a
// bound on entity expansion), nesting deeper than a limit and more entries than the listing
// limit end the parse with a clear error, and only hrefs that name the listed folder itself or
// an item directly inside it are taken. The folder's own response becomes "..", or is left out
// at the top folder. Element names are matched by their local name's ending, so any namespace
// prefix, or none, is accepted.
#pragma once

#include "engine/records/CFileInfoList.h"
#include "engine/text/CTextConverter.h"
#include "engine/text/DateTime.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class WebDavMultistatus {
public:
    static constexpr int kMaxDepth = 64;

    struct Options {
        // The listed folder's URL path, percent escapes decoded, ending with '/'.
        QByteArray listedPath = "/";
        // The listed folder is the top of the site: its own response is not listed.
        bool atTop = false;
        // The site's option to decode %XX in names once more.
        bool percentDecode = false;
        // Unicode to the site's encoding; null keeps names as UTF-8.
        const CTextConverter* encoder = nullptr;
        std::int64_t maxEntries = 4'000'000;
    };

    // Replaces the list's entries. False when the body is not a well-formed XML document, nests
    // too deep or holds too many entries: the list is then empty and `error` says why.
    static bool Parse(const QByteArray& body, const Options& options, CFileInfoList& list, QString* error);

    // An HTTP date (RFC 1123, RFC 850 or asctime form, always UTC) or an ISO 8601 date.
    static bool ParseDate(const QString& text, UTCDateTime* out);
};
