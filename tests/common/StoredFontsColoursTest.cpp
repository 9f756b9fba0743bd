/*
 * Checks how colours and fonts survive storage in the user defaults as archived data, and what the
 * readers give for data that is absent or malformed. Most tests write through a typed setter, or
 * put a hand-built archive straight into the defaults, and then read back through the typed
 * getter. The font archiver and the colour transformer are also driven directly, without the
 * defaults between. The choice of a fixed-pitch font needs no defaults at all and runs on a table
 * of made-up font databases.
 */
#include "common/prefs/NDataToColorConverter.h"
#include "common/prefs/NFontArchiver.h"
#include "common/prefs/NPrefs.h"
#include "common/prefs/UserDefaultsCollections.h"
#include "common/util/FixedPitchFont.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestUtil.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

class StoredFontsColours : public ::testing::Test {
protected:
    void SetUp() override {
        // Static because gtest builds a new fixture object for each test: a member would start at
        // 0 every time and give all tests the same file. The first test in the process gets
        // fonts-colours-1.plist, the second fonts-colours-2.plist.
        static int serial = 0;
        defaults_ = std::make_unique<UserDefaults>(testutil::ScratchDir() +
                                                   QStringLiteral("/fonts-colours-%1.plist").arg(++serial));
    }

    // Log lines written while the action runs.
    static QStringList Logged(const std::function<void()>& action) {
        // A Qt message handler is a plain function pointer, so the lambda below can't capture the
        // list and reaches it through this static pointer. One call must therefore end before
        // another begins: a nested call would leave the outer one with a null pointer.
        static QStringList* lines = nullptr;
        QStringList captured;
        // Set before the handler goes in and cleared only after the previous one is back, so the
        // handler doesn't meet a null pointer.
        lines = &captured;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { lines->append(message); });
        action();
        qInstallMessageHandler(previous);
        lines = nullptr;
        return captured;
    }

    // Lets a test build archives field by field, including ones the setters would not write.
    static QByteArray Archive(const QVariantMap& map) {
        return PropertyList::Write(map, PropertyList::Format::Binary).bytes;
    }

    std::unique_ptr<UserDefaults> defaults_;
};

// QColor holds its channels as 16-bit integers, so 0.25 comes back as about 0.250004 and exact
// comparison would fail. The tolerance of 1/256 is just under one step of an 8-bit channel, 1/255,
// so a colour that is off by such a step still fails.
bool Near(const QColor& a, double r, double g, double b, double alpha = 1.0) {
    const double e = 1.0 / 256;
    return std::abs(a.redF() - r) < e && std::abs(a.greenF() - g) < e && std::abs(a.blueF() - b) < e &&
           std::abs(a.alphaF() - alpha) < e;
}

} // namespace

TEST_F(StoredFontsColours, ColoursRoundTripThroughTheDefaults) {
    // Red, green and blue differ, so swapped channels would show, and an alpha below 1 shows
    // whether it is stored at all.
    const QColor color = QColor::fromRgbF(0.25f, 0.5f, 0.75f, 0.5f);
    UserDefaultsCollections::SetColor(*defaults_, color, QStringLiteral("c"));
    const auto read = UserDefaultsCollections::ColorForKey(*defaults_, QStringLiteral("c"));
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(Near(*read, 0.25, 0.5, 0.75, 0.5));

    // An invalid colour has no archive and leaves the stored one.
    UserDefaultsCollections::SetColor(*defaults_, QColor(), QStringLiteral("c"));
    EXPECT_TRUE(UserDefaultsCollections::ColorForKey(*defaults_, QStringLiteral("c")).has_value());
}

TEST_F(StoredFontsColours, RegisteredPaneColoursRead) {
    NPrefs::RegisterDefaults(*defaults_);
    // Nothing has been stored under these keys, so the colours can come only from the
    // registration.
    const auto light = UserDefaultsCollections::ColorForKey(*defaults_, QStringLiteral("brwsRemoteColorL"));
    const auto dark = UserDefaultsCollections::ColorForKey(*defaults_, QStringLiteral("brwsRemoteColorD"));
    ASSERT_TRUE(light && dark);
    EXPECT_TRUE(Near(*light, 0.929, 0.953, 0.996));
    EXPECT_TRUE(Near(*dark, 0.07, 0.15, 0.28));
}

