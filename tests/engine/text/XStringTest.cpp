/*
 * Exercises the text value class through its public calls: construction, null against empty,
 * moves, conversions, joining, searching, and path handling in Unix, DOS and VMS form. The larger
 * tests loop over a local table of inputs and expected outputs, and print the inputs so that a
 * failing row can be found. Contents are mostly compared through Text; null is asked for
 * separately with IsNull, because a std::string has no null state. Some path calls also change the
 * value they are called on, so those tests check the receiver as well as the result.
 */
#include "engine/text/XString.h"

#include <QString>
#include <gtest/gtest.h>
#include <string>

namespace {

// Copies the view with its full length, so the result stays valid after a temporary such as
// abc.Left(2) is gone.
std::string Text(const XString& s) {
    return std::string(s.View());
}

} // namespace

// --- Construction, null and empty --------------------------------------------------------------

TEST(XString, ConstructorClampsStartAndLength) {
    struct Case {
        const char* text;
        // A negative start counts as 0 without shortening the length, so -7 with length 2 still
        // gives "ab". A negative length means up to the end, and a length past the end is cut:
        // start 4 with length 99 leaves the two bytes "ef".
        long start, length;
        const char* expected;
    } cases[] = {
        {"abcdef", 2, 3, "cde"}, {"abcdef", 10, 2, ""},   {"abcdef", -1, 2, "ab"},
        {"abcdef", -7, 2, "ab"}, {"abcdef", 4, -1, "ef"}, {"abcdef", 4, 99, "ef"},
        {"abcdef", 6, 1, ""},    {"abcdef", 0, 0, ""},    {"abcdef", 0, -5, "abcdef"},
        {"", 0, -1, ""},
    };
    for (const auto& c : cases) {
        const XString s(c.text, c.start, c.length);
        EXPECT_EQ(Text(s), c.expected) << c.text << " " << c.start << " " << c.length;
        // Holds for the empty results too: a start past the end gives empty text, not null.
        EXPECT_FALSE(s.IsNull());
    }
}

TEST(XString, NullStaysApartFromEmptyOnlyWhereItShould) {
    const XString fromNullText(nullptr);
    EXPECT_FALSE(fromNullText.IsNull()) << "the C-text constructor never makes null";
    EXPECT_STREQ(fromNullText.Value(), "");

    XString null;
    EXPECT_TRUE(null.IsNull());
    // Value passes null on as nullptr while CStr turns it into "", so code that hands the text to
    // C string functions needs CStr when the value may be null.
    EXPECT_EQ(null.Value(), nullptr);
    EXPECT_STREQ(null.CStr(), "");

    const XString copy(null);
    EXPECT_TRUE(copy.IsNull()) << "a copy keeps null";
    // Starts with text so that the check proves the old contents are dropped.
    XString assigned("x");
    assigned.Assign(null);
    EXPECT_TRUE(assigned.IsNull());

    XString viaText("abc");
    // Assigning a null C text makes the value null, unlike constructing from one, which gives
    // empty text.
    viaText.AssignText(nullptr);
    EXPECT_TRUE(viaText.IsNull());

    XString viaString("abc");
    // A null QString becomes empty text: the null state does not cross over from the platform
    // string.
    viaString.AssignCFString(QString());
    EXPECT_FALSE(viaString.IsNull());
    EXPECT_TRUE(viaString.IsEmpty());

    // Null and "" compare equal, on either side.
    EXPECT_TRUE(null.IsEqual(""));
    // A nullptr argument counts as empty text here, so a comparison cannot tell null from empty;
    // only IsNull can.
    EXPECT_TRUE(null.IsEqual(nullptr));
    EXPECT_TRUE(XString("").IsEqual(nullptr));
    EXPECT_FALSE(XString("").IsNotEqual(nullptr));
    EXPECT_TRUE(null == XString(""));
    EXPECT_FALSE(XString("a").IsEqual("A"));
}

// A moved-from std::string is only promised to be valid, with unspecified contents. This class
// promises more: the source becomes null, both after move construction and after move assignment.
TEST(XString, MovedFromValueIsNull) {
    XString a("some text that is longer than the small buffer of a string");
    XString b(std::move(a));
    EXPECT_EQ(Text(b), "some text that is longer than the small buffer of a string");
    EXPECT_TRUE(a.IsNull()); // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
    XString c;
    c = std::move(b);
    EXPECT_TRUE(b.IsNull()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.Length(), 58u);
    // An assignment that released its own text before reading the source would lose it here.
    c = c; // self-assignment changes nothing
    EXPECT_EQ(c.Length(), 58u);
}

