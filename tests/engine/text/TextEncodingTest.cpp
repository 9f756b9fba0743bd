#include "engine/text/TextEncoding.h"

#include "engine/text/CTextConverter.h"
#include "engine/core/EngineGlobals.h"

#include <QString>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Direction = CTextConverter::Direction;

std::unique_ptr<CTextConverter> Decoder(StringEncoding e) {
    return CTextConverter::Make(e, Direction::Decode);
}
std::unique_ptr<CTextConverter> Encoder(StringEncoding e) {
    return CTextConverter::Make(e, Direction::Encode);
}

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

// --- Converters ------------------------------------------------------------------------------------

TEST(TextConverter, RoundTripsThroughSiteEncodings) {
    struct Case {
        StringEncoding encoding;
        const char* text;  // UTF-8
        std::string bytes; // in the site's encoding
    } cases[] = {
        {kStringEncodingUTF8, "Grüße 日本",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC"},
        {kStringEncodingUTF8, "emoji 😀", "emoji \xF0\x9F\x98\x80"},
        {kStringEncodingISOLatin1, "Grüße ÿ",
         "Gr\xFC\xDF"
         "e \xFF"},
        {kStringEncodingMacRoman, "Grüße é™",
         "Gr\x9F\xA7"
         "e \x8E\xAA"},
        {kStringEncodingWindowsLatin1, "€ café", "\x80 caf\xE9"},
        {kStringEncodingShiftJIS, "あア", "\x82\xA0\x83\x41"},
    };
    for (const auto& c : cases) {
        const auto enc = Encoder(c.encoding);
        const auto dec = Decoder(c.encoding);
        ASSERT_TRUE(enc && dec) << c.encoding;
        QByteArray encoded;
        ASSERT_TRUE(enc->Encode(U(c.text), encoded)) << c.text;
        EXPECT_EQ(encoded.toStdString(), c.bytes) << c.text;
        EXPECT_EQ(dec->Decode(encoded.constData(), static_cast<size_t>(encoded.size())), U(c.text)) << c.text;
    }
}

TEST(TextConverter, MadeFromNamesAndNumbers) {
    EXPECT_STREQ(CTextConverter::IconvName(kStringEncodingUTF8), "UTF-8");
    EXPECT_STREQ(CTextConverter::IconvName(kStringEncodingMacRoman), "MACINTOSH");
    EXPECT_EQ(CTextConverter::IconvName(0x7FFFFFFF), nullptr);
    EXPECT_EQ(CTextConverter::Make(0x7FFFFFFF, Direction::Decode), nullptr);
    EXPECT_EQ(CTextConverter::MakeNamed("NO-SUCH-ENCODING", Direction::Decode), nullptr);
    EXPECT_EQ(CTextConverter::MakeNamed("UTF-8//IGNORE", Direction::Decode), nullptr);
    EXPECT_EQ(CTextConverter::MakeNamed(nullptr, Direction::Decode), nullptr);
    const auto koi = CTextConverter::MakeNamed("KOI8-R", Direction::Decode);
    ASSERT_NE(koi, nullptr);
    EXPECT_EQ(koi->Decode("\xF0\xD2\xC9", 3), U("При"));
    EXPECT_EQ(koi->EncodingName(), QByteArray("KOI8-R"));
}

// Whatever bytes a server sends, decoding keeps every byte it can read and marks the rest.
TEST(TextConverter, DecodingBadBytesKeepsTheRest) {
    struct Case {
        StringEncoding encoding;
        std::string bytes;
        const char* text;
    } cases[] = {
        {kStringEncodingUTF8,
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {kStringEncodingUTF8, "ab\xE3\x81", "ab\xEF\xBF\xBD\xEF\xBF\xBD"}, // cut short at the end
        {kStringEncodingUTF8,
         "\xC0\xAF"
         "x",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "x"},                                                                         // overlong '/'
        {kStringEncodingUTF8, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
        {kStringEncodingWindowsLatin1, "x\x81y", "x\xEF\xBF\xBDy"},
        {kStringEncodingShiftJIS, "\x82\xA0\xFF\x82\xA0", "あ\xEF\xBF\xBDあ"},
        {kStringEncodingASCII, "ok\xC3\xA9", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        const auto dec = Decoder(c.encoding);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dec->Decode(c.bytes.data(), c.bytes.size()), U(c.text)) << c.encoding << " " << c.bytes;
    }
    const auto strict =
        CTextConverter::Make(kStringEncodingUTF8, Direction::Decode, CTextConverter::Invalid::Fail);
    EXPECT_TRUE(strict->Decode("a\xFF", 2).isNull());
}

TEST(TextConverter, EncodingFailsOnCharactersTheSiteCannotHold) {
    QByteArray out("untouched");
    EXPECT_FALSE(Encoder(kStringEncodingISOLatin1)->Encode(U("日本"), out));
    EXPECT_FALSE(Encoder(kStringEncodingMacRoman)->Encode(U("Ω ≈ א"), out));
    EXPECT_EQ(out, QByteArray("untouched"));
    // A lone surrogate cannot become UTF-8.
    EXPECT_FALSE(Encoder(kStringEncodingUTF8)->Encode(QString(QChar(0xD800)), out));
    // A decoder does not encode, and the other way round.
    EXPECT_FALSE(Decoder(kStringEncodingUTF8)->Encode(U("a"), out));
    EXPECT_TRUE(Encoder(kStringEncodingUTF8)->Decode("a", 1).isNull());
}

// Workers share the process-wide converters; every conversion must come out whole.
TEST(TextConverter, SharedByManyThreads) {
    const auto dec = Decoder(kStringEncodingUTF8);
    const auto enc = Encoder(kStringEncodingShiftJIS);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const QString text = QStringLiteral("名前 %1 ファイル").arg(t);
            const QByteArray utf8 = text.toUtf8();
            for (int i = 0; i < 2000; ++i) {
                if (dec->Decode(utf8.constData(), static_cast<size_t>(utf8.size())) != text) ++wrong;
                QByteArray sjis;
                if (!enc->Encode(text, sjis) || sjis.size() != 14 + QString::number(t).size()) ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// --- Engine-wide converters -----------------------------------------------------------------------

TEST(EngineGlobals, ConvertersAndTransferModeNames) {
    EngineGlobals::Init();
    ASSERT_NE(EngineGlobals::Utf8ToUnicode(), nullptr);
    ASSERT_NE(EngineGlobals::UnicodeToUtf8(), nullptr);
    ASSERT_NE(EngineGlobals::UnicodeToLatin1(), nullptr);
    ASSERT_NE(EngineGlobals::Latin1ToUnicode(), nullptr);
    EXPECT_EQ(EngineGlobals::Utf8ToUnicode()->GetDirection(), Direction::Decode);
    EXPECT_EQ(EngineGlobals::UnicodeToLatin1()->GetDirection(), Direction::Encode);
    EXPECT_EQ(EngineGlobals::TransferModeText(EngineGlobals::kModeNameAscii), QStringLiteral("ASCII"));
    EXPECT_EQ(EngineGlobals::TransferModeText(EngineGlobals::kModeNameBinary), QStringLiteral("Binary"));
    EXPECT_EQ(EngineGlobals::TransferModeText(EngineGlobals::kModeNameMacBinary),
              QStringLiteral("MacBinary"));
    EXPECT_EQ(EngineGlobals::TransferModeText(EngineGlobals::kModeNameAutomatic),
              QStringLiteral("Automatic"));
    EXPECT_EQ(EngineGlobals::TransferModeText(static_cast<EngineGlobals::TransferModeName>(9)), QString());
}

// --- Names to platform strings -------------------------------------------------------------------

TEST(DecodeTextToCString, DecodesWithTheGivenOrTheLatin1Decoder) {
    const auto utf8 = Decoder(kStringEncodingUTF8);
    struct Case {
        std::string bytes;
        bool useUtf8;
        bool percent;
        const char* out;
    } cases[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         true, false, "Grüße"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         false, false,
         "GrÃ¼Ã\xC2\x9F"
         "e"}, // every byte one Latin-1 character
        {"a%20b", true, true, "a b"},
        {"x%2Fy", true, true, "x/y"},
        {"100%", true, true, "100%"},
        {"%zz", true, true, "%zz"},
        {"a%20b", true, false, "a%20b"},
        {"bad\xFF"
         "byte",
         true, false,
         "bad\xEF\xBF\xBD"
         "byte"},
        {"", true, false, ""},
    };
    for (const auto& c : cases) {
        CString out;
        DecodeTextToCString(c.bytes.c_str(), out, c.useUtf8 ? utf8.get() : nullptr, c.percent);
        EXPECT_FALSE(out.IsNull()) << c.bytes;
        EXPECT_EQ(out.Value(), U(c.out)) << c.bytes;
    }

    CString kept(QStringLiteral("kept"));
    DecodeTextToCString(nullptr, kept, utf8.get(), true);
    EXPECT_EQ(kept.Value(), QStringLiteral("kept")) << "a null text leaves the output alone";
}

TEST(DecodeTextToCString, CutsAt255Units) {
    const auto utf8 = Decoder(kStringEncodingUTF8);
    CString out;
    DecodeTextToCString(std::string(300, 'a').c_str(), out, utf8.get(), false);
    EXPECT_EQ(out.Value(), QString(255, QLatin1Char('a')));

    // A character of two units that does not fit whole is left out, not split.
    const std::string text = std::string(254, 'b') + "\xF0\x9F\x98\x80";
    DecodeTextToCString(text.c_str(), out, utf8.get(), false);
    EXPECT_EQ(out.Value(), QString(254, QLatin1Char('b')));
}

TEST(ConvertTextToUnicode, FillsTheNameBuffer) {
    UnicodeNameBuffer buffer;
    ASSERT_TRUE(ConvertTextToUnicode("caf\xE9", buffer, nullptr));
    EXPECT_EQ(buffer.length, 8);
    EXPECT_EQ(QString(reinterpret_cast<const QChar*>(buffer.unicode), buffer.length / 2), U("café"));

    const auto encoder = Encoder(kStringEncodingUTF8);
    EXPECT_FALSE(ConvertTextToUnicode("x", buffer, encoder.get())) << "an encoder cannot decode";
    EXPECT_FALSE(ConvertTextToUnicode(nullptr, buffer, nullptr));
}

// --- Platform strings to names -------------------------------------------------------------------

TEST(EncodeCFStringToText, TerminatesWithinTheSize) {
    const auto utf8 = Encoder(kStringEncodingUTF8);
    struct Case {
        const char* text;
        size_t size;
        bool useUtf8;
        bool ok;
        std::string out;
    } cases[] = {
        {"abcd", 5, true, true, "abcd"},
        {"abcd", 4, true, true, "abc"},    // exactly the size: size - 1 bytes and the NUL
        {"éé", 4, true, true, "\xC3\xA9"}, // cut before a character that does not fit whole
        {"é", 8, false, true, "\xE9"},     // no encoder: ISO Latin-1
        {"日本", 8, false, false, ""},     // not in ISO Latin-1
        {"", 4, true, true, ""},
    };
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(EncodeCFStringToText(U(c.text), buffer, c.size, c.useUtf8 ? utf8.get() : nullptr), c.ok)
            << c.text;
        EXPECT_EQ(std::string(buffer), c.out) << c.text;
        EXPECT_EQ(buffer[c.size], 'X') << "nothing written past the size";
    }
    char buffer[4] = {'X', 'X', 'X', 'X'};
    EXPECT_FALSE(EncodeCFStringToText(QString(), buffer, sizeof buffer, utf8.get()));
    EXPECT_FALSE(EncodeCFStringToText(U("a"), buffer, 0, utf8.get()));
    EXPECT_EQ(buffer[0], '\0');
}

// --- Percent decoding --------------------------------------------------------------------------------

TEST(PercentDecode, HexPairsOnly) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"%41%6a", "Aj"}, {"ab%4", "ab%4"},   {"100%", "100%"}, {"%zz", "%zz"},
        {"%4G", "%4G"},   {"%%41", "%A"},     {"a%2fb", "a/b"}, {"%FF", "\xFF"},
        {"", ""},         {"x%00y", "x%00y"}, // a NUL would cut the name short
    };
    for (const auto& c : cases) {
        XString out;
        PercentDecode(c.in, out);
        EXPECT_EQ(std::string(out.View()), c.out) << c.in;
    }
    XString null("x");
    PercentDecode(nullptr, null);
    EXPECT_TRUE(null.IsNull());
}

