/*
 * Covers small text helpers: splitting text into tokens, matching names against star patterns,
 * taking remote paths apart, and reading codes and localized texts. Pattern and path cases are
 * parameterized, so each table row runs as its own test, labelled by the PrintTo function beside
 * its struct. The tokenizer and the find context carry state: SetPattern has to come before
 * matching, and each NextToken call goes on where the last one stopped.
 */
#include "engine/core/EngineHelpers.h"
#include "engine/text/FindContext.h"
#include "engine/core/FtpError.h"
#include "engine/text/RemotePathParts.h"
#include "engine/text/TextTokenizer.h"
#include "platform/Localization.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Collects tokens until the null pointer that marks the end. Each token is copied before the next
// call, so the list does not depend on how long the tokenizer's pointer stays valid.
std::vector<std::string> Tokens(const char* text, const char* delimiters) {
    TextTokenizer tokenizer(text);
    std::vector<std::string> out;
    while (const char* token = tokenizer.NextToken(delimiters))
        out.emplace_back(token);
    return out;
}

TEST(TextTokenizer, SkipsRunsOfDelimiters) {
    // No empty token comes out between the two commas or after the final stop, as either character
    // counts as a delimiter.
    EXPECT_EQ(Tokens("a,,b.", ",."), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Tokens("", ","), std::vector<std::string>{});
    EXPECT_EQ(Tokens(nullptr, ","), std::vector<std::string>{});
    EXPECT_EQ(Tokens(",,,", ","), std::vector<std::string>{});
    EXPECT_EQ(Tokens("one", ","), std::vector<std::string>{"one"});
}

