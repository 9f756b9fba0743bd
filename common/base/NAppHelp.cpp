#include "common/base/NAppHelp.h"

#include <cctype>
#include <cstring>

uint16_t NAppHelp::GetPermCode(const char* text) {
    if (!text || std::strlen(text) < 9) return 0;
    uint16_t mode = 0;
    for (int n = 0; n < 9; ++n) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n + 1])));
        if (c == 'r' || c == 'w' || c == 'x' || c == 'e') mode |= static_cast<uint16_t>(0400 >> n);
    }
    return mode;
}

std::string NAppHelp::GetPermString(uint16_t mode) {
    char type = '-';
    switch (mode & 0xF000) {
    case 0xA000: type = 'l'; break;
    case 0xC000: type = 's'; break;
    case 0x1000: type = 'p'; break;
    case 0x2000: type = 'c'; break;
    case 0x4000: type = 'd'; break;
    case 0x6000: type = 'b'; break;
    default: break;
    }
    std::string text(1, type);
    static const char kLetters[] = "rwxrwxrwx";
    for (int n = 0; n < 9; ++n) text += (mode & (0400 >> n)) ? kLetters[n] : '-';
    return text;
}
