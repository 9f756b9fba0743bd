/*
 * Checks how one line of an FTP server's answer is split into code, class, multi-line flag and
 * text, and how further lines are joined to it. A reply object can be parsed into repeatedly, so
 * several tests look at what a later call resets and what it keeps. Others cover the fixed limits
 * of the text buffer, where text is cut and marked, and objects that have no buffer at all.
 */
#include "engine/ftp/FtpReply.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

struct ParseCase {
    const char* line;
    int code;
    int replyClass;
    bool multiLine;
    const char* text;
};

// Short, printable names for the test list.
void PrintTo(const ParseCase& c, std::ostream* out) {
    // Control characters show as dots, so "150\r\n" is listed as "150..". The cast keeps bytes
    // above 0x7F from counting as negative and turning into dots too.
    for (const char* p = c.line; *p; ++p)
        *out << (static_cast<unsigned char>(*p) < 0x20 ? '.' : *p);
}

class FtpReplyParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FtpReplyParse, ReadsCodeClassFlagAndText) {
    const ParseCase& c = GetParam();
    FtpReply reply(c.line);
    EXPECT_EQ(reply.iCode, c.code);
    EXPECT_EQ(reply.iClass, c.replyClass);
    EXPECT_EQ(reply.iMultiLine, c.multiLine);
    EXPECT_FALSE(reply.iNoText);
    EXPECT_STREQ(reply.GetText(), c.text);
}

// The class is the first digit for codes of two or three digits: 230 and 27 both give 2. A huge
// number stops at the largest int, whose class is that divided by 100, 21474836. One separator
// after the code is dropped, and the line end goes as well unless the reply is multi-line or has
// no code.
INSTANTIATE_TEST_SUITE_P(Lines, FtpReplyParse,
                         ::testing::Values(ParseCase{"230 Login OK\r\n", 230, 2, false, "Login OK"},
                                           ParseCase{"211-Features:\r\n", 211, 2, true, "Features:\r\n"},
                                           // a middle line of a multi-line reply is kept whole
                                           ParseCase{" SIZE\r\n", 0, 0, false, " SIZE\r\n"},
                                           ParseCase{"27 Entering Passive Mode (1,2,3,4,5,6)\r\n", 27, 2,
                                                     false, "Entering Passive Mode (1,2,3,4,5,6)"},
                                           ParseCase{"150\r\n", 150, 1, false, ""},
                                           ParseCase{"226  two blanks\r\n", 226, 2, false, " two blanks"},
                                           ParseCase{"421-\r\n", 421, 4, true, "\r\n"},
                                           // a number no int can hold neither overflows nor goes negative
                                           ParseCase{"999999999999999999999 x\r\n", 2147483647, 21474836,
                                                     false, "x"}));

TEST(FtpReply, OnlyACodeOf100To599WithABlankOrDashStartsAReply) {
    // The code may also be followed by a tab, a line end or the end of the string.
    for (const char* line : {"200 OK\r\n", "550-Denied\r\n", "150\r\n", "226", "599\tx", "100 "})
        EXPECT_TRUE(FtpReply::IsReplyLine(line)) << line;
    // Three digits are required, no more and no fewer, with nothing before them; 099 and 631 have
    // the right form but fall outside the range.
    for (const char* line : {"-550 Denied\r\n", "0 Done\r\n", "Done\r\n", "27 Entering\r\n", "2000 x\r\n",
                             "631 c2Vj\r\n", "099 x\r\n", " 200 x\r\n", "200x\r\n", "20", "", "+200 x"})
        EXPECT_FALSE(FtpReply::IsReplyLine(line)) << line;
    EXPECT_FALSE(FtpReply::IsReplyLine(nullptr));
}

// With no digit at the start there is no code to take off, so the whole line stays as text, line
// end included.
TEST(FtpReply, ASignIsNoPartOfACode) {
    const FtpReply reply("-550 Permission denied.\r\n");
    EXPECT_EQ(reply.iCode, 0);
    EXPECT_EQ(reply.iClass, 0);
    EXPECT_STREQ(reply.GetText(), "-550 Permission denied.\r\n");
}

