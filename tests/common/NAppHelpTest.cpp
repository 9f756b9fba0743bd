/*
 * Pins down the exact text, sizes and paths that the NAppHelp helpers return, so that a change in
 * rounding, date layout or folder choice shows as a failed comparison. The format tests mostly
 * feed an input and compare the text that comes back; where that text is a QString, S turns it
 * into a std::string first. The folder tests depend on the environment: XDG_CACHE_HOME and
 * XDG_DATA_HOME must already point below the scratch folder. The support folder is kept once it
 * has been looked up, so the last test changes XDG_DATA_HOME only after that lookup and then puts
 * the old value back.
 */
#include "common/base/NAppHelp.h"

#include "tests/support/TestUtil.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

namespace {

// Gives UTF-8, so EXPECT_EQ can compare with a char literal by content and print readable text
// when it fails.
std::string S(const QString& text) {
    return text.toStdString();
}

} // namespace

// Units are decimal, and the next one is taken only above 1000 of the current one: 1000 stays in B
// while 1001 becomes 1 kB. TB is the last unit, so 1e15 still reads as 1000 TB and 1.5e15 has no
// text any more.
TEST(NAppHelpFormat, BytesToString) {
    const struct {
        double count;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1000, "1000 B"},
        {1001, "1 kB"},
        {999999, "1000 kB"},
        {1e6, "1000 kB"},
        {1.5e6, "1.5 MB"},
        {2.05e6, "2 MB"},   // a fraction below 0.1 drops the decimals
        {2.96e6, "3.0 MB"}, // rounding of the printed number
        {3456789012.0, "3.46 GB"},
        {5e12, "5 TB"},
        {1e15, "1000 TB"},
        {1.5e15, "???"},
        {std::numeric_limits<double>::infinity(), "???"},
        {std::nan(""), "???"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(NAppHelp::BytesToString(c.count)), c.text) << c.count;
}

TEST(NAppHelpFormat, ConvertSizeToBytes) {
    EXPECT_EQ(S(NAppHelp::ConvertSizeToBytes(0)), "0 bytes");
    EXPECT_EQ(S(NAppHelp::ConvertSizeToBytes(1)), "1 byte");
    EXPECT_EQ(S(NAppHelp::ConvertSizeToBytes(999)), "999 bytes");
    EXPECT_EQ(S(NAppHelp::ConvertSizeToBytes(1234567)), "1,234,567 bytes");
    // The largest 64-bit count would turn negative in a signed type and be rounded in a double, so
    // this holds the helper to unsigned integer arithmetic.
    EXPECT_EQ(S(NAppHelp::ConvertSizeToBytes(std::numeric_limits<uint64_t>::max())),
              "18,446,744,073,709,551,615 bytes");
}

TEST(NAppHelpFormat, MimeTypeByExtensionOnly) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"x.pdf", "application/pdf"},         {"/srv/Report.PDF", "application/pdf"},
        {"/a/b.txt", "text/plain"},           {"noextension", "binary/octet-stream"},
        {"", "binary/octet-stream"},          {"x.zzqqunknown", "binary/octet-stream"},
        {"/a.d/file", "binary/octet-stream"}, // a dot in a folder name is no extension
        {"Makefile", "binary/octet-stream"},  // whole-name patterns do not count
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(NAppHelp::MimeTypeForFileAtPath(QString::fromUtf8(c.path))), c.type) << c.path;

    // The contents are never looked at.
    const QString dir = testutil::ScratchDir();
    // Both files get the same PDF signature, so the different answers below can come only from
    // their names.
    for (const char* name : {"/looks-like-pdf", "/looks-like-pdf.txt"}) {
        QFile file(dir + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    }
    EXPECT_EQ(S(NAppHelp::MimeTypeForFileAtPath(dir + QStringLiteral("/looks-like-pdf"))),
              "binary/octet-stream");
    EXPECT_EQ(S(NAppHelp::MimeTypeForFileAtPath(dir + QStringLiteral("/looks-like-pdf.txt"))), "text/plain");
}

TEST(NAppHelpFormat, NSPathToUnix) {
    const QString path = QString::fromUtf16(u"/tmp/caf\u00e9"); // 10 bytes in UTF-8
    char buffer[16];
    // An exact fit: 8 ASCII bytes, 2 for the accented letter and 1 for the terminator make 11.
    EXPECT_TRUE(NAppHelp::NSPathToUnix(path, buffer, 11));
    EXPECT_STREQ(buffer, "/tmp/caf\xC3\xA9");

    // The fill tells a byte the call wrote from one it left alone: the refused call must leave an
    // empty string, and index 10, the first byte past the given size, must still be 'z'.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_FALSE(NAppHelp::NSPathToUnix(path, buffer, 10)); // one byte short for the terminator
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[10], 'z'); // nothing written past the given size

    EXPECT_FALSE(NAppHelp::NSPathToUnix(path, nullptr, 16));
    EXPECT_FALSE(NAppHelp::NSPathToUnix(path, buffer, 0));
    EXPECT_FALSE(NAppHelp::NSPathToUnix(QString(), buffer, sizeof buffer));
    // A path with a NUL inside is refused, since a C function would read it as just "/a" and reach
    // another file.
    EXPECT_FALSE(
        NAppHelp::NSPathToUnix(QStringLiteral("/a") + QChar(0) + QStringLiteral("b"), buffer, sizeof buffer));
}

