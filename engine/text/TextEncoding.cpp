#include "engine/text/TextEncoding.h"

#include "engine/core/EngineGlobals.h"

#include <cstring>
#include <string>

namespace {

int HexValue(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

} // namespace

bool ConvertTextToUnicode(const char* text, UnicodeNameBuffer& buffer, const CTextConverter* decoder) {
    if (!text) return false;
    if (!decoder) decoder = EngineGlobals::Latin1ToUnicode();
    if (!decoder || decoder->GetDirection() != CTextConverter::Direction::Decode) return false;
    const auto r =
        decoder->Convert(text, std::strlen(text), buffer.unicode, UnicodeNameBuffer::kCapacityBytes);
    if (r.status == CTextConverter::Status::Failed) return false;
    buffer.length = static_cast<uint16_t>(r.produced);
    return true;
}

void DecodeTextToCString(const char* text, CString& out, const CTextConverter* decoder, bool percent) {
    if (!text) return;
    UnicodeNameBuffer buffer;
    if (ConvertTextToUnicode(text, buffer, decoder)) {
        out.AssignCFString(QString(reinterpret_cast<const QChar*>(buffer.unicode), buffer.length / 2));
        if (out.IsNull()) out.AssignCFString(QLatin1String(""));
    } else {
        out.AssignText(text);
    }
    if (percent && !out.IsNull()) out.AssignCFString(PercentDecodeCFString(out.Value()));
}

bool EncodeCFStringToText(const QString& string, char* buffer, size_t size, const CTextConverter* encoder) {
    if (!buffer || size == 0) return false;
    buffer[0] = '\0';
    if (string.isNull()) return false;
    if (!encoder) encoder = EngineGlobals::UnicodeToLatin1();
    if (!encoder || encoder->GetDirection() != CTextConverter::Direction::Encode) return false;
    // Room for the NUL is kept back, so a cut text ends on a whole character.
    const auto r = encoder->Convert(string.utf16(), static_cast<size_t>(string.size()) * 2, buffer, size - 1);
    if (r.status == CTextConverter::Status::Failed) return false;
    buffer[r.produced] = '\0';
    return true;
}

void PercentDecode(const char* text, XString& out) {
    if (!text) {
        out.SetNull();
        return;
    }
    const size_t n = std::strlen(text);
    std::string decoded;
    decoded.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '%' && i + 2 < n) {
            const int hi = HexValue(static_cast<unsigned char>(text[i + 1]));
            const int lo = hi < 0 ? -1 : HexValue(static_cast<unsigned char>(text[i + 2]));
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                decoded.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    out = XString::FromBytes(decoded.data(), decoded.size());
}

QString PercentDecodeCFString(const QString& string) {
    if (string.isNull()) return QString();
    const qsizetype n = string.size();
    QString decoded;
    decoded.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = string[i].unicode();
        if (c == u'%' && i + 2 < n) {
            const char16_t a = string[i + 1].unicode(), b = string[i + 2].unicode();
            const int hi = a < 0x80 ? HexValue(a) : -1;
            const int lo = b < 0x80 ? HexValue(b) : -1;
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                decoded.append(QChar(static_cast<char16_t>(hi * 16 + lo)));
                i += 2;
                continue;
            }
        }
        decoded.append(QChar(c));
    }
    return decoded.isNull() ? QString(QLatin1String("")) : decoded;
}

void PercentDecodeToCString(const char* text, CString& out) {
    XString decoded;
    PercentDecode(text, decoded);
    DecodeTextToCString(decoded.Value(), out, EngineGlobals::Utf8ToUnicode(), false);
}
