/*
 * Pins down how CString and LocalPath treat null, empty and non-ASCII text while decoding,
 * joining, formatting and cutting paths. Several tests are tables of input and expected output run
 * through one loop, with two helpers that convert from and to UTF-8. One rule runs through them:
 * null and empty are different values, and bytes that cannot be decoded give null. The LocalPath
 * tests centre on the 4096-byte limit that a path and its closing NUL have to fit.
 */
#include "engine/text/CString.h"

#include "engine/local/LocalPath.h"

#include <QString>
#include <gtest/gtest.h>
#include <string>

namespace {

// A literal "" gives a present, empty CString, since fromUtf8 returns a null QString only for a
// null pointer.
CString Str(const char* utf8) {
    return CString(QString::fromUtf8(utf8));
}

// Null and empty both come out as "", so a test that cares about the difference has to ask IsNull
// as well.
std::string Utf8(const CString& s) {
    return s.Value().toStdString();
}

} // namespace

TEST(CString, NullAndEmptyDiffer) {
    const CString fromNull(nullptr, kStringEncodingUTF8);
    EXPECT_TRUE(fromNull.IsNull());
    EXPECT_TRUE(fromNull.IsEmpty());
    EXPECT_EQ(fromNull.GetLength(), 0);
    // Stricter than QString's own ==, for which a null and an empty string are equal.
    EXPECT_FALSE(fromNull.IsEqualCFString(QString(QLatin1String(""))));
    EXPECT_TRUE(fromNull.IsEqualCFString(QString()));
    EXPECT_TRUE(fromNull.IsEqual(CString()));

    const CString empty("", kStringEncodingUTF8);
    EXPECT_FALSE(empty.IsNull());
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.IsNotEqual(CString()));
    EXPECT_FALSE(Str("abc").IsEqual(Str("ABC")));

    EXPECT_EQ(CString().ToXString().Value(), std::string("")) << "null gives \"\", not null";
    EXPECT_FALSE(CString().ToXString().IsNull());
    EXPECT_EQ(CString().Find(QStringLiteral("a")), -1);
    // An empty search text is found nowhere, whereas QString::indexOf would report position 0.
    EXPECT_EQ(empty.Find(QStringLiteral("")), -1);
    EXPECT_EQ(Str("abcb").Find(QStringLiteral("b")), 1);
}

TEST(CString, DecodesTextInTheGivenEncoding) {
    // The same é appears as C3 A9 in UTF-8, E9 in ISO Latin-1 and 8E in Mac Roman. One byte that
    // the stated encoding does not allow makes the whole string null: "ab\xE9" read as ASCII gives
    // null, not "ab".
    struct Case {
        const char* bytes;
        StringEncoding encoding;
        const char* utf8; // nullptr: null expected
    } cases[] = {
        {"caf\xC3\xA9", kStringEncodingUTF8, "café"},
        {"caf\xE9", kStringEncodingUTF8, nullptr}, // not valid UTF-8
        {"caf\xE9", kStringEncodingISOLatin1, "café"},
        {"caf\x8E", kStringEncodingMacRoman, "café"},
        {"\x80", kStringEncodingWindowsLatin1, "€"},
        {"\x81", kStringEncodingWindowsLatin1, nullptr}, // unassigned in Windows-1252
        {"\x82\xA0", kStringEncodingShiftJIS, "あ"},
        {"abc", kStringEncodingASCII, "abc"},
        {"ab\xE9", kStringEncodingASCII, nullptr},
        {"abc", 0x7FFFFFFF, nullptr}, // unknown encoding number
    };
    for (const auto& c : cases) {
        const CString s(c.bytes, c.encoding);
        if (!c.utf8)
            EXPECT_TRUE(s.IsNull()) << c.bytes;
        else
            EXPECT_EQ(Utf8(s), c.utf8) << c.bytes;
    }
}

TEST(CString, AssignTextTakesAsciiOnly) {
    CString s = Str("x");
    // Both bytes of é lie above 0x7F, so the text is refused. The earlier "x" is not kept: a
    // failed assignment leaves null behind.
    s.AssignText("caf\xC3\xA9");
    EXPECT_TRUE(s.IsNull());
    s.AssignText("plain");
    EXPECT_EQ(Utf8(s), "plain");
    s.AssignText(nullptr);
    EXPECT_TRUE(s.IsNull());
    s.AssignText("");
    EXPECT_FALSE(s.IsNull());
}

TEST(CString, ToXStringKeepsEveryUtf8Byte) {
    // Length counts bytes, not characters: é takes 2, three Greek letters take 3 * 2 = 6 and three
    // Japanese ones 3 * 3 = 9. A buffer sized by characters would cut these texts short.
    EXPECT_EQ(Str("é").ToXString().Length(), 2u);
    EXPECT_EQ(Str("αβγ").ToXString().Length(), 6u);
    EXPECT_EQ(Str("日本語").ToXString().Length(), 9u);
    EXPECT_STREQ(Str("日本語").ToXString().Value(), "日本語");
}

