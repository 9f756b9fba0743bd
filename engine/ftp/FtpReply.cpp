#include "engine/ftp/FtpReply.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal number the first `limit` bytes begin with (leading white space allowed), without
// overflow: a huge number stays at INT_MAX. No sign: a reply code is never negative.
int LeadingNumber(const char* text, size_t limit) {
    size_t i = 0;
    while (i < limit && text[i] && IsBlank(text[i]))
        ++i;
    long long value = 0;
    while (i < limit && IsDigit(text[i])) {
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
        ++i;
    }
    return static_cast<int>(value);
}

// Skips delimiters from `pos`; the token's start and length, or false at the end.
bool NextToken(const char* line, size_t length, size_t& pos, const char* delimiters, size_t& start,
               size_t& tokenLength) {
    while (pos < length && std::strchr(delimiters, line[pos]))
        ++pos;
    if (pos >= length) return false;
    start = pos;
    while (pos < length && !std::strchr(delimiters, line[pos]))
        ++pos;
    tokenLength = pos - start;
    if (pos < length) ++pos; // past the one delimiter that ended the token
    return true;
}

// True when the text did not fit.
bool CopyCut(char* buffer, const char* text, size_t length, size_t limit) {
    const size_t n = std::min(length, limit);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n < length;
}

} // namespace

FtpReply::FtpReply(bool withText) {
    if (withText) {
        iText = std::make_unique<char[]>(kTextSize);
        iText[0] = '\0';
    }
}

FtpReply::FtpReply(const char* line) : FtpReply(true) {
    Parse(line);
}

FtpReply::FtpReply(const FtpReply& other) : FtpReply(false) {
    Assign(other);
}

FtpReply& FtpReply::operator=(const FtpReply& other) {
    if (this != &other) Assign(other);
    return *this;
}

bool FtpReply::IsReplyLine(const char* line) {
    if (!line || line[0] < '1' || line[0] > '5' || !IsDigit(line[1]) || !IsDigit(line[2])) return false;
    const char next = line[3];
    return next == ' ' || next == '\t' || next == '-' || next == '\r' || next == '\n' || next == '\0';
}

// A reply line is "ddd text", "ddd-text" (the first line of a multi-line reply) or, inside a
// multi-line reply, any other text. The number found in the first three bytes decides whether
// the first token ends at white space or only at the line end.
FtpReply& FtpReply::Parse(const char* line) {
    if (!line) line = "";
    const size_t length = std::strlen(line);
    const int lead = LeadingNumber(line, 3);
    const char* delimiters = lead != 0 ? " \t\r\n" : "\r\n";

    iMultiLine = false;
    iCut = false;
    size_t pos = 0, start = 0, tokenLength = 0;
    if (!NextToken(line, length, pos, delimiters, start, tokenLength)) {
        iNoText = true;
        return *this;
    }
    iNoText = false;
    const char* token = line + start;
    if (tokenLength >= 4 && token[3] == '-') {
        iMultiLine = true;
        iCode = LeadingNumber(token, 3);
    } else {
        iCode = LeadingNumber(token, tokenLength);
    }
    iClass = ClassOf(iCode);

    if (!iText) return *this;
    if (lead == 0) {
        iCut = CopyCut(iText.get(), line, length, kMaxParsedText);
    } else if (iMultiLine) {
        const size_t from = std::min<size_t>(4, length);
        iCut = CopyCut(iText.get(), line + from, length - from, kMaxParsedText);
    } else if (NextToken(line, length, pos, "\r\n", start, tokenLength)) {
        iCut = CopyCut(iText.get(), line + start, tokenLength, kMaxParsedText);
    } else {
        iText[0] = '\0';
    }
    return *this;
}

void FtpReply::Assign(const FtpReply& other) {
    iCode = other.iCode;
    iClass = other.iClass;
    iMultiLine = other.iMultiLine;
    iNoText = other.iNoText;
    iCut = other.iCut;
    if (!other.iText) {
        iText.reset();
        return;
    }
    if (!iText) iText = std::make_unique<char[]>(kTextSize);
    CopyCut(iText.get(), other.iText.get(), std::strlen(other.iText.get()), kMaxParsedText);
}

void FtpReply::AddText(const char* text, bool prepend) {
    if (!iText || !text) return;
    char* own = iText.get();
    size_t ownLength = std::strlen(own);
    if (ownLength > kAddTextThreshold) {
        if (*text) iCut = true;
        return;
    }
    if (char* cr = std::strchr(own, '\r')) {
        cr[0] = '\n';
        cr[1] = '\0';
        ownLength = static_cast<size_t>(cr + 1 - own);
    }
    size_t addLength = std::strlen(text);
    bool addLineFeed = false;
    if (const char* cr = std::strchr(text, '\r')) {
        addLength = static_cast<size_t>(cr - text);
        addLineFeed = true;
    }
    const size_t wanted = ownLength + addLength + (addLineFeed ? 1 : 0);
    const size_t total = std::min(wanted, kMaxJoinedText);
    if (total < wanted) iCut = true;
    if (prepend) {
        // The new text goes in front: move ours behind it first.
        const size_t front = std::min(addLength + (addLineFeed ? 1 : 0), total);
        const size_t keepOwn = total - front;
        std::memmove(own + front, own, keepOwn);
        const size_t copy = std::min(addLength, front);
        std::memcpy(own, text, copy);
        if (front > copy) own[copy] = '\n';
    } else {
        const size_t room = total - ownLength;
        const size_t copy = std::min(addLength, room);
        std::memcpy(own + ownLength, text, copy);
        if (room > copy) own[ownLength + copy] = '\n';
    }
    own[total] = '\0';
}

void FtpReply::Clear() {
    iCode = 0;
    iClass = 0;
    iMultiLine = false;
    iNoText = false;
    iCut = false;
    if (iText) iText[0] = '\0';
}

void FtpReply::SetText(const char* text) {
    if (!iText) iText = std::make_unique<char[]>(kTextSize);
    if (!text) text = "";
    iCut = CopyCut(iText.get(), text, std::strlen(text), kMaxParsedText);
}
