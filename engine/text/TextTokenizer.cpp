#include "engine/text/TextTokenizer.h"

#include <cstring>

TextTokenizer::TextTokenizer(const char* text) {
    if (!text || !*text) return;
    iLength = std::strlen(text);
    iText = std::make_unique<char[]>(iLength + 1);
    std::memcpy(iText.get(), text, iLength + 1);
}

char* TextTokenizer::NextToken(const char* delimiters, size_t* length) {
    if (length) *length = 0;
    if (!iText) return nullptr;
    if (!delimiters) delimiters = "";
    char* text = iText.get();
    while (iCursor < iLength && std::strchr(delimiters, text[iCursor]))
        ++iCursor;
    if (iCursor >= iLength) return nullptr;
    const size_t start = iCursor;
    while (iCursor < iLength && !std::strchr(delimiters, text[iCursor]))
        ++iCursor;
    if (iCursor >= iLength && length) *length = iCursor - start;
    if (iCursor < iLength) {
        text[iCursor] = '\0';
        ++iCursor;
    }
    return text + start;
}