TEST_F(StoredFontsColours, DataThatHoldsNoColourReadsAsNothing) {
    struct Case {
        const char* what;
        QVariant stored;
    };
    // The last three rows share one colour space and vary only the component text, so each fails
    // for a reason of its own: two numbers instead of three, a 2 above the range, and words.
    const Case cases[] = {
        {"missing", QVariant()},
        {"not data", QStringLiteral("0 0 0")},
        {"garbage", QByteArray("garbage")},
        {"other colour space", Archive({{"NSColorSpace", 3}, {"NSRGB", "0 0 0 1"}})},
        {"too few components", Archive({{"NSColorSpace", 1}, {"NSRGB", "0.5 0.5"}})},
        {"out of range", Archive({{"NSColorSpace", 1}, {"NSRGB", "0.5 2 0.5"}})},
        {"words", Archive({{"NSColorSpace", 1}, {"NSRGB", "red green blue"}})},
    };
    // All rows use the key "k" in turn. "missing" has to stay first: it stores nothing, and after
    // any other row the key would still hold that row's value.
    for (const Case& c : cases) {
        if (c.stored.isValid()) {
            ASSERT_TRUE(defaults_->SetValue(QStringLiteral("k"), c.stored)) << c.what;
        }
        EXPECT_FALSE(UserDefaultsCollections::ColorForKey(*defaults_, QStringLiteral("k")).has_value())
            << c.what;
    }
}