TEST(PercentDecode, OnPlatformStrings) {
    EXPECT_EQ(PercentDecodeCFString(U("%41%6a")), U("Aj"));
    EXPECT_EQ(PercentDecodeCFString(U("caf%e9")), U("café")) << "each pair becomes one unit";
    EXPECT_EQ(PercentDecodeCFString(U("%４１")), U("%４１")) << "units above 255 are no hex digits";
    EXPECT_EQ(PercentDecodeCFString(U("ab%4")), U("ab%4"));
    EXPECT_EQ(PercentDecodeCFString(U("%00")), U("%00"));
    EXPECT_TRUE(PercentDecodeCFString(QString()).isNull());
    EXPECT_FALSE(PercentDecodeCFString(U("")).isNull());
}

TEST(PercentDecode, ToPlatformStringAsUtf8) {
    CString out;
    PercentDecodeToCString("caf%C3%A9%20au%20lait", out);
    EXPECT_EQ(out.Value(), U("café au lait"));
    PercentDecodeToCString("bad%FFbyte", out);
    EXPECT_EQ(out.Value(), U("bad\xEF\xBF\xBD"
                             "byte"));
    CString kept(QStringLiteral("kept"));
    PercentDecodeToCString(nullptr, kept);
    EXPECT_EQ(kept.Value(), QStringLiteral("kept"));
}
