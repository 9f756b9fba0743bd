// Names and texts from a server in the site's encoding: the decoders of every encoding a site
// may name, into the fixed buffers of the engine, with and without percent decoding.
#include "engine/text/CString.h"
#include "engine/text/CTextConverter.h"
#include "engine/text/TextEncoding.h"
#include "engine/text/XString.h"
#include "fuzz/FuzzInput.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace {

// The decoders are built on the first call and kept for the whole process. An encoding for which
// Make returns nothing is left out, so callers must not assume a fixed count or position.
const std::vector<std::unique_ptr<CTextConverter>>& Decoders() {
    static const auto decoders = [] {
        std::vector<std::unique_ptr<CTextConverter>> made;
        for (const StringEncoding encoding :
             {kStringEncodingUTF8, kStringEncodingMacRoman, kStringEncodingISOLatin1,
              kStringEncodingWindowsLatin1, kStringEncodingShiftJIS, kStringEncodingEUCJP,
              kStringEncodingGB18030, kStringEncodingBig5, kStringEncodingKOI8R, kStringEncodingEUCKR}) {
            if (auto decoder = CTextConverter::Make(encoding, CTextConverter::Direction::Decode))
                made.push_back(std::move(decoder));
        }
        return made;
    }();
    return decoders;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const auto& decoders = Decoders();
    const uint8_t pick = in.Take();
    // The same byte picks the decoder and the switches. With ten decoders, 0xC3 (195) picks index
    // 5, turns percent decoding on and selects the full output buffer. The empty test also avoids
    // a modulo by zero.
    const CTextConverter* decoder = decoders.empty() ? nullptr : decoders[pick % decoders.size()].get();
    const bool percent = pick & 0x80;

    const auto* bytes = reinterpret_cast<const char*>(in.data);
    if (decoder) {
        (void)decoder->Decode(bytes, in.size);
        // The limit of 7 makes even short inputs run into the end of the output buffer.
        char out[512];
        (void)decoder->Convert(bytes, in.size, out, (pick & 0x40) ? sizeof out : 7);
    }
    // The engine's text helpers take C strings.
    const std::string text(bytes, in.size);
    CString name;
    DecodeTextToCString(text.c_str(), name, decoder, percent);
    UnicodeNameBuffer buffer;
    ConvertTextToUnicode(text.c_str(), buffer, decoder);
    XString decoded;
    PercentDecode(text.c_str(), decoded);
    CString percentName;
    PercentDecodeToCString(text.c_str(), percentName);
    (void)PercentDecodeCFString(QString::fromUtf8(bytes, static_cast<qsizetype>(in.size)));
    return 0;
}
