/*
 * Tests conversions between calendar fields, Unix time, QDateTime and a 48-bit count of seconds
 * since 1904, and the texts made from such dates. The fixture pins the zone to UTC and the locale
 * to US English before each of its tests; a test that needs daylight saving switches the zone
 * partway. Expected values come from Since1904, which computes them in UTC through Qt. Zone and
 * locale belong to the whole process, so a test that left them changed would affect the ones after
 * it.
 */
#include "engine/text/DateTime.h"

#include "engine/text/TimeValue.h"

#include <QLocale>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <tuple>

namespace {

// Each test runs in a zone and locale of its choosing; both are put back afterwards.
class DateTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        fHadZone = tz != nullptr;
        // Copied into a string, because a later setenv may overwrite or free the text that getenv
        // points to.
        if (tz) fZone = tz;
        fLocale = QLocale();
        UseZone("UTC0");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override {
        if (fHadZone)
            setenv("TZ", fZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        QLocale::setDefault(fLocale);
    }
    // Changing the variable is not enough by itself: tzset makes the C library read the zone
    // again.
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // Reads the fields as UTC, so a test in another zone has to shift the expected hour by hand
    // before calling this.
    static int64_t Since1904(int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch() +
               UTCDateTime::kUnixEpochOffset;
    }

private:
    // Tells an unset TZ from an empty one; fZone is empty in both cases, and only an unset
    // variable may be removed again.
    bool fHadZone = false;
    std::string fZone;
    QLocale fLocale;
};

} // namespace

TEST(UTCDateTime, KeepsFortyEightBitsOfSeconds) {
    // The value splits at bit 32: 0x12 goes to the high part and 0x3456789A to the low part.
    const UTCDateTime d = UTCDateTime::FromSeconds(0x123456789ALL, 7);
    EXPECT_EQ(d.highSeconds, 0x12);
    EXPECT_EQ(d.lowSeconds, 0x3456789Au);
    EXPECT_EQ(d.fraction, 7);
    EXPECT_EQ(d.Seconds(), 0x123456789ALL);
    // Counts outside the range are clamped: -5 becomes 0, and 2^50, which needs more than 48 bits,
    // becomes kMaxSeconds.
    EXPECT_EQ(UTCDateTime::FromSeconds(-5).Seconds(), 0);
    EXPECT_EQ(UTCDateTime::FromSeconds(int64_t(1) << 50).Seconds(), UTCDateTime::kMaxSeconds);
    EXPECT_EQ(UTCDateTime::FromUnix(0).Seconds(), UTCDateTime::kUnixEpochOffset);
    // The fraction is in units of 1/65536 second, so half a second, 500000000 ns, is 0x8000.
    EXPECT_EQ(UTCDateTime::FromUnix(10, 500000000).fraction, 0x8000);
}

TEST_F(DateTimeTest, DateRecordYearRules) {
    // Years 0 to 49 fall in 2000 to 2049. From 50 on, 1900 is added, which also turns 150 into
    // 2050, while full years such as 1905 are taken as they stand.
    struct Case {
        int32_t year;
        int expectedYear;
    } cases[] = {{24, 2024}, {0, 2000},   {49, 2049},   {50, 1950},
                 {99, 1999}, {150, 2050}, {1905, 1905}, {2024, 2024}};
    for (const auto& c : cases) {
        UTCDateTime out;
        ASSERT_TRUE(DateRecordToUTCDateTime(out, DateRecord{c.year, 3, 4, 5, 6, 7})) << c.year;
        EXPECT_EQ(out.Seconds(), Since1904(c.expectedYear, 3, 4, 5, 6, 7)) << c.year;
        EXPECT_EQ(out.fraction, 0);
    }
}

TEST_F(DateTimeTest, DateRecordMonthOneIsJanuaryInLocalTime) {
    UTCDateTime out;
    // With months counted from 0 this would mean 31 February, which rolls over to 2 March, so a
    // month slip cannot go unnoticed.
    ASSERT_TRUE(DateRecordToUTCDateTime(out, DateRecord{2024, 1, 31, 23, 59, 59}));
    EXPECT_EQ(out.Seconds(), Since1904(2024, 1, 31, 23, 59, 59));

    // Local time with daylight saving left to the system: New York is 5 hours behind in
    // winter and 4 in summer.
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    ASSERT_TRUE(DateRecordToUTCDateTime(out, DateRecord{2024, 1, 15, 12, 0, 0}));
    EXPECT_EQ(out.Seconds(), Since1904(2024, 1, 15, 17, 0, 0));
    ASSERT_TRUE(DateRecordToUTCDateTime(out, DateRecord{2024, 7, 15, 12, 0, 0}));
    EXPECT_EQ(out.Seconds(), Since1904(2024, 7, 15, 16, 0, 0));

    // Out-of-range fields roll over as in C; a date before 1904 cannot be held.
    ASSERT_TRUE(DateRecordToUTCDateTime(out, DateRecord{2023, 13, 1, 0, 0, 0}));
    // Month 13 of 2023 is January 2024, and midnight five hours behind UTC is 05:00 UTC.
    EXPECT_EQ(out.Seconds(), Since1904(2024, 1, 1, 5, 0, 0));
    const UTCDateTime before = out;
    EXPECT_FALSE(DateRecordToUTCDateTime(out, DateRecord{1901, 1, 1, 0, 0, 0}));
    EXPECT_EQ(out, before) << "a failure leaves the output alone";
}

