/*
 * Small stateless conversions between bytes, codes and text, plus the engine's wall time; the only
 * storage kept between calls is the per-thread buffer of FourCharCodeText.
 */
#include "engine/core/EngineHelpers.h"

#include "engine/core/EngineClock.h"
#include "platform/Localization.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint32_t ReadUInt32BE(const unsigned char* bytes) {
    // Each byte is widened before its shift: as a promoted int, 0x80 << 24 would not fit. Bytes 50
    // 44 46 20 (hex) give 0x50444620.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

const char* FourCharCodeText(uint32_t code) {
    // Per thread, so that two workers never write into each other's text.
    thread_local char text[5] = {};
    text[0] = static_cast<char>((code >> 24) & 0xFF);
    text[1] = static_cast<char>((code >> 16) & 0xFF);
    text[2] = static_cast<char>((code >> 8) & 0xFF);
    text[3] = static_cast<char>(code & 0xFF);
    text[4] = '\0';
    return text;
}

XString LocalizedXString(const char* key) {
    XString result;
    result.AssignCFString(Localization::Text(QString::fromUtf8(key ? key : "")));
    return result;
}

double CurrentTimeSeconds() {
    return EngineClock::WallTime();
}

void UpperCaseInPlace(char* text) {
    if (!text) return;
    // Bytes outside a-z stay as they are, so multibyte UTF-8 sequences survive.
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}