TEST(NAppHelpFormat, PathParts) {
    EXPECT_EQ(S(NAppHelp::CFStringDirName(QStringLiteral("/a/b.txt"))), "/a");
    // The parent of a top-level entry is the root itself, not an empty string.
    EXPECT_EQ(S(NAppHelp::CFStringDirName(QStringLiteral("/a"))), "/");
    EXPECT_EQ(S(NAppHelp::CFStringFileName(QStringLiteral("/a/b.txt"))), "b.txt");
    // A slash at the end is ignored, so a folder path still yields the folder's name.
    EXPECT_EQ(S(NAppHelp::CFStringFileName(QStringLiteral("/a/dir/"))), "dir");
}

TEST(NAppHelpFormat, UniqueStringAndDates) {
    // The first group must be the current time in seconds since the epoch, in hex, with five
    // seconds of slack for a slow run; the second must stay below one million.
    const QRegularExpression hex(QStringLiteral("^p([0-9a-f]+)-([0-9a-f]+)$"));
    const auto match = hex.match(NAppHelp::CreateUniqueString(QStringLiteral("p")));
    ASSERT_TRUE(match.hasMatch());
    const qint64 seconds = match.captured(1).toLongLong(nullptr, 16);
    EXPECT_LE(std::llabs(seconds - QDateTime::currentSecsSinceEpoch()), 5);
    EXPECT_LT(match.captured(2).toLongLong(nullptr, 16), 1000000);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]+-[0-9a-f]+$"))
                    .match(NAppHelp::CreateUniqueString())
                    .hasMatch());

    // One hour east of UTC, carried into the date: late evening is past midnight of the next day.
    const QDateTime late(QDate(2024, 3, 5), QTime(23, 7, 9), QTimeZone::utc());
    EXPECT_EQ(S(NAppHelp::GetStandarizedDateTime(late)), "00:07 06.03.2024");
    const QDateTime newYear(QDate(2024, 12, 31), QTime(23, 59, 0), QTimeZone::utc());
    // The extra hour carries through day, month and year at once.
    EXPECT_EQ(S(NAppHelp::GetStandarizedDateTime(newYear)), "00:59 01.01.2025");
    const QDateTime leap(QDate(2024, 2, 28), QTime(23, 0, 0), QTimeZone::utc());
    EXPECT_EQ(S(NAppHelp::GetStandarizedDateTime(leap)), "00:00 29.02.2024");
    // A time given in another zone is the same instant.
    const QDateTime zoned(QDate(2024, 3, 6), QTime(1, 7, 0), QTimeZone(7200));
    // 01:07 at two hours east is 23:07 UTC of the day before, which one hour east reads as 00:07
    // on the 6th.
    EXPECT_EQ(S(NAppHelp::GetStandarizedDateTime(zoned)), "00:07 06.03.2024");
    const QDateTime morning(QDate(2001, 12, 31), QTime(8, 30, 0), QTimeZone::utc());
    EXPECT_EQ(S(NAppHelp::GetStandarizedDateTime(morning)), "09:30 31.12.2001");
    // Without an argument the result depends on the clock, so only its shape can be checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d \\d\\d\\.\\d\\d\\.\\d{4}$"))
                    .match(NAppHelp::GetStandarizedDateTime())
                    .hasMatch());

    const QDateTime zero = NAppHelp::CurrentDateWithZeroSec();
    EXPECT_EQ(zero.time().second(), 0);
    EXPECT_EQ(zero.time().msec(), 0);
    // Up to 59 seconds were cut off, and the clock may move on between the two calls.
    EXPECT_LE(zero.secsTo(QDateTime::currentDateTime()), 61);
}

TEST(NAppHelpFolders, UnderTheXdgFolders) {
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_TRUE(cache.startsWith(testutil::ScratchDir()));
    ASSERT_TRUE(data.startsWith(testutil::ScratchDir()));

    EXPECT_EQ(NAppHelp::MainCacheFolder(), cache + QStringLiteral("/org.morlu.MorluFTP"));
    EXPECT_EQ(NAppHelp::ApplicationSupportFolder(), data + QStringLiteral("/org.morlu.MorluFTP"));
    // The shared folder is a URL whose path ends in a slash, unlike the two plain paths above.
    EXPECT_EQ(NAppHelp::SharedFolder().toLocalFile(), data + QStringLiteral("/org.morlu.MorluFTP/"));
}

TEST(NAppHelpFolders, SupportFolderMadeOnceAndKept) {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString folder = data + QStringLiteral("/org.morlu.MorluFTP");
    EXPECT_EQ(NAppHelp::MainAppSuppFolder(), folder);
    EXPECT_EQ(NAppHelp::GetTLMXWorkFolder(), folder);
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Exactly 0700: the owner alone may enter or list the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Later changes of the data home move the looked-up folder but not the kept one.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const QString elsewhere = testutil::ScratchDir() + QStringLiteral("/other-data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(elsewhere));
    EXPECT_EQ(NAppHelp::ApplicationSupportFolder(), elsewhere + QStringLiteral("/org.morlu.MorluFTP"));
    EXPECT_EQ(NAppHelp::MainAppSuppFolder(), folder);
    EXPECT_EQ(NAppHelp::GetTLMXWorkFolder(), folder);
    // The checks above are EXPECT, which do not leave the test, so the old value is restored even
    // when one of them fails and later tests find the scratch folder again.
    qputenv("XDG_DATA_HOME", saved);
}