TEST(FtpReply, ACutTextIsMarked) {
    const std::string line = "257 \"/" + std::string(20000, 'a') + "\"\r\n";
    FtpReply reply(line.c_str());
    EXPECT_TRUE(reply.iCut);
    // A new Parse starts the mark afresh, so a short line after a cut one reads as complete.
    reply.Parse("257 \"/short\"\r\n");
    EXPECT_FALSE(reply.iCut);
    // 16,380 characters still fit; it is the ten added next that go over the limit.
    reply.SetText(std::string(16380, 'x').c_str());
    reply.AddText("0123456789");
    EXPECT_TRUE(reply.iCut);
    FtpReply copy(reply);
    EXPECT_TRUE(copy.iCut);
    reply.Clear();
    EXPECT_FALSE(reply.iCut);
}

// Only the no-text flag reports the empty line; code and class stay those of the line before, here
// 550 and 5.
TEST(FtpReply, EmptyLineSetsNoTextAndKeepsCode) {
    FtpReply reply("550 No such file\r\n");
    reply.Parse("\r\n");
    EXPECT_TRUE(reply.iNoText);
    EXPECT_EQ(reply.iCode, 550);
    EXPECT_EQ(reply.iClass, 5);
    reply.Parse("");
    EXPECT_TRUE(reply.iNoText);
    EXPECT_EQ(reply.iCode, 550);
}

TEST(FtpReply, WithoutBufferKeepsOnlyCodeAndClass) {
    // Callers get an empty string and not null from GetText, and AddText has no effect.
    FtpReply reply(false);
    reply.Parse("500 Syntax error\r\n");
    EXPECT_EQ(reply.iCode, 500);
    EXPECT_FALSE(reply.HasTextBuffer());
    EXPECT_STREQ(reply.GetText(), "");
    reply.AddText("more");
    EXPECT_STREQ(reply.GetText(), "");
}

TEST(FtpReply, ParseCutsTheTextAtTheBuffer) {
    const std::string line = "200 " + std::string(20000, 'a') + "\r\n";
    FtpReply reply(line.c_str());
    EXPECT_EQ(std::string(reply.GetText()).size(), FtpReply::kMaxParsedText);
}

TEST(FtpReply, AddTextJoinsLinesWithLineFeeds) {
    FtpReply reply(true);
    reply.SetText("a\r\n");
    reply.AddText("b\r\n");
    // Each CR LF pair becomes a single line feed, while a piece without a line end gets none
    // added.
    EXPECT_STREQ(reply.GetText(), "a\nb\n");
    reply.AddText("c");
    EXPECT_STREQ(reply.GetText(), "a\nb\nc");

    FtpReply front(true);
    front.SetText("tail\r\n");
    // The true puts the new text in front, and only its first line is taken.
    front.AddText("head\r\nrest dropped", true);
    EXPECT_STREQ(front.GetText(), "head\ntail\n");
}

TEST(FtpReply, AddTextStopsAtItsLimits) {
    FtpReply reply(true);
    reply.SetText(std::string(16380, 'x').c_str());
    reply.AddText("0123456789");
    EXPECT_EQ(std::string(reply.GetText()).size(), FtpReply::kMaxJoinedText);
    // a text over 16,382 characters takes nothing more
    reply.AddText("more");
    EXPECT_EQ(std::string(reply.GetText()).size(), FtpReply::kMaxJoinedText);
    // After 16,380 x's there is room for 0, 1 and 2 only, which makes the joined limit 16,383.
    EXPECT_EQ(std::string(reply.GetText()).back(), '2');
}

TEST(FtpReply, AssignCopiesAndMatchesTheBuffer) {
    FtpReply source("211-Status\r\n");
    FtpReply without(false);
    // Assign takes over the source's buffer state in both directions: this target gains a buffer,
    // and the one below loses its own.
    without.Assign(source);
    EXPECT_EQ(without.iCode, 211);
    EXPECT_TRUE(without.iMultiLine);
    EXPECT_STREQ(without.GetText(), "Status\r\n");

    FtpReply bare(false);
    bare.iCode = 5;
    FtpReply with(true);
    with.Assign(bare);
    EXPECT_FALSE(with.HasTextBuffer());
    EXPECT_EQ(with.iCode, 5);

    with.Clear();
    EXPECT_EQ(with.iCode, 0);
    EXPECT_EQ(with.iClass, 0);
}

} // namespace