TEST_F(DateTimeTest, PlatformDateRoundTrip) {
    // Half a second is exact both in 1/65536 steps and in milliseconds, so the round trip can be
    // compared for equality.
    const UTCDateTime start = UTCDateTime::FromSeconds(Since1904(2024, 2, 29, 13, 14, 15), 0x8000);
    const QDateTime date = UTCDateTimeToCFDate(start);
    EXPECT_EQ(date.toUTC(), QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15, 500), QTimeZone::utc()));
    UTCDateTime back;
    ASSERT_TRUE(CFDateToUTCDateTime(date, back));
    EXPECT_EQ(back, start);

    EXPECT_EQ(UTCDateTimeToCFDate(UTCDateTime()).toUTC(),
              QDateTime(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc()));

    UTCDateTime untouched = start;
    // An invalid date and one before 1904 both fail, and neither may touch the output.
    EXPECT_FALSE(CFDateToUTCDateTime(QDateTime(), untouched));
    EXPECT_FALSE(CFDateToUTCDateTime(QDateTime(QDate(1850, 1, 1), QTime(0, 0), QTimeZone::utc()), untouched));
    EXPECT_EQ(untouched, start);
}

TEST_F(DateTimeTest, FormatsDateAndTimeStyles) {
    const UTCDateTime date = UTCDateTime::FromSeconds(Since1904(2024, 1, 5, 12, 30, 15));
    // Dates have a long style 1 and a medium style 2, with 0 and 7 both giving the short form.
    // Times add seconds from style 0 to style 1, and -1 gives an empty text.
    struct Case {
        bool time;
        int style;
        const char* text;
    } cases[] = {
        {false, 1, "Friday, January 5, 2024"},
        {false, 2, "Jan 5, 2024"},
        {false, 0, "1/5/24"},
        {false, 7, "1/5/24"},
        {true, 0, "12:30 PM"},
        {true, 1, "12:30:15 PM"},
        {true, -1, ""},
    };
    for (const auto& c : cases) {
        CString out;
        if (c.time)
            FormatUTCTime(date, out, nullptr, c.style);
        else
            FormatUTCDate(date, out, nullptr, c.style);
        EXPECT_EQ(out.Value().toStdString(), c.text) << (c.time ? "time " : "date ") << c.style;
    }
    // Style 2 puts more text after the seconds, so just the fixed beginning is compared.
    CString longTime;
    FormatUTCTime(date, longTime, nullptr, 2);
    EXPECT_TRUE(longTime.Value().startsWith(QStringLiteral("12:30:15 PM ")))
        << longTime.Value().toStdString();

    // Dates show in local time.
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    CString local;
    FormatUTCTime(date, local, nullptr, 0);
    // In January the zone is five hours behind, so 12:30 UTC shows as 7:30 AM.
    EXPECT_EQ(local.Value(), QStringLiteral("7:30 AM"));

    // A given formatter is used as it stands, for either call.
    const DateFormatter formatter{QLocale(QLocale::German, QLocale::Germany),
                                  QStringLiteral("d. MMMM yyyy HH:mm")};
    // The German month name shows that the formatter's locale wins over the default one, while the
    // hour still follows the current zone. The style argument has no effect.
    FormatUTCDate(date, local, &formatter, 1);
    EXPECT_EQ(local.Value(), QStringLiteral("5. Januar 2024 07:30"));
    FormatUTCTime(date, local, &formatter, 0);
    EXPECT_EQ(local.Value(), QStringLiteral("5. Januar 2024 07:30"));
}

TEST_F(DateTimeTest, TimeValueSplitsIntoLocalParts) {
    TimeValue zero;
    EXPECT_EQ(zero.Seconds(), 0);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ASSERT_TRUE(zero.Split(y, mo, d, h, mi, s));
    // Second 0 falls on 1 January only because the fixture runs in UTC; New York would still show
    // 31 December 1969.
    EXPECT_EQ(std::tie(y, mo, d, h, mi, s), std::make_tuple(1970, 1, 1, 0, 0, 0));

    UseZone("EST5EDT,M3.2.0,M11.1.0");
    ASSERT_TRUE(TimeValue(QDateTime(QDate(2024, 7, 15), QTime(16, 5, 9), QTimeZone::utc()).toSecsSinceEpoch())
                    .Split(y, mo, d, h, mi, s));
    // Summer time is four hours behind, so 16:05:09 UTC becomes 12:05:09; the month counts from 1.
    EXPECT_EQ(std::tie(y, mo, d, h, mi, s), std::make_tuple(2024, 7, 15, 12, 5, 9));

    TimeValue now;
    now.SetNow();
    EXPECT_NEAR(static_cast<double>(now.Seconds()), static_cast<double>(std::time(nullptr)), 5.0);
}
