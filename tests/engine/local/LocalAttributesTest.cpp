/*
 * Checks two separate jobs of LocalAttributes: deriving attribute bits from a path on disk, and
 * converting label colours to and from a packed integer. The first test builds a scratch folder of
 * files, folders and links, then compares the bits for each name with a table. The second runs
 * both colour conversions on fixed values, then chains them to show that fully saturated colours
 * survive the round trip.
 */
#include "engine/local/LocalAttributes.h"

#include "engine/records/FileInfoClass.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(LocalAttributes, BitsOfLocalItems) {
    QTemporaryDir dir(testutil::ScratchDir() + QStringLiteral("/attrs-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const auto path = [&dir](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    for (const char* file : {"plain.txt", ".hidden", "pack.ZIP", "pack.tar.gz", ".hidden.zip", "zip"}) {
        // The files stay empty, so an archive bit can only come from the name, not from content.
        QFile f(path(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral(".hiddenfolder")));
    ASSERT_EQ(::symlink("folder", QFile::encodeName(path("folderlink")).constData()), 0);
    // Nothing named "missing" is ever created, so this link dangles; it must still report the link
    // bit, plus the archive bit its own name earns.
    ASSERT_EQ(::symlink("missing", QFile::encodeName(path("dangling.zip")).constData()), 0);

    // Types are lower case without a dot. "pack.ZIP" matches regardless of case, "pack.tar.gz" by
    // its last suffix, and "zip" not at all because it has no suffix.
    const QStringList zipTypes = {"zip", "gz"};
    struct Case {
        const char* name;
        // The hidden bit is reported only when this is true: ".hidden" gives kFileHidden with it
        // and 0 without.
        bool showHidden;
        uint32_t bits;
    } cases[] = {
        {"plain.txt", true, 0},
        {".hidden", true, kFileHidden},
        {".hidden", false, 0},
        {"pack.ZIP", false, kFileArchive},
        {"pack.tar.gz", false, kFileArchive},
        {".hidden.zip", true, kFileHidden | kFileArchive},
        {"zip", false, 0},
        {"folder", false, kFileFolder},
        {".hiddenfolder", true, kFileFolder | kFileHidden},
        {"folderlink", false, kFileLink},
        {"dangling.zip", false, kFileLink | kFileArchive},
        {"missing", true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalAttributes::GetAttributes(path(c.name), c.showHidden, zipTypes), c.bits) << c.name;
    EXPECT_EQ(LocalAttributes::GetAttributes(path("pack.ZIP"), false, {}), 0u);
    EXPECT_EQ(LocalAttributes::GetAttributes(QString(), true, zipTypes), 0u);
}

TEST(LocalAttributes, ColorLabelValues) {
    EXPECT_EQ(LocalAttributes::NSColorToInt(std::nullopt), 0u);
    EXPECT_EQ(LocalAttributes::NSColorToInt(LabelColor{1, 0, 0}), 0x0000FF01u);
    EXPECT_EQ(LocalAttributes::NSColorToInt(LabelColor{0, 1, 0}), 0x00FF0001u);
    EXPECT_EQ(LocalAttributes::NSColorToInt(LabelColor{0, 0, 1}), 0xFF000001u);
    // The low byte 01 marks a colour as present, which keeps black distinct from 0.
    EXPECT_EQ(LocalAttributes::NSColorToInt(LabelColor{0, 0, 0}), 0x00000001u)
        << "black is a colour, not none";
    // 2 becomes full red, while -1 and NaN both become 0.
    EXPECT_EQ(LocalAttributes::NSColorToInt(LabelColor{2, -1, NAN}), 0x0000FF01u)
        << "out of range is clamped";

    EXPECT_FALSE(LocalAttributes::IntToNSColor(0).has_value());
    // Colour bytes without the low marker count as no colour.
    EXPECT_FALSE(LocalAttributes::IntToNSColor(0xFFFFFF00u).has_value());

    // Same hue and brightness, full saturation.
    struct Case {
        // Bytes from high to low are blue, green, red, marker. For 0x4080C001, green becomes
        // (128-64)/(192-64)*192 = 96.
        uint32_t value;
        LabelColor expected;
    } cases[] = {
        {0x0000FF01u, {1, 0, 0}},
        {0x00808001u, {128.0 / 255, 128.0 / 255, 0}}, // olive is saturated already
        {0x4080C001u,
         {192.0 / 255, 96.0 / 255, 0}},     // r=192 g=128 b=64: blue drops out, green keeps its place
        {0xFF808001u, {0, 0, 1}},           // pale blue -> blue
        {0x80808001u, {128.0 / 255, 0, 0}}, // grey has no hue: red of the same brightness
        {0x00000001u, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto color = LocalAttributes::IntToNSColor(c.value);
        // Must be fatal, since the lines below dereference the optional.
        ASSERT_TRUE(color.has_value()) << std::hex << c.value;
        EXPECT_NEAR(color->red, c.expected.red, 1e-9) << std::hex << c.value;
        EXPECT_NEAR(color->green, c.expected.green, 1e-9) << std::hex << c.value;
        EXPECT_NEAR(color->blue, c.expected.blue, 1e-9) << std::hex << c.value;
    }

    // A saturated colour makes the round trip unchanged.
    for (const uint32_t value : {0x0000FF01u, 0x00FF8001u, 0x8000FF01u, 0x00404001u})
        EXPECT_EQ(LocalAttributes::NSColorToInt(LocalAttributes::IntToNSColor(value)), value)
            << std::hex << value;
}