TEST(XString, DataAndPlatformStringConversions) {
    XString s;
    // The size is given because QByteArray would otherwise stop at the NUL and hold one byte
    // instead of three.
    s.InitWithCFData(QByteArray("a\0b", 3));
    EXPECT_EQ(s.Length(), 3u) << "the data's bytes are kept whole";
    EXPECT_EQ(s.CreateCFData(), QByteArray("a\0b", 3));
    EXPECT_TRUE(XString().CreateCFData().isEmpty());

    XString empty;
    // Empty data gives an empty value, and a null value gives empty data, so null does not survive
    // a round trip through data.
    empty.InitWithCFData(QByteArray());
    EXPECT_FALSE(empty.IsNull());

    // CJK characters take three UTF-8 bytes each; the whole text is kept.
    QString cjk;
    // Each of these characters fits one QChar, so 400 of them make 400 * 3 = 1200 bytes; Length
    // counts bytes, not characters.
    for (int i = 0; i < 400; ++i)
        cjk.append(QChar(0x4E00 + i));
    XString wide;
    wide.AssignCFString(cjk);
    EXPECT_EQ(wide.Length(), 1200u);
    EXPECT_EQ(QString::fromUtf8(wide.Value()), cjk);
}

// --- Joining, parts, search ----------------------------------------------------------------------

TEST(XString, JoiningAndParts) {
    // Append works in place: a null receiver stays null when given null text and becomes an
    // ordinary value with the first real text.
    XString null;
    null.Append(nullptr);
    EXPECT_TRUE(null.IsNull()) << "null text changes nothing";
    null.Append("ab");
    EXPECT_EQ(Text(null), "ab");

    // The joins below return new values and leave abc as it is, so each line starts from "abc"
    // again. Concat and ConcatText add behind, TextConcat and CharConcat add in front.
    const XString abc("abc");
    EXPECT_EQ(Text(abc.Concat(XString("de"))), "abcde");
    EXPECT_EQ(Text(abc.Concat(XString())), "abc");
    EXPECT_EQ(Text(abc.ConcatText(nullptr)), "abc");
    EXPECT_EQ(Text(abc.TextConcat("x/")), "x/abc");
    EXPECT_EQ(Text(abc.CharConcat('/')), "/abc");
    // A NUL character adds nothing rather than putting a NUL byte in front of the text.
    EXPECT_EQ(Text(abc.CharConcat('\0')), "abc");
    // Joining two nulls gives empty text, whereas Append of null text to a null value leaves it
    // null.
    EXPECT_FALSE(XString().Concat(XString()).IsNull());

    EXPECT_EQ(Text(abc.Left(2)), "ab");
    EXPECT_EQ(Text(abc.Left(10)), "abc");
    // Counts are clamped to 0 and the length, so callers may pass an out-of-range count without
    // checking it first.
    EXPECT_EQ(Text(abc.Left(-1)), "");
    EXPECT_EQ(Text(abc.Right(2)), "bc");
    EXPECT_EQ(Text(abc.Right(10)), "abc");
    EXPECT_EQ(Text(abc.Mid(1, 1)), "b");
    // As in the constructor, the start moves to 0 and the length stays 2, hence "ab" and not "a".
    EXPECT_EQ(Text(abc.Mid(-1, 2)), "ab");
    EXPECT_EQ(Text(abc.MidToEnd(1)), "bc");
    EXPECT_EQ(Text(abc.MidToEnd(7)), "");
}

