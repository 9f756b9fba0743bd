/*
 * Pins down the path text rules of GDriveExtension for Unix, DOS and VMS forms: guessing the form,
 * adding and removing components, comparing paths and decoding bytes. Except for the link tests,
 * these work on text alone and need no such files to exist. Tables pair a path and often a type
 * with the expected text, where kPathGuess means that the form is read off the path. The link
 * tests build a real folder tree in a temporary directory, and the display name test changes a
 * static switch that it has to put back.
 */
#include "engine/text/GDriveExtension.h"

#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

// Null and empty both turn into "", which is why some tests below check isNull separately.
std::string S(const QString& text) {
    return text.toStdString();
}

// Path, type, expected text.
struct PathCase {
    const char* path;
    PathType type;
    const char* expected;
};

// Gives readable rows in test messages, where GoogleTest would otherwise print the struct as raw
// bytes. The unnamed namespace also keeps this PathCase apart from the different struct of the
// same name in EngineTextUtilsTest.cpp.
std::ostream& operator<<(std::ostream& os, const PathCase& c) {
    return os << "'" << c.path << "' type " << int(c.type);
}

} // namespace

TEST(GDriveExtension, GuessPathType) {
    // The checks have an order: a '/' anywhere means Unix, then a backslash means DOS, and then
    // both brackets, in either order, mean VMS. A lone bracket decides nothing, so "[A" stays
    // kPathGuess.
    const struct {
        const char* path;
        PathType expected;
    } cases[] = {
        {"a/b", kPathUnix},   {"/", kPathUnix}, {"C:\\x", kPathDos}, {"[A]x", kPathVms},    {"]x[", kPathVms},
        {"file", kPathGuess}, {"", kPathGuess}, {"[A", kPathGuess},  {"a\\b/c", kPathUnix}, // any '/' wins
        {"[A]\\b", kPathDos}, // a backslash before brackets
    };
    for (const auto& c : cases)
        EXPECT_EQ(GDriveExtension::GuessPathType(Q(c.path)), c.expected) << c.path;
}

