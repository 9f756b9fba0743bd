#include "engine/text/SecretScrambler.h"

#include <QRandomGenerator>
#include <cctype>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string Text(const XString& s) {
    return std::string(s.View());
}

XString Bytes(const std::string& bytes) {
    return XString::FromBytes(bytes.data(), bytes.size());
}

std::string Scrambled(const std::string& clear) {
    XString text = Bytes(clear);
    ScrambleSecret(text);
    return Text(text);
}

std::string Unscrambled(const std::string& stored) {
    XString text = Bytes(stored);
    UnscrambleSecret(text);
    return Text(text);
}

std::string Decode(const std::string& base64) {
    std::vector<unsigned char> out(base64.size() + 1);
    size_t length = 0;
    EXPECT_EQ(Base64Decode(base64.data(), base64.size(), out.data(), &length), 0);
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

} // namespace

TEST(SecretScrambler, EveryClearTextComesBack) {
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes.push_back(char(b));
    std::string random;
    QRandomGenerator generator(7);
    for (int i = 0; i < 512; ++i)
        random.push_back(char(generator.bounded(256)));
    const std::string cases[] = {"",
                                 "a",
                                 "guest@example.com",
                                 "p\xc3\xa4ss w\xc3\xb6rd",
                                 std::string(3, '\0'),
                                 std::string(40, '\x1b'),
                                 allBytes,
                                 allBytes + allBytes,
                                 random};
    for (const std::string& clear : cases) {
        const std::string stored = Scrambled(clear);
        ASSERT_FALSE(stored.empty());
        EXPECT_TRUE(IsScrambledMarker(stored[0]));
        EXPECT_EQ(stored.find('\0'), std::string::npos) << "scrambled text holds a NUL";
        EXPECT_EQ(stored.find(clear.size() > 3 ? clear : std::string("\x01\x02\x03")), std::string::npos);
        for (size_t i = 1; i < stored.size(); ++i) {
            const char c = stored[i];
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' ||
                        c == '\n')
                << "byte " << int(static_cast<unsigned char>(c)) << " at " << i;
        }
        EXPECT_EQ(Unscrambled(stored), clear);
    }
}

TEST(SecretScrambler, ClearTextIsCutAt512Bytes) {
    const std::string longText(700, 'x');
    EXPECT_EQ(Unscrambled(Scrambled(longText)), std::string(512, 'x'));
    XString null;
    ScrambleSecret(null);
    EXPECT_TRUE(IsScrambledMarker(null.CharAt(0)));
    UnscrambleSecret(null);
    EXPECT_EQ(Text(null), "");
}

TEST(SecretScrambler, TextWithoutAMarkerOrDamagedStaysAsItIs) {
    const std::string scrambled = Scrambled("secret");
    const std::string cases[] = {"", "plain password", "\xc3\xa9t\xc3\xa9",
                                 std::string(1, scrambled[0]) + "!!not base64!!"};
    for (const std::string& text : cases)
        EXPECT_EQ(Unscrambled(text), text);
    XString null;
    UnscrambleSecret(null);
    EXPECT_TRUE(null.IsNull());
}

TEST(SecretScrambler, OlderFormsAreRead) {
    // The older form is the current one without its Base64 step, behind its own marker.
    const std::string current = Scrambled("older secret");
    const std::string escaped = std::string(1, '\xb4') + Decode(current.substr(1));
    EXPECT_EQ(Unscrambled(escaped), "older secret");
    // The oldest form turned each byte with one XOR.
    std::string oldest(1, '\xb3');
    for (char c : std::string("oldest"))
        oldest.push_back(char(static_cast<unsigned char>(c) ^ 0xA5));
    EXPECT_EQ(Unscrambled(oldest), "oldest");
}

TEST(SecretScrambler, OnlyTheCurrentMarkerCounts) {
    const char marker = Scrambled("x")[0];
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(IsScrambledMarker(char(b)), char(b) == marker) << b;
    // No text in UTF-8 can begin with it.
    EXPECT_GE(static_cast<unsigned char>(marker), 0x80);
    EXPECT_LE(static_cast<unsigned char>(marker), 0xBF);
}

TEST(Base64, EncodesInLinesOf64Characters) {
    struct Case {
        size_t bytes;
        std::string expected;
    } cases[] = {
        {0, ""},
        {1, "AA==\n"},
        {48, std::string(64, 'A') + "\n"},
        {49, std::string(64, 'A') + "\nAA==\n"},
        {96, std::string(64, 'A') + "\n" + std::string(64, 'A') + "\n"},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> zeros(c.bytes, 0);
        char out[512];
        size_t length = sizeof out;
        ASSERT_EQ(Base64Encode(zeros.data(), zeros.size(), out, &length), 0) << c.bytes;
        EXPECT_EQ(std::string(out, length), c.expected) << c.bytes;
    }
}

TEST(Base64, TooSmallAnOutputIsRefusedUntouched) {
    const std::string input(49, 'q');
    char out[80];
    std::memset(out, '#', sizeof out);
    size_t length = 69; // one short of 70
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &length),
              -1);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#'));
    length = 70;
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &length),
              0);
    EXPECT_EQ(length, 70u);
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, nullptr),
              -1);
    EXPECT_EQ(Base64Decode("AA==", 4, reinterpret_cast<unsigned char*>(out), nullptr), -1);
}

TEST(Base64, DecodesWhatItEncodesAlsoInPlace) {
    QRandomGenerator generator(11);
    for (size_t n = 0; n < 200; n += 7) {
        std::string input;
        for (size_t i = 0; i < n; ++i)
            input.push_back(char(generator.bounded(256)));
        std::vector<char> encoded(n * 2 + 8);
        size_t length = encoded.size();
        ASSERT_EQ(
            Base64Encode(reinterpret_cast<const unsigned char*>(input.data()), n, encoded.data(), &length),
            0);
        size_t decodedLength = 0;
        // Decode over the encoded text itself.
        auto* place = reinterpret_cast<unsigned char*>(encoded.data());
        ASSERT_EQ(Base64Decode(encoded.data(), length, place, &decodedLength), 0) << n;
        EXPECT_EQ(std::string(encoded.data(), decodedLength), input) << n;
    }
}

TEST(Base64, MalformedTextIsRefused) {
    unsigned char out[64];
    size_t length = 0;
    EXPECT_EQ(Base64Decode("A!==", 4, out, &length), -1);
    EXPECT_EQ(Base64Decode("AAAA", 0, out, &length), 0);
    EXPECT_EQ(length, 0u);
}