TEST_F(StoredFontsColours, FontsRoundTripThroughTheDefaults) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // A whole number of points is exact in floating point, so the size can be compared with plain
    // equality below.
    font.setPointSizeF(13);
    UserDefaultsCollections::SetFont(*defaults_, font, QStringLiteral("f"));
    const auto read = UserDefaultsCollections::FontForKey(*defaults_, QStringLiteral("f"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(read->pointSizeF(), 13);
}

TEST_F(StoredFontsColours, AFontNoLongerInstalledReadsAsTheSystemFont) {
    const QVariantMap archive{{"fontAttrs", QVariantMap{{"NSFontFamilyAttribute", "No Such Font Family"},
                                                        {"NSFontSizeAttribute", 14.0}}},
                              {"fontSize", 14.0}};
    // Declared outside the lambda because Logged returns only the log lines, while the decoded
    // font is checked afterwards.
    NFontArchiver archiver;
    const QStringList lines = Logged([&] { archiver = NFontArchiver::initWithCoder(archive); });
    ASSERT_TRUE(archiver.iFont().has_value());
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The archived 14 points go together with the family: both family and size are those of the
    // system font.
    EXPECT_EQ(archiver.iFont()->family(), system.family());
    EXPECT_EQ(archiver.iFont()->pointSizeF(), system.pointSizeF());
    // Exactly two messages, in this order: the one that names the font asked for, then the one
    // that tells of the replacement.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Font not found! (")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("No Such Font Family")));
    EXPECT_EQ(lines[1], QStringLiteral("Replacing by system font"));
}

TEST_F(StoredFontsColours, ADescriptorWithoutASizeTakesTheArchivedSize) {
    // The size stands only beside the attributes, not among them, so 17 can come from nowhere
    // else.
    const QVariantMap archive{{"fontAttrs", QVariantMap{{"NSFontFamilyAttribute", "DejaVu Sans Mono"}}},
                              {"fontSize", 17.0}};
    const NFontArchiver archiver = NFontArchiver::initWithCoder(archive);
    ASSERT_TRUE(archiver.iFont().has_value());
    EXPECT_EQ(archiver.iFont()->family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(archiver.iFont()->pointSizeF(), 17);
    // The descriptor's own size wins over the archived one.
    const QVariantMap sized{{"fontAttrs", QVariantMap{{"NSFontFamilyAttribute", "DejaVu Sans Mono"},
                                                      {"NSFontSizeAttribute", 9.0}}},
                            {"fontSize", 17.0}};
    EXPECT_EQ(NFontArchiver::initWithCoder(sized).iFont()->pointSizeF(), 9);
}

TEST_F(StoredFontsColours, AWrapperWithoutAFontOrOtherDataGivesNothing) {
    EXPECT_FALSE(NFontArchiver::initWithCoder({}).iFont().has_value());
    // Attributes that are text rather than a map are not taken for a family name.
    EXPECT_FALSE(NFontArchiver::initWithCoder({{"fontAttrs", "DejaVu Sans"}}).iFont().has_value());
    // An archiver without a font encodes to an empty map, the same input that decodes to no font
    // above.
    EXPECT_TRUE(NFontArchiver().encodeWithCoder().isEmpty());
    // A well-formed archive, but a size alone does not make a font.
    defaults_->SetValue(QStringLiteral("f"), Archive({{"fontSize", 12.0}}));
    EXPECT_FALSE(UserDefaultsCollections::FontForKey(*defaults_, QStringLiteral("f")).has_value());
    defaults_->SetValue(QStringLiteral("f"), QByteArray("garbage"));
    EXPECT_FALSE(UserDefaultsCollections::FontForKey(*defaults_, QStringLiteral("f")).has_value());
    EXPECT_FALSE(UserDefaultsCollections::FontForKey(*defaults_, QStringLiteral("missing")).has_value());
}

TEST_F(StoredFontsColours, TheEditorFontIsRegisteredAsTheFixedPitchFontOf11Points) {
    NPrefs::RegisterDefaults(*defaults_);
    const auto font = UserDefaultsCollections::FontForKey(*defaults_, QStringLiteral("fcFont"));
    ASSERT_TRUE(font.has_value());
    EXPECT_EQ(font->pointSizeF(), 11);
    // Compared with what FixedPitchFont picks here, since the family depends on the fonts of the
    // machine.
    EXPECT_EQ(font->family(), FixedPitchFont(11).family());
}

// The choice on font databases of several machines, whatever this machine has.
TEST(FixedPitchFontChoice, TheSystemMonospaceFontOnlyWhenTheDatabaseCallsItFixedPitch) {
    struct Case {
        const char* what;
        QString system;
        QStringList fixed; // the families the database calls fixed pitch
        QString chosen;
    };
    const QString dejavu = QStringLiteral("DejaVu Sans Mono");
    const QString noto = QStringLiteral("Noto Sans Mono");
    // In the second row Noto Sans Mono is not in the fixed list {DejaVu Sans Mono}, so DejaVu is
    // chosen; in the third neither of them is listed and Liberation Mono is taken. With an empty
    // list nothing better exists and the system family stays.
    const Case cases[] = {
        {"a fixed-pitch system font",
         QStringLiteral("Hack"),
         {QStringLiteral("Hack"), dejavu},
         QStringLiteral("Hack")},
        {"Noto Sans Mono, which the database does not call fixed pitch", noto, {dejavu}, dejavu},
        {"neither it nor DejaVu",
         noto,
         {QStringLiteral("Liberation Mono")},
         QStringLiteral("Liberation Mono")},
        {"no system font", QString(), {dejavu}, dejavu},
        {"nothing fixed at all: the system font with a fixed-pitch hint", noto, {}, noto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The predicate answers from the row, not from the installed fonts. QFont::family() gives
        // the name asked for, so a family this machine lacks can still be compared.
        const QFont font = ChooseFixedPitchFont(
            c.system, 11, [&](const QString& family) { return c.fixed.contains(family); });
        EXPECT_EQ(font.family(), c.chosen);
        EXPECT_EQ(font.pointSizeF(), 11);
        // The fixed-pitch flag and the style hint are expected in every row, so that a family that
        // cannot be matched is still replaced by a similar one.
        EXPECT_TRUE(font.fixedPitch());
        EXPECT_EQ(font.styleHint(), QFont::TypeWriter);
    }
}

TEST_F(StoredFontsColours, TheColourTransformerConvertsBothWays) {
    const NDataToColorConverter converter;
    EXPECT_EQ(NDataToColorConverter::transformedValueClass(), QMetaType::QByteArray);
    EXPECT_TRUE(NDataToColorConverter::allowsReverseTransformation());
    EXPECT_FALSE(converter.transformedValue(QVariant()).isValid());
    // Text is not parsed as a colour name: "red" gives white. Unreadable bytes give an invalid
    // value instead, so the two failures can be told apart.
    EXPECT_EQ(converter.transformedValue(QStringLiteral("red")).value<QColor>(), QColor(Qt::white));
    EXPECT_FALSE(converter.transformedValue(QByteArray("garbage")).isValid());

    const QColor color = QColor::fromRgbF(0.1f, 0.2f, 0.3f);
    const QVariant archive = converter.reverseTransformedValue(color);
    ASSERT_EQ(archive.typeId(), QMetaType::QByteArray);
    EXPECT_TRUE(Near(converter.transformedValue(archive).value<QColor>(), 0.1, 0.2, 0.3));
    EXPECT_FALSE(converter.reverseTransformedValue(QVariant()).isValid());
    // Something that is not a colour gives a valid but empty byte array, while an absent value
    // gives an invalid QVariant. A caller that checks only isValid() would take the first for an
    // archive.
    const QVariant other = converter.reverseTransformedValue(QStringLiteral("red"));
    EXPECT_EQ(other.typeId(), QMetaType::QByteArray);
    EXPECT_TRUE(other.toByteArray().isEmpty());
}
