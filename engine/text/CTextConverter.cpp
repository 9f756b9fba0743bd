/*
 * Converts text between a named byte encoding and host-order UTF-16, with one iconv handle per
 * converter. The factories turn an encoding number into an iconv name, open the handle and return
 * null on failure, so a constructed converter holds an open handle until its destructor closes it.
 * Decode and Encode size a buffer and go through Convert, which takes the process-wide lock and
 * leaves the loop to RunLocked. An iconv handle can carry shift state from call to call, so
 * RunLocked resets it before each text and flushes it after.
 */
#include "engine/text/CTextConverter.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// The platform string's units in the host's byte order, without a byte-order mark.
const char* const kUtf16Host = (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) ? "UTF-16LE" : "UTF-16BE";

struct EncodingName {
    StringEncoding encoding;
    const char* iconvName;
};

// Extend as sites need more encodings; the names are glibc iconv's.
constexpr EncodingName kEncodingNames[] = {
    {kStringEncodingUTF8, "UTF-8"},
    {kStringEncodingMacRoman, "MACINTOSH"},
    {kStringEncodingMacJapanese, "SHIFT_JIS"},
    {kStringEncodingISOLatin1, "ISO-8859-1"},
    {kStringEncodingISOLatin2, "ISO-8859-2"},
    {kStringEncodingISOLatin9, "ISO-8859-15"},
    {kStringEncodingDOSJapanese, "CP932"},
    {kStringEncodingWindowsLatin1, "CP1252"},
    {kStringEncodingWindowsLatin2, "CP1250"},
    {kStringEncodingWindowsCyrillic, "CP1251"},
    {kStringEncodingASCII, "ASCII"},
    {kStringEncodingGB18030, "GB18030"},
    {kStringEncodingEUCJP, "EUC-JP"},
    {kStringEncodingEUCKR, "EUC-KR"},
    {kStringEncodingShiftJIS, "SHIFT_JIS"},
    {kStringEncodingKOI8R, "KOI8-R"},
    {kStringEncodingBig5, "BIG5"},
};

// The class stores the handle as a plain pointer, which keeps iconv.h out of the header.
iconv_t Handle(void* handle) {
    return static_cast<iconv_t>(handle);
}

} // namespace

// The mutex is built on the first call, so it is ready even for code that runs during static
// initialisation. It is not recursive: a caller that already holds it must not call Convert,
// Decode or Encode.
std::mutex& TextEncodingLock() {
    static std::mutex lock;
    return lock;
}

// Two numbers share the name "SHIFT_JIS", so a name cannot be mapped back to a single number.
const char* CTextConverter::IconvName(StringEncoding encoding) {
    for (const auto& entry : kEncodingNames)
        if (entry.encoding == encoding) return entry.iconvName;
    return nullptr;
}

std::unique_ptr<CTextConverter> CTextConverter::Make(StringEncoding encoding, Direction direction,
                                                     Invalid invalid) {
    const char* name = IconvName(encoding);
    return name ? MakeNamed(name, direction, invalid) : nullptr;
}

