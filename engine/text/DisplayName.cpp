/*
 * Turns the raw bytes of a listed name into display text. DecodeNameForDisplay tries the
 * converter, falls back to plain ASCII, then decodes percent escapes and lastly makes control
 * characters visible. That last step must stay last, since an escape such as %0A becomes a control
 * character only once decoded.
 */
#include "engine/text/DisplayName.h"

#include "engine/core/EngineGlobals.h"
#include "engine/text/TextEncoding.h"

namespace {

bool IsControl(char16_t c) {
    return c < 0x20 || c == 0x7F;
}

} // namespace

QString ShowControlCharacters(const QString& text) {
    const qsizetype n = text.size();
    qsizetype first = 0;
    while (first < n && !IsControl(text[first].unicode()))
        ++first;
    if (first == n) return text;
    QString shown = text;
    // data() detaches the copy, so the writes below do not reach the caller's string.
    QChar* units = shown.data();
    for (qsizetype i = first; i < n; ++i) {
        const char16_t c = units[i].unicode();
        // U+000A becomes U+240A by the offset; U+007F lies outside that run and needs its own
        // case.
        if (IsControl(c)) units[i] = QChar(static_cast<char16_t>(c == 0x7F ? 0x2421 : 0x2400 + c));
    }
    return shown;
}

void DecodeNameForDisplay(std::string_view name, CString& out, const CTextConverter* decoder, bool percent) {
    if (!decoder) decoder = EngineGlobals::Latin1ToUnicode();
    UnicodeNameBuffer buffer;
    bool decoded = false;
    if (decoder && decoder->GetDirection() == CTextConverter::Direction::Decode) {
        const auto r =
            decoder->Convert(name.data(), name.size(), buffer.unicode, UnicodeNameBuffer::kCapacityBytes);
        // OutputFull still counts as decoded: a long name is shown cut, not read again as ASCII.
        decoded = r.status != CTextConverter::Status::Failed;
        if (decoded) buffer.length = static_cast<uint16_t>(r.produced);
    }
    QString text;
    if (decoded) {
        text = QString(reinterpret_cast<const QChar*>(buffer.unicode), buffer.length / 2);
        // An empty name must stay distinct from the null that marks an undecodable one.
        if (text.isNull()) text = QLatin1String("");
    } else {
        for (char c : name)
            if (static_cast<unsigned char>(c) >= 0x80) {
                out.SetNull();
                return;
            }
        text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        if (text.isNull()) text = QLatin1String("");
    }
    if (percent) text = PercentDecodeCFString(text);
    out.AssignCFString(ShowControlCharacters(text));
}