TEST(CString, AppendAndConcat) {
    CString a;
    // Null is the neutral element: null plus null stays null, and null plus "ab" becomes "ab".
    a.Append(CString());
    EXPECT_TRUE(a.IsNull());
    a.Append(Str("ab"));
    EXPECT_EQ(Utf8(a), "ab");
    a.Append(Str("c"));
    EXPECT_EQ(Utf8(a), "abc");

    // A null side adds nothing, and the result is null when neither side has a text.
    EXPECT_EQ(Utf8(CString::Concat(CString(), Str("abc"))), "abc");
    EXPECT_EQ(Utf8(CString::Concat(Str("ab"), Str("c"))), "abc");
    EXPECT_EQ(Utf8(CString::Concat(QStringLiteral("ab"), Str("c"))), "abc");
    EXPECT_EQ(Utf8(CString::Concat(Str("ab"), QString())), "ab");
    EXPECT_TRUE(CString::Concat(CString(), CString()).IsNull());
}

TEST(CString, LocalizedTexts) {
    CString s;
    EXPECT_TRUE(s.SetLocalized(QStringLiteral("StatBINAR")));
    EXPECT_EQ(Utf8(s), "Binary");
    // A missing key also returns true and shows up as its own text, so the return value does not
    // tell whether a translation was found.
    EXPECT_TRUE(s.SetLocalized(QStringLiteral("NoSuchKey_for_test")));
    EXPECT_EQ(Utf8(s), "NoSuchKey_for_test");
}

TEST(CString, FormatWithObjects) {
    // The count selects FormatWith1, FormatWith2 or FormatWith3. A null argument within the count
    // prints as "?", but a placeholder beyond the count stays as written: "%@ %@ %@" with one
    // argument gives "only %@ %@". Numbered placeholders start at 1, so "%0$@" is plain text, as
    // is "%9$@" when there is no ninth argument.
    struct Case {
        const char* format;
        int count;
        const char* a1;
        const char* a2;
        const char* a3;
        const char* out;
    } cases[] = {
        {"Cannot reach %@.", 1, "host", nullptr, nullptr, "Cannot reach host."},
        {"%@ and %@", 2, "one", nullptr, nullptr, "one and ?"},
        {"%@-%@-%@", 3, "a", "b", "c", "a-b-c"},
        {"%2$@ before %1$@", 2, "one", "two", nullptr, "two before one"},
        {"100%% of %@", 1, "x", nullptr, nullptr, "100% of x"},
        // Other sequences are text: nothing is read for them.
        {"%d %n %x %@ %", 1, "y", nullptr, nullptr, "%d %n %x y %"},
        {"%@ %@ %@", 1, "only", nullptr, nullptr, "only %@ %@"},
        {"%9$@ %0$@", 1, "z", nullptr, nullptr, "%9$@ %0$@"},
        {"no placeholder", 1, "x", nullptr, nullptr, "no placeholder"},
    };
    for (const auto& c : cases) {
        CString s = Str(c.format);
        auto arg = [](const char* t) { return t ? QString::fromUtf8(t) : QString(); };
        // Starts as false so that a row with a count outside 1 to 3 fails instead of passing
        // unformatted.
        bool ok = false;
        if (c.count == 1) ok = s.FormatWith1(arg(c.a1));
        if (c.count == 2) ok = s.FormatWith2(arg(c.a1), arg(c.a2));
        if (c.count == 3) ok = s.FormatWith3(arg(c.a1), arg(c.a2), arg(c.a3));
        // Success does not require a placeholder here; FormatWithText, by contrast, returns false
        // for a format without one.
        EXPECT_TRUE(ok) << c.format;
        EXPECT_EQ(Utf8(s), c.out) << c.format;
    }
    CString null;
    EXPECT_FALSE(null.FormatWith1(QStringLiteral("x")));
    EXPECT_TRUE(null.IsNull());
}

TEST(CString, FormatWithText) {
    // The one text fills the first "%@" or "%s", and everything after it stays literal: "%s%s%n%p"
    // with "a" gives "a%s%n%p". A null text still counts as success and prints "?", while a format
    // without a placeholder returns false and is left unchanged.
    struct Case {
        const char* format;
        const char* text;
        bool ok;
        const char* out;
    } cases[] = {
        {"Cannot reach %@.", "host", true, "Cannot reach host."},
        {"Cannot reach %s.", "host", true, "Cannot reach host."},
        {"Server %@ said %@", "h", true, "Server h said %@"},
        {"No placeholder", "host", false, "No placeholder"},
        {"Name: %@", nullptr, true, "Name: ?"},
        {"Name: %@", "caf\xC3\xA9", true, "Name: café"},
        {"%s%s%n%p", "a", true, "a%s%n%p"},
    };
    for (const auto& c : cases) {
        CString s = Str(c.format);
        EXPECT_EQ(s.FormatWithText(c.text), c.ok) << c.format;
        EXPECT_EQ(Utf8(s), c.out) << c.format;
    }
    CString null;
    EXPECT_FALSE(null.FormatWithText("x"));
}