std::unique_ptr<CTextConverter> CTextConverter::MakeNamed(const char* iconvName, Direction direction,
                                                          Invalid invalid) {
    // An empty name has to be refused here because glibc takes it to mean the current locale's
    // encoding.
    if (!iconvName || !*iconvName) return nullptr;
    // Reject iconv's suffixes ("//IGNORE", "//TRANSLIT"): they would change what failure means.
    if (std::strchr(iconvName, '/')) return nullptr;
    const bool decode = direction == Direction::Decode;
    // iconv_open takes the target first and the source second, so a decoder has the UTF-16 name in
    // front.
    iconv_t handle = iconv_open(decode ? kUtf16Host : iconvName, decode ? iconvName : kUtf16Host);
    // Failure is the value -1, not null. It must be caught before an object exists, or the
    // destructor would pass it to iconv_close.
    if (handle == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return std::unique_ptr<CTextConverter>(
        new CTextConverter(handle, QByteArray(iconvName), direction, invalid));
}

CTextConverter::CTextConverter(void* handle, QByteArray name, Direction direction, Invalid invalid)
    : fHandle(handle), fName(std::move(name)), fDirection(direction), fInvalid(invalid) {}

CTextConverter::~CTextConverter() {
    iconv_close(Handle(fHandle));
}

// The caller must hold TextEncodingLock. The pointers and counts are references that move along
// with the conversion, and Convert works out the bytes written from what is left in outLeft.
CTextConverter::Status CTextConverter::RunLocked(const char*& in, size_t& inLeft, char*& out,
                                                 size_t& outLeft) const {
    iconv_t cd = Handle(fHandle);
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // a shared converter starts each text afresh
    while (inLeft > 0) {
        // Any result other than -1 means the whole input was consumed; a positive count only tells
        // of inexact conversions.
        if (iconv(cd, const_cast<char**>(&in), &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
        // iconv stops before a character that does not fit, so the output so far ends on a whole
        // character. The flush is skipped, and the reset at the next call clears any state left
        // behind.
        if (errno == E2BIG) return Status::OutputFull;
        if (errno != EILSEQ && errno != EINVAL) return Status::Failed;
        if (fDirection == Direction::Encode || fInvalid == Invalid::Fail) return Status::Failed;
        // An unreadable byte (or a sequence cut short at the end) becomes U+FFFD.
        if (outLeft < 2) return Status::OutputFull;
        const uint16_t unit = 0xFFFD;
        std::memcpy(out, &unit, 2);
        out += 2;
        outLeft -= 2;
        // Only one byte is skipped before decoding resumes, so a broken sequence can give several
        // replacements: the UTF-8 bytes 41 E2 82 become the units 0041 FFFD FFFD.
        ++in;
        --inLeft;
    }
    // Stateful encodings such as ISO-2022-JP may still owe a closing escape sequence here, and
    // that too can run out of room.
    if (iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1))
        return errno == E2BIG ? Status::OutputFull : Status::Failed;
    return Status::Done;
}

CTextConverter::Result CTextConverter::Convert(const void* in, size_t inBytes, void* out,
                                               size_t capacity) const {
    Result result;
    // A null pointer is accepted only with a size of 0; otherwise the default Result, Failed with
    // 0 bytes, goes back.
    if ((!in && inBytes) || (!out && capacity)) return result;
    const char* src = static_cast<const char*>(in);
    size_t srcLeft = inBytes;
    char* dst = static_cast<char*>(out);
    size_t dstLeft = capacity;
    {
        std::lock_guard<std::mutex> guard(TextEncodingLock());
        result.status = RunLocked(src, srcLeft, dst, dstLeft);
    }
    // This also counts the partial output of a run that ended in OutputFull or Failed.
    result.produced = capacity - dstLeft;
    return result;
}

QString CTextConverter::Decode(const char* bytes, size_t length) const {
    if (fDirection != Direction::Decode) return QString();
    if (!bytes || length == 0) return QString(QLatin1String(""));
    // One input byte never yields more than two UTF-16 units (a replacement or a pair).
    QByteArray buffer(static_cast<qsizetype>(length * 4 + 8), Qt::Uninitialized);
    const Result r = Convert(bytes, length, buffer.data(), static_cast<size_t>(buffer.size()));
    // OutputFull gives null as well, so cut text is never returned as if it were whole.
    if (r.status != Status::Done) return QString();
    return QString(reinterpret_cast<const QChar*>(buffer.constData()),
                   static_cast<qsizetype>(r.produced / 2));
}

// `out` is assigned only on success; a failed call leaves the caller's bytes as they were.
bool CTextConverter::Encode(const QString& text, QByteArray& out) const {
    if (fDirection != Direction::Encode) return false;
    const size_t inBytes = static_cast<size_t>(text.size()) * 2;
    // Most encodings need at most four bytes per unit; stateful ones may need more, so grow.
    size_t capacity = inBytes * 2 + 16;
    // Each attempt converts the whole text again into a buffer twice as large. Ten units are 20
    // bytes, so the sizes run from 56 up to 7168 before giving up.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray buffer(static_cast<qsizetype>(capacity), Qt::Uninitialized);
        const Result r = Convert(text.utf16(), inBytes, buffer.data(), capacity);
        if (r.status == Status::Done) {
            buffer.truncate(static_cast<qsizetype>(r.produced));
            out = buffer;
            return true;
        }
        // More room cannot help a character that the encoding lacks, so only OutputFull is
        // retried.
        if (r.status == Status::Failed) return false;
        capacity *= 2;
    }
    return false;
}
