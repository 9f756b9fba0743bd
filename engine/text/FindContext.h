// A name pattern with '*' wildcards, compared without regard to case: the remote find's
// pattern and the extension lists that pick the text or binary transfer type.
#pragma once

#include "engine/text/XString.h"

#include <dirent.h>
#include <memory>

class FindContext {
public:
    static constexpr int kMaxPieces = 15;

    FindContext() = default;
    FindContext(const FindContext&) = delete;
    FindContext& operator=(const FindContext&) = delete;
    // Closes the folder handle when one is open.
    ~FindContext();

    // Splits the upper-cased pattern at '*' (at most 15 pieces; the rest is ignored). An empty
    // pattern matches every name. Always true.
    bool SetPattern(const char* pattern, bool openEnd);
    bool Matches(const char* name) const;
    // Whether the text after the name's last '.' equals one of the pieces.
    bool MatchesExtension(const char* name) const;

    int PieceCount() const { return iCount; }
    const char* Piece(int index) const { return index >= 0 && index < iCount ? iPieces[index] : nullptr; }
    bool OpenStart() const { return iOpenStart; }
    bool OpenEnd() const { return iOpenEnd; }

    // The folder a walk of the find is in, and its open handle; the walk owns both.
    XString iPath;
    DIR* iFolder = nullptr;

private:
    std::unique_ptr<char[]> iPattern;
    int iCount = 0;
    const char* iPieces[kMaxPieces] = {};
    bool iOpenStart = false;
    bool iOpenEnd = false;
};
