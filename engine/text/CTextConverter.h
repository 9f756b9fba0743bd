// A text-encoding converter between one byte encoding and UTF-16 (the platform string's units),
// over iconv. Converters are shared by worker threads: every conversion runs under the one
// process-wide text-encoding lock, since an iconv handle is not safe to use from two threads.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// A text encoding as the site records keep it (the platform's string-encoding numbers).
using StringEncoding = uint32_t;

constexpr StringEncoding kStringEncodingMacRoman = 0x0000;
constexpr StringEncoding kStringEncodingMacJapanese = 0x0001;
constexpr StringEncoding kStringEncodingISOLatin1 = 0x0201;
constexpr StringEncoding kStringEncodingISOLatin2 = 0x0202;
constexpr StringEncoding kStringEncodingISOLatin9 = 0x020F;
constexpr StringEncoding kStringEncodingDOSJapanese = 0x0421;
constexpr StringEncoding kStringEncodingWindowsLatin1 = 0x0500;
constexpr StringEncoding kStringEncodingWindowsLatin2 = 0x0501;
constexpr StringEncoding kStringEncodingWindowsCyrillic = 0x0502;
constexpr StringEncoding kStringEncodingASCII = 0x0600;
constexpr StringEncoding kStringEncodingGB18030 = 0x0632;
constexpr StringEncoding kStringEncodingEUCJP = 0x0920;
constexpr StringEncoding kStringEncodingEUCKR = 0x0940;
constexpr StringEncoding kStringEncodingShiftJIS = 0x0A01;
constexpr StringEncoding kStringEncodingKOI8R = 0x0A02;
constexpr StringEncoding kStringEncodingBig5 = 0x0A03;
constexpr StringEncoding kStringEncodingUTF8 = 0x08000100;

// The process-wide text-encoding lock; CTextConverter takes it itself around each conversion.
std::mutex& TextEncodingLock();

class CTextConverter {
public:
    // Decode: the encoding's bytes to UTF-16. Encode: UTF-16 to the encoding's bytes.
    enum class Direction { Decode, Encode };
    // What a byte sequence that cannot be converted does: a decoder puts U+FFFD in its place
    // and goes on, so a name keeps every byte that can be read; an encoder always fails.
    enum class Invalid { Replace, Fail };
    enum class Status { Done, OutputFull, Failed };
    struct Result {
        Status status = Status::Failed;
        size_t produced = 0; // bytes written to the output
    };

    // A converter for a string-encoding number; null when the number is unknown or iconv
    // cannot make it.
    static std::unique_ptr<CTextConverter> Make(StringEncoding encoding, Direction direction,
                                                Invalid invalid = Invalid::Replace);
    // The same for an iconv encoding name ("UTF-8", "MACINTOSH", "CP1252", ...).
    static std::unique_ptr<CTextConverter> MakeNamed(const char* iconvName, Direction direction,
                                                     Invalid invalid = Invalid::Replace);
    // The iconv name of a string-encoding number; nullptr when unknown.
    static const char* IconvName(StringEncoding encoding);

    ~CTextConverter();
    CTextConverter(const CTextConverter&) = delete;
    CTextConverter& operator=(const CTextConverter&) = delete;

    Direction GetDirection() const { return fDirection; }
    const QByteArray& EncodingName() const { return fName; }

    // Converts `in` (bytes of the encoding, or host-order UTF-16 for an encoder) into at most
    // `capacity` bytes of `out`, flushes, and starts afresh on the next call. Output that does
    // not fit is cut at a character boundary and reported as OutputFull.
    Result Convert(const void* in, size_t inBytes, void* out, size_t capacity) const;

    // Whole-text helpers without a size limit.
    QString Decode(const char* bytes, size_t length) const; // "" for no bytes; null on failure
    bool Encode(const QString& text, QByteArray& out) const;

private:
    CTextConverter(void* handle, QByteArray name, Direction direction, Invalid invalid);
    Status RunLocked(const char*& in, size_t& inLeft, char*& out, size_t& outLeft) const;

    void* fHandle;
    QByteArray fName;
    Direction fDirection;
    Invalid fInvalid;
};
