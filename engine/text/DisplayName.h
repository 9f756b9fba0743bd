// Display names of listed names: what a user sees of name bytes that the server sent. The bytes
// themselves stay untouched in the entry (commands send exactly what was listed); only the
// display form makes control characters visible, so that a name with a line break, a NUL or a
// terminal escape reads as what it is instead of hiding part of itself.
#pragma once

#include "engine/text/CString.h"
#include "engine/text/CTextConverter.h"

#include <QString>
#include <string_view>

// Control characters (U+0000 to U+001F and U+007F) become their pictures (U+2400 to U+241F and
// U+2421). A text without any comes back as it is.
QString ShowControlCharacters(const QString& text);

// The display name of name bytes, every byte counted (a NUL included): decoded with `decoder`
// (ISO Latin-1 without one) and cut at 255 UTF-16 units as every decoded name is, read as
// ASCII when it cannot be decoded (null when it holds bytes of 0x80 and above), %XX-decoded
// when `percent` is set, control characters shown visibly.
void DecodeNameForDisplay(std::string_view name, CString& out, const CTextConverter* decoder, bool percent);
