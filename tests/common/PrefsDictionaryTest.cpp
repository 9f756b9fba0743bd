/*
 * Checks how typed values are taken out of a variant map by key, with a default for whatever does
 * not fit. The first two tests share one constant map holding values of different kinds, and cover
 * the conversions that are accepted and those that are refused. The last builds its own maps,
 * passing passwords through scrambling and back.
 */
#include "common/prefs/PrefsDictionary.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// Integers are stored as qint64. The entry "big" is 2^32 + 5, too wide for an int, and "hugeReal"
// lies far beyond the qint64 range of about 9.2e18.
const QVariantMap kStored{
    {"string", QStringLiteral("text")},
    {"true", true},
    {"false", false},
    {"int", qint64(42)},
    {"negative", qint64(-3)},
    {"big", qint64(0x1'0000'0005LL)},
    {"real", 2.75},
    {"hugeReal", 1e300},
    {"data", QByteArray("x")},
    {"list", QVariantList{1}},
    {"numberText", QStringLiteral("1")},
};

using D = PrefsDictionary;

} // namespace

TEST(PrefsDictionary, ValuesOfTheExpectedKindAreRead) {
    EXPECT_EQ(D::GetStringFromPrefsOrSetDef(kStored, "string", "def"), "text");
    EXPECT_TRUE(D::GetBoolFromPrefsOrSetDef(kStored, "true", false));
    EXPECT_FALSE(D::GetBoolFromPrefsOrSetDef(kStored, "false", true));
    // Numbers count as booleans: 42 and 2.75 are both nonzero, hence true.
    EXPECT_TRUE(D::GetBoolFromPrefsOrSetDef(kStored, "int", false));
    EXPECT_TRUE(D::GetBoolFromPrefsOrSetDef(kStored, "real", false));
    EXPECT_EQ(D::GetIntegerFromPrefsOrSetDef(kStored, "big", 0), 0x1'0000'0005LL);
    EXPECT_EQ(D::GetIntFromPrefsOrSetDef(kStored, "big", 0), 5); // the low 32 bits, as a cast
    EXPECT_EQ(D::GetIntFromPrefsOrSetDef(kStored, "true", 0), 1);
    // The fraction is dropped, not rounded: 2.75 gives 2.
    EXPECT_EQ(D::GetIntFromPrefsOrSetDef(kStored, "real", 0), 2);
    // A negative number wraps modulo 2^32: -3 becomes 4294967293.
    EXPECT_EQ(D::GetUIntFromPrefsOrSetDef(kStored, "negative", 0), 0xFFFFFFFDu);
    EXPECT_FLOAT_EQ(D::GetFloatFromPrefsOrSetDef(kStored, "real", 0), 2.75f);
    EXPECT_FLOAT_EQ(D::GetFloatFromPrefsOrSetDef(kStored, "int", 0), 42.0f);
}

TEST(PrefsDictionary, AMissingKeyOrAnotherKindGivesTheDefault) {
    // QVariant itself would turn the text "1" into a number, so "numberText" pins down that the
    // getters go by the stored kind.
    for (const char* key : {"missing", "string", "data", "list", "numberText"}) {
        // Both defaults are tried, since a getter with a fixed answer would pass one of the two
        // checks.
        EXPECT_TRUE(D::GetBoolFromPrefsOrSetDef(kStored, key, true)) << key;
        EXPECT_FALSE(D::GetBoolFromPrefsOrSetDef(kStored, key, false)) << key;
        EXPECT_EQ(D::GetIntFromPrefsOrSetDef(kStored, key, -9), -9) << key;
        EXPECT_EQ(D::GetIntegerFromPrefsOrSetDef(kStored, key, -9), -9) << key;
        EXPECT_EQ(D::GetUIntFromPrefsOrSetDef(kStored, key, 9u), 9u) << key;
        EXPECT_FLOAT_EQ(D::GetFloatFromPrefsOrSetDef(kStored, key, 1.5f), 1.5f) << key;
    }
    for (const char* key : {"missing", "int", "true", "data", "list"}) {
        EXPECT_EQ(D::GetStringFromPrefsOrSetDef(kStored, key, "def"), "def") << key;
        // A null default has to come back null; comparing with == would not tell it from an empty
        // string.
        EXPECT_TRUE(D::GetStringFromPrefsOrSetDef(kStored, key, QString()).isNull()) << key;
        EXPECT_EQ(D::GetPasswordFromPrefsOrSetDef(kStored, key, "pw"), "pw") << key;
    }
    // A real too large for an integer is no integer.
    EXPECT_EQ(D::GetIntegerFromPrefsOrSetDef(kStored, "hugeReal", 7), 7);
}

TEST(PrefsDictionary, PasswordsAreReadScrambledOrClear) {
    // Characters outside ASCII, one of them outside Latin-1, show that scrambling keeps the full
    // text.
    const QString secret = QStringLiteral("p\u00e4ss \u6587");
    const QString scrambled = D::ScrambledPassword(secret);
    EXPECT_NE(scrambled, secret);
    EXPECT_FALSE(scrambled.contains(secret));
    const QVariantMap prefs{
        {"scrambled", scrambled}, {"clear", QStringLiteral("user@host")}, {"empty", QString("")}};
    EXPECT_EQ(D::GetPasswordFromPrefsOrSetDef(prefs, "scrambled", "def"), secret);
    // Text that was never scrambled comes back as it stands, through the same getter.
    EXPECT_EQ(D::GetPasswordFromPrefsOrSetDef(prefs, "clear", "def"), "user@host");
    EXPECT_EQ(D::GetPasswordFromPrefsOrSetDef(prefs, "empty", "def"), "");
    // The scrambled form survives a trip through a property list as a string.
    EXPECT_EQ(D::GetPasswordFromPrefsOrSetDef({{"s", D::ScrambledPassword("")}}, "s", "def"), "");
}
