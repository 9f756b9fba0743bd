/*
 * Matches names against a '*' pattern without regard to case. SetPattern upper-cases a private
 * copy and cuts it into pieces that point into that copy. Matches looks for the pieces from left
 * to right in the upper-cased name, while MatchesExtension compares each one whole with the text
 * after the last dot. With no pieces, Matches accepts every name and MatchesExtension none.
 */
#include "engine/text/FindContext.h"

#include "engine/core/EngineHelpers.h"

#include <cstring>
#include <string>

FindContext::~FindContext() {
    if (iFolder) closedir(iFolder);
}

bool FindContext::SetPattern(const char* pattern, bool openEnd) {
    iOpenStart = false;
    iOpenEnd = false;
    iCount = 0;
    if (!pattern) pattern = "";
    const size_t length = std::strlen(pattern);
    // This frees the buffer that earlier pieces point into, so a pointer from Piece() does not
    // outlast the next SetPattern.
    iPattern = std::make_unique<char[]>(length + 1);
    std::memcpy(iPattern.get(), pattern, length + 1);
    UpperCaseInPlace(iPattern.get());
    iPieces[0] = iPattern.get();
    if (length == 0) return true;

    iOpenStart = pattern[0] == '*';
    iOpenEnd = openEnd || pattern[length - 1] == '*';
    // Split in place; runs of '*' make no empty pieces.
    char* text = iPattern.get();
    // "*AB*C" yields the pieces "AB" and "C", open at the start but not at the end.
    size_t i = 0;
    while (i < length && iCount < kMaxPieces) {
        while (i < length && text[i] == '*')
            text[i++] = '\0';
        if (i >= length) break;
        iPieces[iCount++] = text + i;
        while (i < length && text[i] != '*')
            ++i;
    }
    if (i < length) text[i] = '\0'; // a 16th piece and beyond are ignored
    return true;
}

bool FindContext::Matches(const char* name) const {
    if (iCount == 0) return true;
    std::string upper = name ? name : "";
    UpperCaseInPlace(upper.data());
    size_t from = 0;
    for (int i = 0; i < iCount; ++i) {
        const size_t at = upper.find(iPieces[i], from);
        if (at == std::string::npos) return false;
        if (i == 0 && !iOpenStart && at != 0) return false;
        // Pieces may not overlap: "AB*BC" does not match "ABC".
        from = at + std::strlen(iPieces[i]);
    }
    if (iOpenEnd) return true;
    const size_t last = std::strlen(iPieces[iCount - 1]);
    // The last piece is tested against the end of the name, not where the search found it: "A*B"
    // matches "ABCB" although the search stopped at the first B.
    return upper.size() >= last && upper.compare(upper.size() - last, last, iPieces[iCount - 1]) == 0;
}

bool FindContext::MatchesExtension(const char* name) const {
    if (iCount == 0 || !name) return false;
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot[1] == '\0') return false;
    std::string extension = dot + 1;
    UpperCaseInPlace(extension.data());
    for (int i = 0; i < iCount; ++i)
        if (extension == iPieces[i]) return true;
    return false;
}
