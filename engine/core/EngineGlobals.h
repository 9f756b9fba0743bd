// Process-wide values of the engine: the four shared text converters and the names of the
// transfer modes. Made once, on the first use from any thread (or by Init at start-up), and
// kept to the end of the process so that a late worker never finds them gone.
#pragma once

#include "engine/text/CTextConverter.h"

#include <QString>

namespace EngineGlobals {

enum TransferModeName : int {
    kModeNameAscii = 0,
    kModeNameBinary = 1,
    kModeNameMacBinary = 2,
    kModeNameAutomatic = 3,
};

// Makes everything below; safe to call more than once and from any thread.
void Init();

// Each is null when iconv cannot make it.
const CTextConverter* Utf8ToUnicode();
const CTextConverter* UnicodeToUtf8();
const CTextConverter* UnicodeToLatin1();
const CTextConverter* Latin1ToUnicode();

// The localized name of a transfer mode; "" for an unknown one.
const QString& TransferModeText(TransferModeName which);

} // namespace EngineGlobals
