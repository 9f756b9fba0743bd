// One server reply: its numeric code and class, whether it opens a multi-line reply, and its
// text. The FTP client fills it from control lines; the other protocols put a refused request's
// text into it so that the user sees what the service said.
#pragma once

#include <cstddef>
#include <memory>

class FtpReply {
public:
    static constexpr size_t kTextSize = 16385;         // the buffer, terminator included
    static constexpr size_t kMaxParsedText = 16384;    // what Parse copies at most
    static constexpr size_t kMaxJoinedText = 16383;    // what AddText keeps at most
    static constexpr size_t kAddTextThreshold = 16382; // a longer text takes no more

    // Code and class 0, flags cleared; the text buffer only when asked for.
    explicit FtpReply(bool withText = true);
    // A reply with a text buffer, parsed from the line at once.
    explicit FtpReply(const char* line);
    FtpReply(const FtpReply& other);
    FtpReply& operator=(const FtpReply& other);
    ~FtpReply() = default;

    // Whether a line read from the server starts a reply: a code of 100-599 followed by a blank,
    // "-" or the line's end. Anything else (no code, "-550", "0 ok", "1234 x", "6xx") answers no
    // command: it is text for the transcript, never a success.
    static bool IsReplyLine(const char* line);

    // Reads one line: "ddd text" (code and text), "ddd-text" (the first line of a multi-line
    // reply) or any other text (code 0, the whole line as text). A line without any token only
    // sets iNoText and leaves code and class as they were. The text is cut at 16,384 bytes
    // (iCut tells). A sign is no part of a code: "-550 x" is text.
    FtpReply& Parse(const char* line);
    // Copies code, class, both flags and the text; the buffer is made or freed to match.
    void Assign(const FtpReply& other);
    // The text, "" when the reply keeps no text.
    const char* GetText() const { return iText ? iText.get() : ""; }
    bool HasTextBuffer() const { return iText != nullptr; }
    // Joins a further line's text: each string's first CR becomes the LF that ends it. What does
    // not fit is dropped and sets iCut.
    void AddText(const char* text, bool prepend = false);
    // Code and class 0, text emptied, flags cleared (iCut too).
    void Clear();
    // Replaces the text (cut to the buffer); used for the engine's own texts in place of a reply.
    void SetText(const char* text);

    // Code / 100 from 100 up, code / 10 below (integer division).
    static int ClassOf(int code) { return code >= 100 ? code / 100 : code / 10; }

    int iCode = 0;
    int iClass = 0;
    bool iMultiLine = false;
    bool iNoText = false;
    // Part of the server's text was dropped (a line or a reply longer than the buffers): the
    // text must not be taken for a value such as a folder name.
    bool iCut = false;

private:
    std::unique_ptr<char[]> iText;
};