TEST(CString, PathOperations) {
    // A root keeps its separator, because "/" and "C:\" would name something else without it. The
    // VMS type removes nothing, even from "/a/", and kPathGuess works out the separator from the
    // path itself.
    struct Remove {
        const char* path;
        PathType type;
        const char* out;
    } removes[] = {
        {"/a/", kPathUnix, "/a"},
        {"/", kPathUnix, "/"},
        {"C:\\dir\\", kPathDos, "C:\\dir"},
        {"C:\\", kPathDos, "C:\\"},
        {"[A]", kPathVms, "[A]"},
        {"/a/", kPathVms, "/a/"},
        {"C:\\dir\\", kPathGuess, "C:\\dir"},
    };
    for (const auto& c : removes) {
        CString s = Str(c.path);
        s.RemoveTrailingSeparator(c.type);
        EXPECT_EQ(Utf8(s), c.out) << c.path;
    }

    // The trailing slash is passed over, so the last component is "b" and not an empty name.
    EXPECT_EQ(Utf8(Str("/a/b/").LastPathComponent()), "b");
    EXPECT_EQ(Utf8(Str("/a/b").DeletingLastPathComponent()), "/a");
    EXPECT_EQ(Utf8(Str("/a").DeletingLastPathComponent()), "/");
    // Null stays null through the path calls, while an empty or one-part path gives a present
    // result.
    EXPECT_TRUE(CString().LastPathComponent().IsNull());
    EXPECT_TRUE(CString().DeletingLastPathComponent().IsNull());
    EXPECT_FALSE(Str("").LastPathComponent().IsNull());
    EXPECT_FALSE(Str("name").DeletingLastPathComponent().IsNull());
}

TEST(CString, CutLinkArrow) {
    // Cuts at the arrow together with the space before it, but not so far that no name is left:
    // "->x" stays whole, and " -> x" keeps its single space.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"docs -> /var/docs", "docs"}, {"a->b", "a"},  {"->x", "->x"},      {">x", ">x"},
        {"plain name", "plain name"},  {" -> x", " "}, {"a b -> c", "a b"},
    };
    for (const auto& c : cases) {
        CString s = Str(c.in);
        s.CutLinkArrow();
        EXPECT_EQ(Utf8(s), c.out) << c.in;
    }
}

TEST(LocalPath, FileSystemPathFitsTheBufferOrFails) {
    LocalPath null;
    EXPECT_EQ(null.FileSystemPath(), nullptr);
    EXPECT_TRUE(LocalPath(static_cast<const char*>(nullptr)).IsNull());

    LocalPath plain("/tmp/caf\xC3\xA9.txt");
    EXPECT_EQ(plain.Path().Value(), QStringLiteral("/tmp/café.txt"));
    EXPECT_STREQ(plain.FileSystemPath(), "/tmp/caf\xC3\xA9.txt");

    // 4095 bytes plus the NUL fit; one more does not.
    const std::string fits = "/" + std::string(4094, 'a');
    LocalPath edge(fits.c_str());
    ASSERT_NE(edge.FileSystemPath(), nullptr);
    EXPECT_EQ(std::string(edge.FileSystemPath()), fits);
    // 1 + 4094 + 1 = 4096 bytes of path, which leaves no room for the NUL. The full byte count can
    // still be read from FileSystemRepresentation.
    const std::string tooLong = fits + "b";
    LocalPath over(tooLong.c_str());
    EXPECT_EQ(over.FileSystemPath(), nullptr);
    EXPECT_EQ(over.FileSystemRepresentation().size(), 4096);

    // Multi-byte characters count by their bytes: 1366 three-byte letters need 4098 bytes and the NUL.
    LocalPath wide(QString(1366, QChar(0x65E5)));
    EXPECT_EQ(wide.FileSystemPath(), nullptr);

    LocalPath withNul(QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b"));
    EXPECT_EQ(withNul.FileSystemPath(), nullptr) << "a NUL inside would name another file";
}

TEST(LocalPath, ComponentsAndCopies) {
    // The trailing slash is deliberate: appending must not double it, LastComponent must look past
    // it, and FileSystemPath must keep it.
    const LocalPath folder(QStringLiteral("/home/u/Downloads/"));
    EXPECT_EQ(folder.AppendingComponent(QStringLiteral("f.txt")), QStringLiteral("/home/u/Downloads/f.txt"));
    EXPECT_EQ(folder.AppendingUTF8Component("caf\xC3\xA9"), QStringLiteral("/home/u/Downloads/café"));
    EXPECT_EQ(folder.LastComponent(), QStringLiteral("Downloads"));
    // Without a folder the result is null, not the relative path "x", which would point into the
    // current directory.
    EXPECT_TRUE(LocalPath().AppendingComponent(QStringLiteral("x")).isNull());

    LocalPath copy(folder);
    EXPECT_TRUE(copy.Path().IsEqual(folder.Path()));
    LocalPath assigned;
    assigned = folder;
    // Asking for the C string shows that the assigned object can build its own file system form,
    // not just hold equal text.
    EXPECT_STREQ(assigned.FileSystemPath(), "/home/u/Downloads/");
}