TEST(GDriveExtension, IsAbsolutePath) {
    // In the DOS rows "C:x" fails because the third character is not a backslash, and "C:" because
    // its two characters do not start with one. A VMS path has to contain '[' with no dot right
    // after it and end with ']', so "[.B]" is relative and "[A.B]f.txt", which names a file, does
    // not count as absolute.
    const struct {
        const char* path;
        PathType type;
        bool expected;
    } cases[] = {
        {"/a", kPathUnix, true},
        {"a/b", kPathUnix, false},
        {"", kPathUnix, false},
        {"/a", kPathGuess, true},
        {"a", kPathGuess, false},
        // DOS: two characters need a leading backslash, longer ones a drive.
        {"\\s", kPathDos, true},
        {"\\share", kPathDos, false},
        {"C:\\x", kPathDos, true},
        {"C:\\", kPathDos, true},
        {"C:", kPathDos, false},
        {"C:x", kPathDos, false},
        {"\\", kPathDos, false},
        {"C:\\x", kPathGuess, true},
        // VMS
        {"[A.B]", kPathVms, true},
        {"[.B]", kPathVms, false},
        {"DISK:[A]", kPathVms, true},
        {"[A.B]f.txt", kPathVms, false},
        {"A]", kPathVms, false},
        {"/usr/x", kPathVms, true}, // a '/' path on a VMS server follows Unix rules
        {"[A.B]", kPathGuess, true},
        {"[.B]", kPathGuess, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GDriveExtension::IsAbsolutePath(Q(c.path), c.type), c.expected)
            << c.path << " type " << int(c.type);
}

TEST(GDriveExtension, StringByAddingFinishedSlashGuessed) {
    // The separator follows the guessed form, with '/' also used when nothing can be guessed, as
    // for "file". An empty path stays empty, because adding a slash would turn it into the root.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"/a", "/a/"},
        {"/a/", "/a/"},
        {"file", "file/"},
        {"C:\\dir", "C:\\dir\\"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"[A]", "[A]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(GDriveExtension::StringByAddingFinishedSlash(Q(c.path))), c.expected);
    // The comparison above cannot see a null result, so presence is checked here.
    EXPECT_FALSE(GDriveExtension::StringByAddingFinishedSlash(Q("")).isNull());
}

class FinishedSlashTest : public ::testing::TestWithParam<PathCase> {};
TEST_P(FinishedSlashTest, ByType) {
    const PathCase& c = GetParam();
    EXPECT_EQ(S(GDriveExtension::StringByAddingFinishedSlash(Q(c.path), c.type)), c.expected);
}
// A given type overrides what the path looks like: "/a" stays unchanged as VMS, whereas guessing
// would find Unix and add the slash.
INSTANTIATE_TEST_SUITE_P(
    GDriveExtension, FinishedSlashTest,
    ::testing::Values(PathCase{"C:\\dir", kPathDos, "C:\\dir\\"},
                      PathCase{"C:\\dir\\", kPathDos, "C:\\dir\\"}, PathCase{"[A]", kPathVms, "[A]"},
                      PathCase{"/a", kPathVms, "/a"}, // the VMS form never gets a separator
                      PathCase{"a", kPathUnix, "a/"}, PathCase{"/a/", kPathUnix, "/a/"},
                      PathCase{"C:\\d", kPathGuess, "C:\\d\\"}, PathCase{"[A]", kPathGuess, "[A]"},
                      PathCase{"/x", static_cast<PathType>(-1), "/x/"})); // -1 guesses too

namespace {
struct AppendCase {
    const char* path;
    const char* component;
    PathType type;
    const char* expected;
};
std::ostream& operator<<(std::ostream& os, const AppendCase& c) {
    return os << "'" << c.path << "' + '" << c.component << "' type " << int(c.type);
}
} // namespace

class AppendComponentTest : public ::testing::TestWithParam<AppendCase> {};
TEST_P(AppendComponentTest, ByType) {
    const AppendCase& c = GetParam();
    EXPECT_EQ(S(GDriveExtension::StringByAppendingRemotePathComponent(Q(c.path), Q(c.component), c.type)),
              c.expected);
}
// A separator is added only where the path does not already end with one, so "/a" and "/a/" both
// give "/a/b", and an empty path gives the bare component. In VMS form the component goes inside
// the brackets as a new level: "[A.B]" is cut at ']', then ".C" and a new ']' follow.
INSTANTIATE_TEST_SUITE_P(
    GDriveExtension, AppendComponentTest,
    ::testing::Values(AppendCase{"/a", "b", kPathUnix, "/a/b"}, AppendCase{"/a/", "b", kPathUnix, "/a/b"},
                      AppendCase{"/", "b", kPathUnix, "/b"}, AppendCase{"", "b", kPathUnix, "b"},
                      AppendCase{"a", "b", kPathGuess, "a/b"},
                      AppendCase{"C:\\dir", "f", kPathDos, "C:\\dir\\f"},
                      AppendCase{"C:\\dir\\", "f", kPathDos, "C:\\dir\\f"},
                      AppendCase{"C:\\d", "f", kPathGuess, "C:\\d\\f"},
                      AppendCase{"[A.B]", "C", kPathVms, "[A.B.C]"},
                      AppendCase{"[A.B]x.txt", "C", kPathVms, "[A.B.C]"}, // text after ']' goes
                      AppendCase{"DIR", "b", kPathVms, "DIR/b"},          // no ']': the '/' rule
                      AppendCase{"/u", "b", kPathVms, "/u/b"}, AppendCase{"[A]", "C", kPathGuess, "[A.C]"}));

TEST(GDriveExtension, AppendVmsFileOrFolder) {
    // The last argument decides the place: a file goes after the bracket, while a folder becomes
    // one more level inside it.
    EXPECT_EQ(S(GDriveExtension::StringByAppendingRemotePathComponentVmsFile(Q("[A.B]"), Q("f.txt"), true)),
              "[A.B]f.txt");
    EXPECT_EQ(S(GDriveExtension::StringByAppendingRemotePathComponentVmsFile(Q("[A.B]"), Q("C"), false)),
              "[A.B.C]");
}

class LastComponentByTypeTest : public ::testing::TestWithParam<PathCase> {};
TEST_P(LastComponentByTypeTest, ByType) {
    const PathCase& c = GetParam();
    EXPECT_EQ(S(GDriveExtension::LastRemotePathComponent(Q(c.path), c.type)), c.expected);
}
// A root is its own last component, be it "/", "C:\" or a one-level "[A]". This differs from
// VmsLastComponent, which gives an empty text for "/". A trailing separator is passed over, and in
// VMS form a file name after ']' comes before the last folder level.
INSTANTIATE_TEST_SUITE_P(
    GDriveExtension, LastComponentByTypeTest,
    ::testing::Values(PathCase{"C:\\", kPathDos, "C:\\"}, PathCase{"C:", kPathDos, "C:"},
                      PathCase{"C:\\a\\b\\", kPathDos, "b"}, PathCase{"C:\\a\\b", kPathDos, "b"},
                      PathCase{"file", kPathDos, "file"}, PathCase{"C:\\a\\b", kPathGuess, "b"},
                      PathCase{"[A.B]", kPathVms, "B"}, PathCase{"[A.B]f.txt", kPathVms, "f.txt"},
                      PathCase{"[A]", kPathVms, "[A]"}, PathCase{"/x/y", kPathVms, "y"},
                      PathCase{"[A.B]", kPathGuess, "B"}, PathCase{"/a/b/", kPathUnix, "b"},
                      PathCase{"/", kPathUnix, "/"}, PathCase{"name", kPathGuess, "name"}));

class SuperComponentTest : public ::testing::TestWithParam<PathCase> {};
TEST_P(SuperComponentTest, ByType) {
    const PathCase& c = GetParam();
    EXPECT_EQ(S(GDriveExtension::SuperRemotePathComponent(Q(c.path), c.type)), c.expected);
}
// In "/b/a/b" the cut has to be made by position: searching for the text "b" would hit the first
// component. Cutting down to a root keeps its separator, so "C:\dir" gives "C:\" and not "C:". A
// one-character path is its own parent, "a" as much as "/", while "ab" gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    GDriveExtension, SuperComponentTest,
    ::testing::Values(PathCase{"a", kPathUnix, "a"}, PathCase{"/", kPathUnix, "/"},
                      PathCase{"/a/b/", kPathUnix, "/a"}, PathCase{"/a/b", kPathUnix, "/a"},
                      PathCase{"/a", kPathUnix, "/"}, PathCase{"/b/a/b", kPathUnix, "/b/a"},
                      PathCase{"ab", kPathUnix, ""}, PathCase{"C:\\dir\\sub", kPathDos, "C:\\dir"},
                      PathCase{"C:\\dir", kPathDos, "C:\\"}, PathCase{"C:\\", kPathDos, "C:\\"},
                      PathCase{"C:\\a\\b\\", kPathDos, "C:\\a"}, PathCase{"C:\\a\\b", kPathGuess, "C:\\a"},
                      PathCase{"[A.B.C]", kPathVms, "[A.B]"}, PathCase{"[A.B]f.txt", kPathVms, "[A.B]"},
                      PathCase{"[A]", kPathVms, "[A]"}, PathCase{"/a/b", kPathVms, "/a"},
                      PathCase{"[A.B]", kPathGuess, "[A]"}));

TEST(GDriveExtension, IsChildOfPath) {
    // Whole components are compared, so "/ab" is not inside "/a" although the text begins that
    // way. A child may lie several levels down, as "/a/b/c" does in "/", and an empty path on
    // either side gives false.
    const struct {
        const char* path;
        const char* parent;
        bool expected;
    } cases[] = {
        {"/a/b", "/a", true},
        {"/a", "/a", false},
        {"/ab", "/a", false},
        {"/a/b/c", "/", true},
        {"/A/b", "/a", false}, // components compare exactly
        {"", "/a", false},
        {"/a", "", false},
        {"b", "a", false},
        {"a/b", "a", true},
        // A trailing '/' does not move a path: the folder itself is no child of itself.
        {"/a/b", "/a/", true},
        {"/a/b/c", "/a/", true},
        {"/a/b/", "/a/b", false},
        {"/a/", "/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GDriveExtension::IsChildOfPath(Q(c.path), Q(c.parent)), c.expected)
            << "'" << c.path << "' in '" << c.parent << "'";
}

TEST(GDriveExtension, CommonSuperPath) {
    // Components compare without case here, unlike in IsChildOfPath, and the result takes its
    // spelling from the first path. If one path is empty the other comes back whole, so a common
    // folder for a list can be built up starting from "". Two absolute paths share at least "/",
    // while an absolute and a relative one share nothing.
    const struct {
        const char* path;
        const char* other;
        const char* expected;
    } cases[] = {
        {"/a/b/c", "/A/b/d", "/a/b"}, // written as the receiver has it
        {"/a", "b", ""},
        {"", "/x", "/x"},
        {"/x", "", "/x"},
        {"/a/b/f", "/a/b/f", "/a/b/f"},
        {"/a/b/", "/a/b/c", "/a/b"},
        {"/", "/a", "/"},
        {"a/b", "a/c", "a"},
        {"/a/b", "/c", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(GDriveExtension::CommonSuperPath(Q(c.path), Q(c.other))), c.expected)
            << "'" << c.path << "' and '" << c.other << "'";
    EXPECT_FALSE(GDriveExtension::CommonSuperPath(Q("/a"), Q("b")).isNull());
}

TEST(GDriveExtension, StringWithCString) {
    // A length of 0 gives a present, empty text; null is kept for a missing pointer or bad bytes.
    const QString none = GDriveExtension::StringWithCString("abc", 0);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.isNull());
    // Just the given number of bytes is read, so the source need not end there.
    EXPECT_EQ(S(GDriveExtension::StringWithCString("abcdef", 3)), "abc");
    // The length counts bytes: one for "h" and two for é.
    EXPECT_EQ(GDriveExtension::StringWithCString("h\xC3\xA9", 3), QString::fromUtf16(u"h\u00e9"));
    EXPECT_TRUE(GDriveExtension::StringWithCString(nullptr, 3).isNull());

    // Invalid UTF-8 gives null, also when a valid text is cut inside a character.
    const struct {
        const char* bytes;
        size_t length;
    } invalid[] = {
        {"\xFF", 1},
        {"\xC0\x80", 2},         // overlong NUL
        {"\xE0\x80\xAF", 3},     // overlong '/'
        {"\xED\xA0\x80", 3},     // surrogate half
        {"\xF4\x90\x80\x80", 4}, // past U+10FFFF
        {"h\xC3\xA9", 2},        // cut inside a character
        {"ab\x80", 3},           // lone continuation byte
    };
    // Decoding has to be strict. QString::fromUtf8 would put U+FFFD in place of bad bytes, and the
    // altered name would no longer lead to the same file. Cutting "h\xC3\xA9" to 2 bytes leaves C3
    // without its second byte, so the whole text is null and not "h".
    for (const auto& c : invalid)
        EXPECT_TRUE(GDriveExtension::StringWithCString(c.bytes, c.length).isNull()) << c.length;

    // A leading byte-order mark is part of a name, not dropped.
    EXPECT_EQ(GDriveExtension::StringWithCString("\xEF\xBB\xBFx", 4).size(), 2);
}

TEST(GDriveExtension, StringWithPath) {
    // A null path and an empty path stay apart, just as in StringWithCString.
    EXPECT_TRUE(GDriveExtension::StringWithPath(nullptr).isNull());
    EXPECT_EQ(GDriveExtension::StringWithPath("/tmp/caf\xC3\xA9"), QString::fromUtf16(u"/tmp/caf\u00e9"));
    EXPECT_FALSE(GDriveExtension::StringWithPath("").isNull());
}

TEST(GDriveExtension, ExtensionSwitchAndDisplayName) {
    // Kept for the last line of the test, because the switch is static and outlives it.
    const bool before = GDriveExtension::ShowExtension();
    // The result is ignored here, since the starting state is unknown. From now on the switch is
    // off, so the next call has to report a change and the one after it none.
    GDriveExtension::SetSetExtension(false);
    EXPECT_TRUE(GDriveExtension::SetSetExtension(true));
    EXPECT_FALSE(GDriveExtension::SetSetExtension(true));
    EXPECT_TRUE(GDriveExtension::ShowExtension());
    EXPECT_TRUE(GDriveExtension::SetSetExtension(false));
    EXPECT_FALSE(GDriveExtension::ShowExtension());

    // On Linux the display name is the file name, extension and all, in every mode.
    for (int mode : {0, 1, 2}) {
        // The trailing slash of "/a/dir/" must not give an empty name, and the leading dot of
        // ".hidden" must not be taken for the start of an extension.
        EXPECT_EQ(S(GDriveExtension::DisplayName(Q("/a/b.txt"), mode)), "b.txt") << mode;
        EXPECT_EQ(S(GDriveExtension::DisplayName(Q("/a/dir/"), mode)), "dir") << mode;
        EXPECT_EQ(S(GDriveExtension::DisplayName(Q("/a/.hidden"), mode)), ".hidden") << mode;
    }
    GDriveExtension::SetSetExtension(true);
    EXPECT_EQ(S(GDriveExtension::DisplayName(Q("/a/b.tar.gz"), 1)), "b.tar.gz");
    EXPECT_TRUE(GDriveExtension::DisplayName(QString(), 1).isNull());
    // The checks above are all EXPECTs, which carry on after a failure, so the switch is put back
    // in any case.
    GDriveExtension::SetSetExtension(before);
}

// A folder with a file, a subfolder and links of every kind.
class ResolveLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path();
        ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("sub/inner")));
        QFile file(root_ + QStringLiteral("/file.txt"));
        // Opening for writing is enough to create the file; its content plays no part.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One link has an absolute target, and the two inside "sub" have targets relative to
        // "sub", not to the root. "dangling" points at a name that is not created, and "chain"
        // points at another link, to show how far resolving goes.
        Link(root_ + QStringLiteral("/file.txt"), QStringLiteral("abs"));
        Link(QStringLiteral("../file.txt"), QStringLiteral("sub/up"));
        Link(QStringLiteral("inner/./x"), QStringLiteral("sub/down"));
        Link(QStringLiteral("nowhere"), QStringLiteral("dangling"));
        Link(root_ + QStringLiteral("/abs"), QStringLiteral("chain"));
        Link(QStringLiteral("sub"), QStringLiteral("sublink"));
    }
    // Returns void, as ASSERT_EQ requires. The system call stores the target text as given and
    // does not check it, which is what the relative and dangling links need.
    void Link(const QString& target, const QString& name) {
        ASSERT_EQ(
            symlink(QFile::encodeName(target).constData(), QFile::encodeName(root_ + '/' + name).constData()),
            0);
    }
    // Joins the text to the root as it stands, so it has to begin with a slash. Nothing is tidied
    // up here, which lets tests pass in forms such as "/./sub//up".
    QString Resolve(const QString& relative) {
        return GDriveExtension::StringByResolvingSymlinksAndAliases(root_ + relative);
    }

    // The X's are replaced to make a unique name, and the folder is deleted with its contents when
    // the fixture is destroyed. Creation can fail, hence the isValid check in SetUp.
    QTemporaryDir dir_{testutil::ScratchDir() + QStringLiteral("/links-XXXXXX")};
    QString root_;
};