TEST(TextTokenizer, LengthIsGivenOnlyForTheLastToken) {
    TextTokenizer tokenizer("ab cde");
    // Starts at 99, a value no call should leave, to show that the length is written even when it
    // is 0. "ab" has text after it and gets 0, "cde" ends the text and gets 3, and the call that
    // finds nothing sets 0 again.
    size_t length = 99;
    EXPECT_STREQ(tokenizer.NextToken(" ", &length), "ab");
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(tokenizer.NextToken(" ", &length), "cde");
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(tokenizer.NextToken(" ", &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(TextTokenizer, DelimitersMayChangeBetweenTokens) {
    TextTokenizer tokenizer("227 Entering Passive Mode\r\n");
    EXPECT_STREQ(tokenizer.NextToken(" \r\n"), "227");
    // Leaving the space out of the delimiters makes the rest of the reply line one token. It
    // begins with "E", since the space after "227" was consumed by the first call.
    EXPECT_STREQ(tokenizer.NextToken("\r\n"), "Entering Passive Mode");
}

struct MatchCase {
    const char* pattern;
    // Lets the name run on past the last piece: "a*c" matches "abcd" when this is set and fails
    // when it is not.
    bool openEnd;
    const char* name;
    bool matches;
};

// Short, printable names for the test list.
void PrintTo(const MatchCase& c, std::ostream* out) {
    *out << (*c.pattern ? c.pattern : "empty") << (c.openEnd ? " open " : " vs ") << c.name;
}

class FindContextMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FindContextMatch, ComparesWithoutCase) {
    const MatchCase& c = GetParam();
    FindContext context;
    ASSERT_TRUE(context.SetPattern(c.pattern, c.openEnd));
    EXPECT_EQ(context.Matches(c.name), c.matches) << c.pattern << " / " << c.name;
}

// Without a star at an end, the name has to begin or end with the piece there. Pieces may not
// share characters: "AB*BC" matches "ABBC" but not "ABC", where one B would have to serve twice.
// An empty pattern matches like a lone star.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FindContextMatch,
    ::testing::Values(MatchCase{"*.TXT", false, "readme.txt", true},
                      MatchCase{"*.TXT", false, "txtfile", false}, MatchCase{"AB*", false, "abc", true},
                      MatchCase{"AB*", false, "xab", false}, MatchCase{"a*c", false, "abbc", true},
                      MatchCase{"a*c", false, "abcd", false}, MatchCase{"a*c", true, "abcd", true},
                      MatchCase{"", false, "anything", true}, MatchCase{"*", false, "anything", true},
                      MatchCase{"*mid*", false, "a-MID-b", true}, MatchCase{"*mid*", false, "a-mi-d", false},
                      MatchCase{"AB*BC", false, "ABC", false}, MatchCase{"AB*BC", false, "ABBC", true}));

TEST(FindContext, KeepsTheFirstFifteenPieces) {
    std::string pattern;
    // Builds "a*b*c" and so on up to "t", 20 pieces in all. The first 15 end with "o", so "p" to
    // "t" are dropped, and the pieces are stored in upper case.
    for (int i = 0; i < 20; ++i)
        pattern += std::string(i ? "*" : "") + static_cast<char>('a' + i);
    FindContext context;
    context.SetPattern(pattern.c_str(), false);
    ASSERT_EQ(context.PieceCount(), FindContext::kMaxPieces);
    EXPECT_STREQ(context.Piece(0), "A");
    EXPECT_STREQ(context.Piece(14), "O");
    EXPECT_TRUE(context.Matches("abcdefghijklmno"));
    EXPECT_FALSE(context.Matches("abcdefghijklmnop")); // must end with the fifteenth piece
}

TEST(FindContext, MatchesExtensionsExactly) {
    FindContext context;
    context.SetPattern("txt", false);
    // Compares the whole pattern with what follows the last dot, ignoring case. A name with no
    // dot, or with nothing after it, has no extension to match. An empty pattern fails too,
    // although it matches when a whole name is compared.
    EXPECT_TRUE(context.MatchesExtension("notes.TXT"));
    EXPECT_TRUE(context.MatchesExtension("archive.tar.txt"));
    EXPECT_FALSE(context.MatchesExtension("notes.txt2"));
    EXPECT_FALSE(context.MatchesExtension("txt"));
    EXPECT_FALSE(context.MatchesExtension("notes."));
    FindContext empty;
    empty.SetPattern("", false);
    EXPECT_FALSE(empty.MatchesExtension("a.txt"));
}

struct PathCase {
    const char* path;
    bool vms;
    const char* last;
    const char* parent;
    // The value VmsLastComponent should leave in its flag: "[A.B]file.txt" turns 1 into 0, while
    // "[A.B.C]" leaves it at 1.
    int flagAfter; // -1: Unix form
};

// Short, printable names for the test list.
void PrintTo(const PathCase& c, std::ostream* out) {
    // Bytes below 0x20 print as dots, so that a path cannot break up the test list.
    for (const char* p = c.path; *p; ++p)
        *out << (static_cast<unsigned char>(*p) < 0x20 ? '.' : *p);
}

class RemotePathPartsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(RemotePathPartsTest, LastComponentAndParent) {
    const PathCase& c = GetParam();
    int flag = c.vms ? 1 : 0;
    EXPECT_STREQ(VmsLastComponent(XString(c.path), &flag).CStr(), c.last);
    if (c.flagAfter >= 0) {
        EXPECT_EQ(flag, c.flagAfter);
    }
    // A fresh flag is needed, because the call above may have changed the first one.
    int parentFlag = c.vms ? 1 : 0;
    EXPECT_STREQ(RemoteSuperPath(XString(c.path), &parentFlag).CStr(), c.parent);
    // For Unix paths, leaving out the flag has to give the same result as passing a flag of 0.
    if (!c.vms) {
        EXPECT_STREQ(VmsLastComponent(XString(c.path)).CStr(), c.last);
        EXPECT_STREQ(RemoteSuperPath(XString(c.path)).CStr(), c.parent);
    }
}

// "[A.B.C]" splits into "C" and "[A.B]", but "[TOP]" has no level above it and is both its own
// last part and its own parent. A Unix parent keeps its closing slash, as in "/a/" for "/a/b", and
// a bare name has an empty parent.
INSTANTIATE_TEST_SUITE_P(
    Forms, RemotePathPartsTest,
    ::testing::Values(PathCase{"[A.B.C]", true, "C", "[A.B]", 1}, PathCase{"[A.B]B", true, "B", "[A.B]", 0},
                      PathCase{"[A.B]file.txt", true, "file.txt", "[A.B]", 0},
                      PathCase{"[TOP]", true, "[TOP]", "[TOP]", 1}, PathCase{"[A.B.]", true, "", "[A.B.]", 1},
                      PathCase{"X", true, "X", "X", 1}, PathCase{"/a/b/", false, "b", "/a/", -1},
                      PathCase{"/a/b", false, "b", "/a/", -1}, PathCase{"name", false, "name", "", -1},
                      PathCase{"/", false, "", "/", -1}));

TEST(EngineHelpers, BigEndianAndFourCharCodes) {
    // C3 and 80 have their top bit set, so reading them as signed chars would spoil the bytes
    // above them.
    const unsigned char bytes[] = {0x41, 0xC3, 0x80, 0x42};
    EXPECT_EQ(ReadUInt32BE(bytes), 0x41C38042u);
    // The code's last byte is a space, and it must survive in the text.
    EXPECT_STREQ(FourCharCodeText(0x50444620), "PDF ");
}

TEST(EngineHelpers, UpperCaseAndCopies) {
    char text[] = "abc-xyz.Txt";
    UpperCaseInPlace(text);
    EXPECT_STREQ(text, "ABC-XYZ.TXT");
    // Null is accepted; the call just has to return.
    UpperCaseInPlace(nullptr);
}

TEST(EngineHelpers, LocalizedTextsAndTheClock) {
    EXPECT_STREQ(LocalizedXString("FtpNoErr").CStr(), "No error.");
    EXPECT_STREQ(LocalizedXString("NoSuchKey_x").CStr(), "NoSuchKey_x");
    // Seconds since 1970 passed 1.6e9 in 2020, so a clock that counted from system start would
    // fall far short.
    EXPECT_GT(CurrentTimeSeconds(), 1.6e9);
}

TEST(FtpErrorKeys, EveryCodeHasAKeyWithAText) {
    // Walks the table by index, so a key added without a localized text fails here with its
    // number.
    for (int code = 0; code < kFtpErrorKeyCount; ++code)
        EXPECT_TRUE(Localization::Has(QString::fromLatin1(FtpErrorKeys[code]))) << code;
    EXPECT_STREQ(FtpErrorKey(FtpSetSize), FtpErrorKey(FtpSetSizeOpposite));
    EXPECT_STREQ(FtpErrorKey(FtpAbortErr), FtpErrorKey(FtpAbortErr2));
    EXPECT_STREQ(FtpErrorKey(44), "List");
    // Codes without a meaning of their own get the unknown-error key; a negative code in
    // particular must not be used as a table index.
    EXPECT_STREQ(FtpErrorKey(70), "FtpUnknownErr");
    EXPECT_STREQ(FtpErrorKey(-1), "FtpUnknownErr");
}

} // namespace