TEST(XString, CharactersAndSearch) {
    XString s("abc");
    EXPECT_EQ(s.CharAt(0), 'a');
    // Index 3 is one past the last character. Reading outside the text gives 0, which is also what
    // a stored NUL would give.
    EXPECT_EQ(s.CharAt(3), 0);
    EXPECT_EQ(s.CharAt(-1), 0);
    EXPECT_EQ(XString().CharAt(0), 0);
    // Writes outside the text are ignored; index 3 does not append.
    s.SetCharAt(3, 'x');
    s.SetCharAt(-1, 'x');
    EXPECT_EQ(Text(s), "abc");
    s.SetCharAt(1, 'X');
    EXPECT_EQ(Text(s), "aXc");
    // Shortens the value from "aXc" to "a", so the 'c' behind the NUL is gone from the view as
    // well.
    s.SetCharAt(1, '\0');
    EXPECT_EQ(Text(s), "a") << "a NUL ends the text, as callers expect from C";

    const XString path("/a/b/a");
    // Positions count from 0: in "/a/b/a" the 'b' is at 3 and the two 'a' are at 1 and 5.
    EXPECT_EQ(path.Find("b/"), 3);
    EXPECT_EQ(path.Find("zz"), -1);
    EXPECT_EQ(path.FindChar('a'), 1);
    EXPECT_EQ(path.FindLastChar('a'), 5);
    EXPECT_EQ(path.FindChar('q'), -1);
    // A null value finds nothing, not even the empty text.
    EXPECT_EQ(XString().Find(""), -1);
    EXPECT_EQ(XString().FindChar('a'), -1);
    EXPECT_EQ(XString().FindLastChar('a'), -1);
}

// Bytes from 0x80 up must survive at the ends. Where char is signed, 0xC3 is negative, so a bare
// test against ' ' would take the first byte of a UTF-8 letter for a blank. The byte 0x7F stays
// too, and blanks inside the text are left alone.
TEST(XString, TrimRemovesControlBytesAndBlanksOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" \thost.example\r\n", "host.example"},
        {"   ", ""},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, // UTF-8 letters at both ends stay whole
        {"\x01x\x7F", "x\x7F"},
        {"in side", "in side"},
    };
    for (const auto& c : cases) {
        XString s(c.in);
        s.Trim();
        EXPECT_EQ(Text(s), c.out) << c.in;
    }
    XString null;
    null.Trim();
    EXPECT_TRUE(null.IsNull());
}

// --- Path forms ------------------------------------------------------------------------------------

TEST(XStringPath, GuessPathType) {
    // A slash outranks brackets, so "[A]/x" is Unix. VMS needs '[' before ']', which "]x[" fails,
    // and a text with no telling character stays a guess.
    struct Case {
        const char* path;
        PathType type;
    } cases[] = {
        {"a/b", kPathUnix}, {"/", kPathUnix},          {"C:\\x", kPathDos},
        {"[A]x", kPathVms}, {"]x[", kPathGuess},       {"file", kPathGuess},
        {"", kPathGuess},   {"DISK:[A.B]f", kPathVms}, {"[A]/x", kPathUnix},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XString(c.path).GuessPathType(), c.type) << c.path;
    EXPECT_EQ(XString().GuessPathType(), kPathGuess);
}

