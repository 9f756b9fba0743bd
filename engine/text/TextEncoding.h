// Names and texts between a site's byte encoding and platform strings, and percent decoding.
// A function given no converter uses the process-wide ISO Latin-1 one of the needed direction.
#pragma once

#include "engine/text/CString.h"
#include "engine/text/CTextConverter.h"
#include "engine/text/XString.h"

#include <QString>
#include <cstddef>
#include <cstdint>

// A file name as UTF-16: a byte count and at most 255 units.
struct UnicodeNameBuffer {
    static constexpr uint16_t kCapacityBytes = 510;
    uint16_t length = 0; // bytes of `unicode` in use
    char16_t unicode[kCapacityBytes / 2] = {};
};

// The text decoded (at most 255 UTF-16 units) into `out`; read as ASCII when it cannot be
// converted; with `percent` then %XX-decoded. A null text leaves `out` as it was.
void DecodeTextToCString(const char* text, CString& out, const CTextConverter* decoder, bool percent);

// Converts into the buffer, cutting at its capacity; false when there is no converter or the
// conversion fails.
bool ConvertTextToUnicode(const char* text, UnicodeNameBuffer& buffer, const CTextConverter* decoder);

// Encodes into `buffer`, NUL-terminated within `size` (so at most size - 1 bytes of text, cut at
// a character boundary). False for a null string, no converter, no room, or a character the
// encoding cannot hold; the buffer then holds "".
bool EncodeCFStringToText(const QString& string, char* buffer, size_t size, const CTextConverter* encoder);

// Every '%' with two hex digits becomes that byte, except "%00", which stays as it is (a NUL
// would cut the name short). A null text gives null.
void PercentDecode(const char* text, XString& out);

// The same on UTF-16 units (each %XX becomes the unit XX); null gives null.
QString PercentDecodeCFString(const QString& string);

// PercentDecode, then decoded as UTF-8.
void PercentDecodeToCString(const char* text, CString& out);
