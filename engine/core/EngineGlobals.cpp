/*
 * Builds one heap record of text converters and mode names on first use and hands out pointers and
 * references into it. Every accessor goes through Get, whose static local makes threads arriving
 * together wait for a single Make. After that the record is only read, through const access.
 */
#include "engine/core/EngineGlobals.h"

#include "platform/Localization.h"

#include <memory>

namespace {

struct Globals {
    std::unique_ptr<CTextConverter> utf8ToUnicode;
    std::unique_ptr<CTextConverter> unicodeToUtf8;
    std::unique_ptr<CTextConverter> unicodeToLatin1;
    std::unique_ptr<CTextConverter> latin1ToUnicode;
    QString modeText[4];
};

Globals* Make() {
    auto* g = new Globals;
    using D = CTextConverter::Direction;
    g->utf8ToUnicode = CTextConverter::Make(kStringEncodingUTF8, D::Decode);
    g->unicodeToUtf8 = CTextConverter::Make(kStringEncodingUTF8, D::Encode);
    g->unicodeToLatin1 = CTextConverter::Make(kStringEncodingISOLatin1, D::Encode);
    g->latin1ToUnicode = CTextConverter::Make(kStringEncodingISOLatin1, D::Decode);
    // The names are looked up once, here, so a localization that changes after the first use does
    // not reach them.
    g->modeText[EngineGlobals::kModeNameAscii] = Localization::Text(QStringLiteral(MLOC("StatASCII")));
    g->modeText[EngineGlobals::kModeNameBinary] = Localization::Text(QStringLiteral(MLOC("StatBINAR")));
    g->modeText[EngineGlobals::kModeNameMacBinary] = Localization::Text(QStringLiteral(MLOC("StatMACBI")));
    g->modeText[EngineGlobals::kModeNameAutomatic] = Localization::Text(QStringLiteral(MLOC("StatCOMBI")));
    return g;
}

// Never destroyed: detached workers may still convert while the process exits.
const Globals& Get() {
    static const Globals* globals = Make();
    return *globals;
}

} // namespace

namespace EngineGlobals {

void Init() {
    (void)Get();
}

const CTextConverter* Utf8ToUnicode() {
    return Get().utf8ToUnicode.get();
}
const CTextConverter* UnicodeToUtf8() {
    return Get().unicodeToUtf8.get();
}
const CTextConverter* UnicodeToLatin1() {
    return Get().unicodeToLatin1.get();
}
const CTextConverter* Latin1ToUnicode() {
    return Get().latin1ToUnicode.get();
}

const QString& TransferModeText(TransferModeName which) {
    // A static, because the function returns a reference that must outlive the call.
    static const QString none(QLatin1String(""));
    // An enum over int can carry other values by a cast: 4 would read past the four elements of
    // modeText.
    if (which < kModeNameAscii || which > kModeNameAutomatic) return none;
    return Get().modeText[which];
}

} // namespace EngineGlobals
