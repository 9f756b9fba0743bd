/*
 * Pins down how PathRules splits, joins and tidies path strings, by comparing its results with
 * fixed expected text. The two parameterised suites run one PathCase per test, while the plain
 * tests check joining, splitting, standardising and extensions directly. The inputs are plain
 * strings, so no case needs its file or folder to exist.
 */
#include "platform/PathRules.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

struct PathCase {
    const char* path;
    const char* expected;
};

class LastComponentTest : public ::testing::TestWithParam<PathCase> {};
TEST_P(LastComponentTest, Rule) {
    EXPECT_EQ(PathRules::LastComponent(QString::fromUtf8(GetParam().path)).toStdString(),
              GetParam().expected);
}
// Trailing slashes go before the last part is taken, so "scratch///" gives "scratch", but a lone
// "/" stays whole.
INSTANTIATE_TEST_SUITE_P(PathRules, LastComponentTest,
                         ::testing::Values(PathCase{"/tmp/scratch.tiff", "scratch.tiff"},
                                           PathCase{"/tmp/", "tmp"}, PathCase{"scratch///", "scratch"},
                                           PathCase{"/", "/"}, PathCase{"", ""}, PathCase{"name", "name"}));

// It has its own fixture because instantiation goes by fixture: sharing one would run both tests
// on both tables.
class DeletingLastComponentTest : public ::testing::TestWithParam<PathCase> {};
TEST_P(DeletingLastComponentTest, Rule) {
    EXPECT_EQ(PathRules::DeletingLastComponent(QString::fromUtf8(GetParam().path)).toStdString(),
              GetParam().expected);
}
// The root is its own parent, and a bare name has an empty parent, not ".".
INSTANTIATE_TEST_SUITE_P(PathRules, DeletingLastComponentTest,
                         ::testing::Values(PathCase{"/tmp/scratch.tiff", "/tmp"},
                                           PathCase{"/tmp/lock/", "/tmp"}, PathCase{"/tmp/", "/"},
                                           PathCase{"/tmp", "/"}, PathCase{"/", "/"},
                                           PathCase{"scratch.tiff", ""}, PathCase{"a/b", "a"}));

} // namespace

TEST(PathRules, AppendingComponent) {
    auto join = [](const char* a, const char* b) {
        return PathRules::AppendingComponent(QString::fromUtf8(a), QString::fromUtf8(b)).toStdString();
    };
    EXPECT_EQ(join("/tmp", "scratch.tiff"), "/tmp/scratch.tiff");
    EXPECT_EQ(join("/tmp/", "scratch.tiff"), "/tmp/scratch.tiff");
    EXPECT_EQ(join("/", "scratch.tiff"), "/scratch.tiff");
    EXPECT_EQ(join("", "scratch.tiff"), "scratch.tiff");
    EXPECT_EQ(join("/tmp//", "x/"), "/tmp/x");
    EXPECT_EQ(join("/a", ""), "/a");
}

TEST(PathRules, Components) {
    // A leading and a trailing slash each become a "/" entry; a doubled slash inside adds nothing.
    EXPECT_EQ(
        PathRules::Components(QStringLiteral("/a/b/")),
        (QStringList{QStringLiteral("/"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("/")}));
    EXPECT_EQ(PathRules::Components(QStringLiteral("a//b")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(PathRules::Components(QStringLiteral("/")), QStringList{QStringLiteral("/")});
    EXPECT_TRUE(PathRules::Components(QString()).isEmpty());
}

TEST(PathRules, StandardizedAndExtension) {
    EXPECT_EQ(PathRules::Standardized(QStringLiteral("/a/./b/../c/")), QStringLiteral("/a/c"));
    // Going up from the root stays at the root.
    EXPECT_EQ(PathRules::Standardized(QStringLiteral("/../x")), QStringLiteral("/x"));
    EXPECT_EQ(PathRules::Standardized(QStringLiteral("~/d")), QDir::homePath() + QStringLiteral("/d"));
    EXPECT_EQ(PathRules::Extension(QStringLiteral("/a/b.tar.gz")), QStringLiteral("gz"));
    // A leading dot marks no extension, nor does a dot in a folder's name.
    EXPECT_EQ(PathRules::Extension(QStringLiteral("/a/.hidden")), QString());
    EXPECT_EQ(PathRules::Extension(QStringLiteral("/a.d/file")), QString());
}