TEST(XStringPath, IsAbsolutePath) {
    // A DOS path needs a leading backslash or one behind the drive, so "C:" alone is relative. A
    // VMS path needs both brackets and no dot right after '[', though a leading slash counts as
    // well. With kPathGuess the answer follows the form of the text.
    struct Case {
        const char* path;
        PathType type;
        bool absolute;
    } cases[] = {
        {"/x", kPathUnix, true},    {"x", kPathUnix, false},   {"x", kPathGuess, false},
        {"/x", kPathGuess, true},   {"C:\\x", kPathDos, true}, {"\\share", kPathDos, true},
        {"C:", kPathDos, false},    {"x\\y", kPathDos, false}, {"C:\\x", kPathGuess, true},
        {"[A.B]f", kPathVms, true}, {"[.B]", kPathVms, false}, {"/x", kPathVms, true},
        {"A.B]", kPathVms, false},  {"[A", kPathVms, false},   {"[A.B]", kPathGuess, true},
        {"", kPathUnix, false},     {"", kPathVms, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XString(c.path).IsAbsolutePath(c.type), c.absolute) << c.path << " type " << c.type;
    EXPECT_FALSE(XString().IsAbsolutePath(kPathUnix));
}

TEST(XStringPath, TrailingSeparators) {
    EXPECT_TRUE(XString("/a/").EndsWithSlash());
    EXPECT_FALSE(XString("/a").EndsWithSlash());
    EXPECT_FALSE(XString("").EndsWithSlash());
    EXPECT_FALSE(XString().EndsWithSlash());

    // One call removes one separator, and only that of the given type: "/a//" becomes "/a/". The
    // roots "/" and "C:\" keep theirs, since without it they would name something else.
    struct Remove {
        const char* path;
        PathType type;
        const char* out;
    } removes[] = {
        {"/", kPathUnix, "/"},        {"/a/", kPathUnix, "/a"},
        {"/a//", kPathUnix, "/a/"},   {"C:\\dir\\", kPathDos, "C:\\dir"},
        {"C:\\", kPathDos, "C:\\"},   {"C:\\dir\\", kPathUnix, "C:\\dir\\"},
        {"/a/", kPathDos, "/a/"},     {"C:\\dir\\", kPathGuess, "C:\\dir"},
        {"[A.B]", kPathVms, "[A.B]"}, {"/a/", kPathVms, "/a/"},
    };
    for (const auto& c : removes) {
        XString s(c.path);
        s.RemoveTrailingSeparator(c.type);
        EXPECT_EQ(Text(s), c.out) << c.path << " type " << c.type;
    }
    XString null;
    null.RemoveTrailingSeparator(kPathUnix);
    EXPECT_TRUE(null.IsNull());

    // An empty path stays empty; adding "/" would turn it into the root.
    struct Add {
        const char* path;
        const char* separator;
        const char* out;
    } adds[] = {
        {"/a", "/", "/a/"},
        {"/a/", "/", "/a/"},
        {"C:\\d", "\\", "C:\\d\\"},
        {"C:\\d\\", "\\", "C:\\d\\"},
        {"name", "/", "name/"},
        {"name", "\\", "name\\"},
        {"", "/", ""},
        // The separator in use decides whether one is missing; the given one is what is added.
        {"/a/b", "\\", "/a/b\\"},
        {"/a/", "\\", "/a/"},
    };
    for (const auto& c : adds) {
        XString s(c.path);
        s.AddTrailingSeparator(c.separator);
        EXPECT_EQ(Text(s), c.out) << c.path << " + " << c.separator;
    }
}

TEST(XStringPath, AppendPathComponentInEveryForm) {
    // In the VMS rows isFile decides the place: folder "B" goes inside the brackets, "[A.B]", and
    // a file goes behind them, "[A]x.txt". An empty path yields the component alone, with no
    // leading separator that would make it absolute.
    struct Case {
        const char* path;
        const char* component;
        PathType type;
        bool isFile;
        const char* out;
    } cases[] = {
        {"/a", "b", kPathUnix, true, "/a/b"},
        {"/a/", "b", kPathUnix, true, "/a/b"},
        {"/", "b", kPathUnix, false, "/b"},
        {"", "b", kPathUnix, true, "b"},
        {"a", "b", kPathGuess, true, "a/b"},
        {"C:\\dir", "f", kPathGuess, true, "C:\\dir\\f"},
        {"C:\\dir\\", "f", kPathDos, true, "C:\\dir\\f"},
        {"", "f", kPathDos, true, "f"},
        {"[A]", "B", kPathVms, false, "[A.B]"},
        {"[A]", "x.txt", kPathVms, true, "[A]x.txt"},
        {"[A.B]", "C", kPathGuess, false, "[A.B.C]"},
        {"/a", "b", kPathVms, false, "/a/b"},
        {"DISK", "SUB", kPathVms, false, "DISK.SUB"},
        {"", "SUB", kPathVms, false, "SUB"},
        {"[A]", "", kPathVms, false, "[A]"},
    };
    for (const auto& c : cases) {
        XString s(c.path);
        s.AppendPathComponent(c.component, c.type, c.isFile);
        EXPECT_EQ(Text(s), c.out) << c.path << " + " << c.component << " type " << c.type;
        // The same through a component held as an XString.
        XString t(c.path);
        t.AppendPathComponent(XString(c.component), c.type, c.isFile);
        EXPECT_EQ(Text(t), c.out) << c.path << " + " << c.component << " type " << c.type;
    }
    // A listed name is joined whole, a NUL too, so that the path names the listed item.
    const XString nul = XString::FromBytes("e\0y", 3);
    // The lengths are spelled out because a view built from the bare literal would end at the NUL;
    // "/a/e", the NUL and "y" make 6 bytes.
    const std::pair<PathType, std::string_view> forms[] = {{kPathUnix, std::string_view("/a/e\0y", 6)},
                                                           {kPathDos, std::string_view("/a\\e\0y", 6)},
                                                           {kPathVms, std::string_view("[A]e\0y", 6)}};
    for (const auto& [type, out] : forms) {
        XString s(type == kPathVms ? "[A]" : "/a");
        s.AppendPathComponent(nul, type, true);
        // Compares views, since a C text as the expected value would stop after the 'e'.
        EXPECT_EQ(s.View(), out);
    }
    XString joined("SITE ");
    joined.Append(nul);
    EXPECT_EQ(joined.View(), std::string_view("SITE e\0y", 8));
    XString null;
    // A Unix join treats null as an empty path and gives the component.
    null.AppendPathComponent("b", kPathUnix, true);
    EXPECT_EQ(Text(null), "b");
    XString nullVms;
    nullVms.AppendVMSComponent("B", false);
    EXPECT_TRUE(nullVms.IsNull()) << "a VMS join leaves a null value alone";
}

TEST(XStringPath, SuperPathLastComponentAndFileName) {
    // SuperPath first strips a trailing separator from the receiver itself, then returns the
    // parent: "/a/b/" becomes "/a/b" and yields "/a". Without a slash to cut at, or at "/", it
    // returns the whole text, so a loop that climbs must stop when the result equals the receiver.
    struct Case {
        const char* path;
        const char* super;
        const char* receiverAfter;
    } supers[] = {
        {"/a", "/", "/a"}, {"/a/b/", "/a", "/a/b"}, {"name", "name", "name"},
        {"/", "/", "/"},   {"a/b", "a", "a/b"},     {"C:\\dir\\", "C:\\dir", "C:\\dir"},
        {"x", "x", "x"},
    };
    for (const auto& c : supers) {
        XString s(c.path);
        EXPECT_EQ(Text(s.SuperPath()), c.super) << c.path;
        EXPECT_EQ(Text(s), c.receiverAfter) << c.path;
    }
    EXPECT_TRUE(XString().SuperPath().IsNull());

    struct Last {
        const char* path;
        const char* last;
        const char* name;
    } lasts[] = {
        {"/a/b/", "b", "b"}, {"/", "/", ""}, {"b", "b", "b"},
        {"/a/b", "b", "b"},  {"", "", ""},   {"a/", "a", "a"},
    };
    for (const auto& c : lasts) {
        // Two values, because LastPathComponent strips the trailing separator of its receiver and
        // would change the input of the second call.
        XString s1(c.path), s2(c.path);
        EXPECT_EQ(Text(s1.LastPathComponent()), c.last) << c.path;
        EXPECT_EQ(Text(s2.PathFileName()), c.name) << c.path;
    }
    XString receiver("/a/b/");
    receiver.LastPathComponent();
    EXPECT_EQ(Text(receiver), "/a/b");

    XString null;
    EXPECT_FALSE(null.PathFileName().IsNull()) << "the file name of null is the empty text";
}

TEST(XStringPath, IsSubPathOf) {
    // The result is 0 for outside, 1 for the same path and 2 for inside. A prefix must end at a
    // separator, so "/ab" is not in "/a". A folder written "/a/" matches only itself, while "/"
    // does hold "/a". An empty remainder does not mean equality: "/a/" in "/a" gives 2 with
    // nothing left.
    struct Case {
        const char* path;
        const char* folder;
        int result;
        const char* remainder;
    } cases[] = {
        {"/a/b/c", "/a", 2, "b/c"}, {"/a", "/a", 1, ""},   {"/ab", "/a", 0, ""},  {"/a", "/", 2, "a"},
        {"/a/b", "/a/", 0, ""},     {"/a/", "/a/", 1, ""}, {"/A/b", "/a", 0, ""}, {"/a", "/a/b", 0, ""},
        {"/a/", "/a", 2, ""},       {"", "/a", 0, ""},     {"/a", "", 0, ""},
    };
    for (const auto& c : cases) {
        // The old text shows that the holder is cleared even when the result is 0.
        XString rest("stale");
        EXPECT_EQ(XString(c.path).IsSubPathOf(c.folder, &rest), c.result) << c.path << " in " << c.folder;
        EXPECT_EQ(Text(rest), c.remainder) << c.path << " in " << c.folder;
    }
    EXPECT_EQ(XString("/a/b").IsSubPathOf("/a"), 2) << "the remainder holder is optional";
    EXPECT_EQ(XString("/a").IsSubPathOf(nullptr), 0);
}
