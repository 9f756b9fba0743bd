#include "engine/text/SecretScrambler.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxClear = 512;

// Markers of the current form (transform, escape pairs, Base64), the older one (transform and
// escape pairs, no Base64) and the oldest (one XOR per byte).
constexpr unsigned char kMarkerCurrent = 0xB5;
constexpr unsigned char kMarkerEscaped = 0xB4;
constexpr unsigned char kMarkerOldest = 0xB3;

// A transformed byte that would be NUL or the escape byte itself is written as the escape byte
// and the byte XOR 0x40, so the scrambled bytes hold no NUL.
constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kEscapeFlip = 0x40;
constexpr unsigned char kOldestKey = 0xA5;
constexpr unsigned char kKey[16] = {0x5C, 0xE1, 0x37, 0x8A, 0x21, 0xF4, 0x6B, 0x90,
                                    0x0D, 0xB2, 0x49, 0x7E, 0xC3, 0x16, 0xAF, 0x58};

unsigned char Forward(unsigned char b, size_t i) {
    return static_cast<unsigned char>((b ^ kKey[i & 15]) + static_cast<unsigned char>(i * 29));
}

unsigned char Backward(unsigned char t, size_t i) {
    return static_cast<unsigned char>(static_cast<unsigned char>(t - static_cast<unsigned char>(i * 29)) ^
                                      kKey[i & 15]);
}

std::string Transform(std::string_view clear) {
    std::string out;
    out.reserve(clear.size() * 2);
    for (size_t i = 0; i < clear.size(); ++i) {
        const unsigned char t = Forward(static_cast<unsigned char>(clear[i]), i);
        if (t == 0 || t == kEscape) {
            out.push_back(static_cast<char>(kEscape));
            out.push_back(static_cast<char>(t ^ kEscapeFlip));
        } else {
            out.push_back(static_cast<char>(t));
        }
    }
    return out;
}

std::string Untransform(std::string_view bytes) {
    std::string clear;
    size_t i = 0;
    for (size_t at = 0; at < bytes.size() && clear.size() < kMaxClear; ++at, ++i) {
        unsigned char t = static_cast<unsigned char>(bytes[at]);
        if (t == kEscape) {
            if (++at >= bytes.size()) break; // a lone escape at the end carries nothing
            t = static_cast<unsigned char>(bytes[at]) ^ kEscapeFlip;
        }
        clear.push_back(static_cast<char>(Backward(t, i)));
    }
    return clear;
}

bool Overlaps(const void* a, size_t aLength, const void* b, size_t bLength) {
    const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + bLength && pb < pa + aLength;
}

} // namespace

bool IsScrambledMarker(char c) {
    return static_cast<unsigned char>(c) == kMarkerCurrent;
}

void ScrambleSecret(XString& text) {
    std::string_view clear = text.View();
    if (clear.size() > kMaxClear) clear = clear.substr(0, kMaxClear);
    const std::string transformed = Transform(clear);
    std::vector<char> encoded(transformed.size() * 2 + 1 + 80);
    size_t length = encoded.size();
    if (Base64Encode(reinterpret_cast<const unsigned char*>(transformed.data()), transformed.size(),
                     encoded.data(), &length) != 0)
        return;
    std::string result(1, static_cast<char>(kMarkerCurrent));
    result.append(encoded.data(), length);
    text = XString::FromBytes(result.data(), result.size());
}

void UnscrambleSecret(XString& text) {
    const std::string_view stored = text.View();
    if (stored.empty()) return;
    const unsigned char marker = static_cast<unsigned char>(stored[0]);
    const std::string_view body = stored.substr(1);
    std::string clear;
    switch (marker) {
    case kMarkerCurrent: {
        std::vector<unsigned char> decoded(body.size() + 1);
        size_t length = 0;
        if (Base64Decode(body.data(), body.size(), decoded.data(), &length) != 0) return;
        clear = Untransform(std::string_view(reinterpret_cast<const char*>(decoded.data()), length));
        break;
    }
    case kMarkerEscaped:
        clear = Untransform(body);
        break;
    case kMarkerOldest:
        for (size_t i = 0; i < body.size() && i < kMaxClear; ++i)
            clear.push_back(static_cast<char>(static_cast<unsigned char>(body[i]) ^ kOldestKey));
        break;
    default:
        return;
    }
    text = XString::FromBytes(clear.data(), clear.size());
}

int Base64Encode(const unsigned char* bytes, size_t count, char* out, size_t* length) {
    if (!length) return -1;
    if (!bytes || count == 0) {
        if (out && *length > 0) out[0] = '\0';
        *length = 0;
        return 0;
    }
    if (count > size_t(INT_MAX) / 2) return -1;
    const size_t chars = (count + 2) / 3 * 4;
    const size_t needed = chars + (chars + 63) / 64;
    if (!out || *length < needed) return -1;

    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (!ctx) return -1;
    // The coder writes a NUL after its text and may write in pieces; encode aside, then copy.
    std::vector<unsigned char> input;
    if (Overlaps(bytes, count, out, *length)) {
        input.assign(bytes, bytes + count);
        bytes = input.data();
    }
    std::vector<unsigned char> buffer(needed + 66);
    int written = 0, total = 0;
    EVP_EncodeInit(ctx);
    const int ok = EVP_EncodeUpdate(ctx, buffer.data(), &written, bytes, static_cast<int>(count));
    total = written;
    if (ok == 1) {
        EVP_EncodeFinal(ctx, buffer.data() + total, &written);
        total += written;
    }
    EVP_ENCODE_CTX_free(ctx);
    if (ok != 1 || size_t(total) != needed) return -1;
    std::memcpy(out, buffer.data(), needed);
    if (*length > needed) out[needed] = '\0';
    *length = needed;
    return 0;
}

int Base64Decode(const char* text, size_t count, unsigned char* out, size_t* length) {
    if (!length) return -1;
    if (!text || count == 0) {
        *length = 0;
        return 0;
    }
    if (!out || count > size_t(INT_MAX) / 2) return -1;
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (!ctx) return -1;
    // Decoding aside also covers input that overlaps the output.
    std::vector<unsigned char> buffer(count + 4);
    int written = 0, total = 0;
    EVP_DecodeInit(ctx);
    int ok = EVP_DecodeUpdate(ctx, buffer.data(), &written, reinterpret_cast<const unsigned char*>(text),
                              static_cast<int>(count));
    total = written;
    if (ok >= 0) {
        ok = EVP_DecodeFinal(ctx, buffer.data() + total, &written);
        total += written;
    }
    EVP_ENCODE_CTX_free(ctx);
    if (ok < 0 || size_t(total) > count) return -1;
    std::memcpy(out, buffer.data(), size_t(total));
    *length = size_t(total);
    return 0;
}