TEST_F(ResolveLinksTest, FinalLinkResolved) {
    EXPECT_EQ(Resolve(QStringLiteral("/abs")), root_ + QStringLiteral("/file.txt"));
    // The target "../file.txt" is taken from the link's own folder: the root plus
    // "/sub/../file.txt" shortens to the root plus "/file.txt".
    EXPECT_EQ(Resolve(QStringLiteral("/sub/up")), root_ + QStringLiteral("/file.txt"));
    // The "." inside the target is dropped as well, and "x" does not have to exist.
    EXPECT_EQ(Resolve(QStringLiteral("/sub/down")), root_ + QStringLiteral("/sub/inner/x"));
    // Once a link is resolved, the untidy form of the given path leaves no trace in the result.
    EXPECT_EQ(Resolve(QStringLiteral("/./sub//up")), root_ + QStringLiteral("/file.txt"));
    // A target that does not exist is still where the link points.
    EXPECT_EQ(Resolve(QStringLiteral("/dangling")), root_ + QStringLiteral("/nowhere"));
    // Only the final link: a link to a link gives the first link.
    EXPECT_EQ(Resolve(QStringLiteral("/chain")), root_ + QStringLiteral("/abs"));
}

TEST_F(ResolveLinksTest, OtherPathsUnchanged) {
    const QString plain = root_ + QStringLiteral("/file.txt");
    EXPECT_EQ(Resolve(QStringLiteral("/file.txt")), plain);
    // A real folder, like a plain file or a missing path, is not a link and comes back unchanged.
    EXPECT_EQ(Resolve(QStringLiteral("/sub")), root_ + QStringLiteral("/sub"));
    EXPECT_EQ(Resolve(QStringLiteral("/missing")), root_ + QStringLiteral("/missing"));
    // The path is returned as given, not standardized, when nothing is resolved.
    EXPECT_EQ(Resolve(QStringLiteral("/sub/../file.txt")), root_ + QStringLiteral("/sub/../file.txt"));
    EXPECT_EQ(GDriveExtension::StringByResolvingSymlinksAndAliases(QStringLiteral("rel/path")),
              QStringLiteral("rel/path"));
    // QString's == treats null and empty as equal, so either result passes here.
    EXPECT_EQ(GDriveExtension::StringByResolvingSymlinksAndAliases(QString()), QString());
}
