/*
 * Feeds lines of directory listings to a ListingParser and compares the entries that come out with
 * tables of expected names, sizes, dates and owners. Lines go in through TakeLine,
 * ParseListingLine or ParseChunk, the entries collect in a CFileInfoList, and Entries copies them
 * into a vector for comparison. The parser carries its format and last line error from one line to
 * the next, so tests that need a clean start make a new parser or reset both. Dates without a year
 * depend on the current time, which StartListing or a fake clock fixes. The ListingColumns tests
 * call the column readers directly.
 */
#include "engine/listing/ListingParser.h"

#include "engine/records/FileInfoClass.h"
#include "engine/text/CTextConverter.h"
#include "tests/support/FakeClock.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Unix seconds of a local time. tm counts years from 1900 and months from 0, so June 2024 becomes
// 124 and 5; tm_isdst of -1 lets mktime find out whether summer time is in force.
int64_t LocalSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// Every listing below is read on 15 June 2024 at noon, local time.
const int64_t kNow = LocalSeconds(2024, 6, 15, 12, 0, 0);

// Goes through the engine's own conversion, so the expected times follow the time zone of the
// machine that runs the tests. A date that cannot be converted fails the test here.
UTCDateTime Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    DateRecord record;
    record.year = year;
    record.month = month;
    record.day = day;
    record.hour = hour;
    record.minute = minute;
    record.second = second;
    UTCDateTime time;
    EXPECT_TRUE(DateRecordToUTCDateTime(time, record));
    return time;
}

// Copies the entries, so the vector can outlive the list. GetNext moves i on itself and ends the
// loop by returning false.
std::vector<FileInfoClass> Entries(CFileInfoList& list) {
    std::vector<FileInfoClass> entries;
    FileInfoClass* entry = nullptr;
    for (int i = 0; list.GetNext(entry, i);)
        entries.push_back(*entry);
    return entries;
}

// One expected entry. name holds the bytes as listed, display the text shown for them. For user
// and group a single blank and an empty string differ: DOS lines give a blank for both, while a
// Unix line that merely lacks its group column gives an empty group.
struct Expected {
    std::string name;
    std::string display;
    uint64_t size;
    uint32_t attributes;
    UTCDateTime time;
    std::string user;
    std::string group;
    std::string permissions;
};

// entries holds, in listing order, just what the lines must yield; headings, names that are left
// out and the dot entries have no row there.
struct ListingCase {
    const char* title;
    std::vector<std::string> lines;
    bool showHidden;
    bool showLinks;
    const char* systemType;
    std::vector<Expected> entries;
};

// Reads the lines as a client reads a listing: format detected afresh after a skipped line.
CFileInfoList ReadListing(ListingParser& parser, const std::vector<std::string>& lines) {
    CFileInfoList list;
    parser.StartListing(kListingFormatUnknown, kNow);
    // TakeLine returns true for skipped lines as well, such as "total 24", so it is the list that
    // tells whether a line gave an entry.
    for (const std::string& line : lines)
        EXPECT_TRUE(parser.TakeLine(line, list)) << line;
    return list;
}

// percentDecode stays at its default here; the test that needs it fills in the Settings itself.
ListingParser MakeParser(bool showHidden, bool showLinks, const char* systemType = "",
                         const CTextConverter* decoder = nullptr) {
    ListingParser::Settings settings;
    settings.showHidden = showHidden;
    settings.showLinks = showLinks;
    settings.systemType = XString(systemType);
    settings.nameDecoder = decoder;
    return ListingParser(settings);
}

constexpr uint32_t D = kFileFolder;
constexpr uint32_t H = kFileHidden;
constexpr uint32_t L = kFileLink;

} // namespace

// What is left out depends on the format. Sockets and the entries "." and ".." give nothing even
// with both settings on, while links and dot names in Unix lines follow showLinks and showHidden.
// A DOS name with a leading dot is listed although showHidden is off, and without the hidden
// attribute. In the VMS case a name alone on its line waits, and the next line supplies its size,
// date and owner.
TEST(ListingParser, ListingsOfEveryFormat) {
    // The two-digit years 99 and 23 are read as 1999 and 2023. The DOS dates put the month first,
    // so 03-04-2021 is 4 March. Unix dates without a year get 2024 here because they all lie
    // before the fixed clock.
    const std::vector<ListingCase> cases = {
        {"Unix with group",
         {"total 24", "drwxr-xr-x 2 owner group 4096 Jan 5 10:00 docs",
          "-rw-r--r-- 1 owner group 1234 Mar 3 2021 a.txt"},
         false,
         false,
         "",
         {{"docs", "docs", 0, D, Local(2024, 1, 5, 10, 0), "owner", "group", "drwxr-xr-x"},
          {"a.txt", "a.txt", 1234, 0, Local(2021, 3, 3), "owner", "group", "-rw-r--r--"}}},
        {"Unix without group column",
         {"-rw-r--r-- 1 owner 1234 Mar 3 2021 a.txt"},
         false,
         false,
         "",
         {{"a.txt", "a.txt", 1234, 0, Local(2021, 3, 3), "owner", "", "-rw-r--r--"}}},
        {"security marks and a security-context column",
         {"-rw-r--r--. 1 user group 5678 Feb 29 2020 ctx.txt",
          "-rw-r--r--+ 1 user group 42 Apr 1 09:30 acl.txt",
          "-rw-r--r-- 1 user group system_u:object_r:user_home_t:s0 999 May 2 2022 selinux.txt"},
         false,
         false,
         "",
         {{"ctx.txt", "ctx.txt", 5678, 0, Local(2020, 2, 29), "user", "group", "-rw-r--r--."},
          {"acl.txt", "acl.txt", 42, 0, Local(2024, 4, 1, 9, 30), "user", "group", "-rw-r--r--+"},
          {"selinux.txt", "selinux.txt", 999, 0, Local(2022, 5, 2), "user", "group", "-rw-r--r--"}}},
        {"sockets, links, hidden names and dot entries shown",
         {"srwxrwxrwx 1 user group 0 Jan 1 10:00 sock",
          "lrwxrwxrwx 1 user group 7 Jun 1 08:00 link -> /target",
          "-rw------- 1 user group 10 Jun 2 08:00 .profile", "drwxr-xr-x 2 user group 4096 Jun 3 2023 ..",
          "drwxr-xr-x 2 user group 4096 Jun 3 2023 ."},
         true,
         true,
         "",
         {{"link -> /target", "link", 7, L, Local(2024, 6, 1, 8, 0), "user", "group", "lrwxrwxrwx"},
          {".profile", ".profile", 10, H, Local(2024, 6, 2, 8, 0), "user", "group", "-rw-------"}}},
        {"links and hidden names left out",
         {"lrwxrwxrwx 1 user group 7 Jun 1 08:00 link -> /target",
          "-rw------- 1 user group 10 Jun 2 08:00 .profile", "-rw-r--r-- 1 user group 3 Jun 2 08:00 plain"},
         false,
         false,
         "",
         {{"plain", "plain", 3, 0, Local(2024, 6, 2, 8, 0), "user", "group", "-rw-r--r--"}}},
        {"names keep every blank after the one that ends the date",
         {"-rw-r--r-- 1 user group 1 Mar  3  2021  after-year",
          "-rw-r--r-- 1 user group 2 Mar  3 10:00  after-time",
          "-rw-r--r-- 1 user group 3 Mar  3 10:00 with  inner blanks "},
         false,
         false,
         "",
         {{" after-year", " after-year", 1, 0, Local(2021, 3, 3), "user", "group", "-rw-r--r--"},
          {" after-time", " after-time", 2, 0, Local(2024, 3, 3, 10, 0), "user", "group", "-rw-r--r--"},
          {"with  inner blanks ", "with  inner blanks ", 3, 0, Local(2024, 3, 3, 10, 0), "user", "group",
           "-rw-r--r--"}}},
        {"numeric owner and group on a server that says UNIX",
         {"-rw-r--r-- 1 501 20 64 Jan 5 10:00 numeric"},
         false,
         false,
         "UNIX Type: L8",
         {{"numeric", "numeric", 64, 0, Local(2024, 1, 5, 10, 0), "501", "20", "-rw-r--r--"}}},
        {"Unix lines without link count or group",
         {"-rw-r--r-- owner 1234 Mar 3 10:00 b.txt", "drwxr-xr-x folder 0 Jun 1 2023 dir"},
         false,
         false,
         "",
         {{"b.txt", "b.txt", 1234, 0, Local(2024, 3, 3, 10, 0), " ", " ", "-rw-r--r--"},
          {"dir", "dir", 0, D, Local(2023, 6, 1), " ", " ", "drwxr-xr-x"}}},
        {"DOS with 12- and 24-hour times; 12 AM is midnight",
         {"12-31-99 11:59PM 1024 old.txt", "01-02-23 12:15PM <DIR> web",
          "03-04-2021 14:30 2048 report 2021.txt", "05-06-24 12:05AM 10 .hidden",
          "07-08-24 01:00AM <DIR> .."},
         false,
         false,
         "",
         {{"old.txt", "old.txt", 1024, 0, Local(1999, 12, 31, 23, 59), " ", " ", ""},
          {"web", "web", 0, D, Local(2023, 1, 2, 12, 15), " ", " ", ""},
          {"report 2021.txt", "report 2021.txt", 2048, 0, Local(2021, 3, 4, 14, 30), " ", " ", ""},
          {".hidden", ".hidden", 10, 0, Local(2024, 5, 6, 0, 5), " ", " ", ""}}},
        {"VMS with folders, headings and a name alone on its line",
         {"Directory DISK$USER:[FOO]", "", "SUB.DIR;1 1/3 5-MAR-1999 12:25:58 [SYSTEM] (RWED,RWED,RE,RE)",
          "FOO.TXT;2 9/12 23-JAN-2023 10:15:32 [GROUP,OWNER] (RWED,RWED,RE,)",
          "A_VERY_LONG_FILE_NAME_THAT_DOES_NOT_FIT_ON_ITS_LINE.TXT;1",
          "         27/36  14-FEB-2022 08:05 [USER]  (RWED,RWE,R,)", "Total of 3 files, 37/51 blocks."},
         false,
         false,
         "",
         {{"SUB.DIR;1", "SUB.DIR;1", 0, D, Local(1999, 3, 5, 12, 25, 58), "[SYSTEM]", " ", "-rwxrwxr-x"},
          {"FOO.TXT;2", "FOO.TXT;2", 9 * 512, 0, Local(2023, 1, 23, 10, 15, 32), "[GROUP,OWNER]", " ",
           "-rwxrwxr-x"},
          {"A_VERY_LONG_FILE_NAME_THAT_DOES_NOT_FIT_ON_ITS_LINE.TXT;1",
           "A_VERY_LONG_FILE_NAME_THAT_DOES_NOT_FIT_ON_ITS_LINE.TXT;1", 27 * 512, 0, Local(2022, 2, 14, 8, 5),
           "[USER]", " ", "-rwxrwxr--"}}},
    };

    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A new parser for each case, so that the format found in one listing cannot influence the
        // next.
        ListingParser parser = MakeParser(c.showHidden, c.showLinks, c.systemType);
        CFileInfoList list = ReadListing(parser, c.lines);
        const std::vector<FileInfoClass> entries = Entries(list);
        // Has to be an ASSERT, because the loop below uses the same index for both vectors.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const FileInfoClass& got = entries[i];
            const Expected& want = c.entries[i];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(got.iName.View(), want.name);
            // For a link the two names differ: iName keeps "link -> /target", while the display
            // name is just "link".
            EXPECT_EQ(got.iDisplayName.Value(), QString::fromUtf8(want.display));
            // A folder has size 0 whatever its column says, as with the 4096 of docs. VMS counts
            // blocks of 512 bytes, and the figure before the slash is used: 9/12 gives 9 * 512 =
            // 4608.
            EXPECT_EQ(got.iSize, want.size);
            EXPECT_EQ(got.iAttributes, want.attributes);
            // Whole seconds are compared, not fractions. 12:05AM must come out as 00:05 and
            // 12:15PM as 12:15.
            EXPECT_EQ(got.iTime.Seconds(), want.time.Seconds());
            EXPECT_EQ(got.iUser.View(), want.user);
            EXPECT_EQ(got.iGroup.View(), want.group);
            // Empty for DOS lines, which have no such column. For VMS lines the protection column
            // is rewritten in the Unix style, in the way that the VmsProtectionText test shows.
            EXPECT_EQ(got.iPermissions.View(), want.permissions);
        }
    }
}

// Calls DetectFormat on single lines without reading them into a list. An unknown format is a
// valid answer: it is the right one for a heading such as "total 24" or a line of blanks, which
// give no hint.
TEST(ListingParser, DetectsTheFormatFromTheFirstColumns) {
    struct Case {
        const char* line;
        const char* systemType;
        ListingFormat format;
    };
    // Three rows hold the same line with the numbers 1 0 0 1, which could be read with or without
    // a group column. The system type then decides: the MACOS text leads to the format without
    // group, the UNIX text or an empty one to the format with group. A wide gap before the first
    // number also leads to the format without group. VMS needs no version number: a size such as
    // 9/12 or a leading dollar sign is enough.
    const Case cases[] = {
        {"total 24", "", kListingFormatUnknown},
        {"drwxr-xr-x 2 owner group 4096 Jan 5 10:00 docs", "", kListingFormatUnix},
        {"-rw-r--r-- owner 1234 Mar 3 10:00 b.txt", "", kListingFormatUnixNoGroup},
        {"-rw-r--r-- 1 0 0 1 Jan 1 10:00 x", "UNIX Type: L8", kListingFormatUnix},
        {"-rw-r--r-- 1 0 0 1 Jan 1 10:00 x", "MACOS Peter's Server", kListingFormatUnixNoGroup},
        {"-rw-r--r-- 1 0 0 1 Jan 1 10:00 x", "", kListingFormatUnix},
        {"-rw-r--r--      12345 0 0 1 Jan 1 10:00 x", "", kListingFormatUnixNoGroup},
        {"01-02-23 12:15PM <DIR> web", "", kListingFormatDos},
        {"FOO.TXT;2 9/12 23-JAN-2023 10:15:32", "", kListingFormatVms},
        {"SOMENAME 9/12", "", kListingFormatVms},
        {"$DISK1 x", "", kListingFormatVms},
        {"+weird line", "", kListingFormatUnknown},
        {"   ", "", kListingFormatUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ListingParser parser = MakeParser(false, false, c.systemType);
        EXPECT_EQ(parser.DetectFormat(c.line), c.format);
    }
}

// A date too far ahead of the clock is moved to the year before. 16 June 10:00 is 22 hours ahead
// and keeps 2024, but 17 June 10:00 is 46 hours ahead and becomes 2023. A written year is
// corrected too if it is the current one: Dec 31 2024 becomes 2023, while Jul 1 2025 stays as it
// is.
TEST(ListingParser, DatesWithoutYearAndFutureDatesAgainstAFixedClock) {
    struct Case {
        int64_t now;
        const char* date; // month, day and time or year of a Unix line
        int year;
    };
    // Half an hour into the new year. Dec 31 must fall in the old year, 2024, and Jan 2 at 10:00,
    // which is 33.5 hours ahead, must stay in 2025.
    const int64_t newYear = LocalSeconds(2025, 1, 1, 0, 30, 0);
    const Case cases[] = {
        {kNow, "Jan 5 10:00", 2024},    {kNow, "Jun 16 10:00", 2024}, // tomorrow is not the future yet
        {kNow, "Jun 17 10:00", 2023},   {kNow, "Jul 1 10:00", 2023},  {kNow, "Dec 31 2024", 2023},
        {kNow, "Jul 1 2025", 2025},     {kNow, "Jan 1 2024", 2024},   {newYear, "Dec 31 10:00", 2024},
        {newYear, "Jan 2 10:00", 2025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        ListingParser parser = MakeParser(false, false);
        CFileInfoList list;
        // The present differs from row to row, so it comes from the table and not from kNow as in
        // ReadListing.
        parser.StartListing(kListingFormatUnknown, c.now);
        const std::string line = std::string("-rw-r--r-- 1 user group 1 ") + c.date + " file";
        ASSERT_TRUE(parser.TakeLine(line, list));
        ASSERT_EQ(list.GetCount(), 1);
        FileInfoClass* entry = nullptr;
        int index = 0;
        // The count was checked above, so the result of GetNext is not needed.
        list.GetNext(entry, index);
        // The year has to be compared in local time: east of Greenwich, local midnight on Jan 1
        // 2024 is still 2023 in UTC.
        const QDateTime local = UTCDateTimeToCFDate(entry->iTime).toLocalTime();
        EXPECT_EQ(local.date().year(), c.year);
    }

    // The folder's own date comes from its ".." line as listed, without the correction.
    ListingParser parser = MakeParser(false, false);
    CFileInfoList list = ReadListing(parser, {"drwxr-xr-x 2 user group 4096 Dec 31 10:00 .."});
    // The ".." line gives no entry, yet the parser has read its date and keeps it as a plain
    // record.
    EXPECT_EQ(list.GetCount(), 0);
    ASSERT_TRUE(parser.HasFolderDate());
    // The record holds the year as 24, not 2024. Dec 31 2024 lies well after the clock's 15 June,
    // so the same date on a listed entry would have been moved to 2023.
    EXPECT_EQ(parser.FolderDate().year, 24);
    EXPECT_EQ(parser.FolderDate().month, 12);
    EXPECT_EQ(parser.FolderDate().day, 31);
    EXPECT_EQ(parser.FolderDate().hour, 10);
}

// iName must hold the bytes of the line unchanged, slashes and control characters included.
// Decoding, percent escapes and the replacement of control characters touch the display name
// alone, so the two must not be used for one another.
TEST(ListingParser, NamesAreKeptAsListedAndDecodedForDisplay) {
    auto utf8 = CTextConverter::Make(kStringEncodingUTF8, CTextConverter::Direction::Decode);
    auto latin1 = CTextConverter::Make(kStringEncodingISOLatin1, CTextConverter::Direction::Decode);
    // The unique_ptrs own the converters, while the table and the settings hold plain pointers to
    // them. Both therefore have to exist until the last parser is done.
    ASSERT_TRUE(utf8 && latin1);
    const std::string prefix = "-rw-r--r-- 1 user group 5 Jan 1 10:00 ";
    struct Case {
        std::string name;
        const CTextConverter* decoder;
        bool percent;
        QString display;
    };
    // The control pictures start at U+2400: byte 0x1b becomes U+241B, while 0x7f lies outside that
    // run and becomes U+2421. Percent escapes are resolved before this step, so %0A shows as
    // U+240A. An escape gives a character of its own: %C3%A9 shows as the two characters U+00C3
    // and U+00A9, not as the one that these bytes form in UTF-8. A UTF-8 sequence that is cut off
    // gives U+FFFD.
    const std::vector<Case> cases = {
        {"../../etc/passwd", utf8.get(), false, QStringLiteral("../../etc/passwd")},
        {"a/b", utf8.get(), false, QStringLiteral("a/b")},
        // Control characters are shown as their pictures; the name keeps its bytes.
        {"\x01\x1b[31mred\x7f", utf8.get(), false, QString::fromUtf8("\u2401\u241b[31mred\u2421")},
        {std::string("a\0b", 3), utf8.get(), false, QString::fromUtf8("a\u2400b")},
        {std::string("a\0b", 3), latin1.get(), false, QString::fromUtf8("a\u2400b")},
        {"a\rb", utf8.get(), false, QString::fromUtf8("a\u240db")},
        {"caf\xc3\xa9\tx", utf8.get(), false, QString::fromUtf8("caf\xc3\xa9\u2409x")},
        {"a%0Ab", utf8.get(), true, QString::fromUtf8("a\u240ab")},
        {"  two blanks", utf8.get(), false, QStringLiteral("  two blanks")},
        {"caf\xc3\xa9", utf8.get(), false, QString::fromUtf8("caf\xc3\xa9")},
        {"caf\xe9", latin1.get(), false, QString::fromUtf8("caf\xc3\xa9")},
        {"caf\xc3", utf8.get(), false, QStringLiteral("caf") + QChar(0xFFFD)},
        {"a%20b", utf8.get(), true, QStringLiteral("a b")},
        {"a%20b", utf8.get(), false, QStringLiteral("a%20b")},
        {"caf%C3%A9 \xc3\xa9", utf8.get(), true, QString::fromUtf8("caf\xc3\x83\xc2\xa9 \xc3\xa9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListingParser::Settings settings;
        // The name ../../etc/passwd begins with a dot, as hidden names do, so hidden names have to
        // be let through.
        settings.showHidden = true;
        settings.nameDecoder = c.decoder;
        settings.percentDecode = c.percent;
        ListingParser parser(settings);
        CFileInfoList list = ReadListing(parser, {prefix + c.name});
        const std::vector<FileInfoClass> entries = Entries(list);
        ASSERT_EQ(entries.size(), 1u);
        // Both sides carry their length, so the names with a NUL are compared beyond it as well.
        EXPECT_EQ(entries[0].iName.View(), c.name);
        EXPECT_EQ(entries[0].iDisplayName.Value(), c.display);
    }
}

// One parser takes all the lines, so a state spoiled by one of them can show in those that follow.
// Whatever the bytes, TakeLine must return true and an entry must have a name.
TEST(ListingParser, LinesOfAnyLengthOrContentNeverBreakIt) {
    ListingParser parser = MakeParser(true, true);
    CFileInfoList list;
    parser.StartListing(kListingFormatUnknown, kNow);

    // A NUL byte is part of the name like any other.
    ASSERT_TRUE(parser.TakeLine(std::string("-rw-r--r-- 1 u g 5 Jan 1 10:00 ab\0cd", 36), list));
    // A name of a megabyte stays whole; its display name is cut like every decoded name.
    const std::string longName(1 << 20, 'n');
    ASSERT_TRUE(parser.TakeLine("-rw-r--r-- 1 u g 5 Jan 1 10:00 " + longName, list));
    std::vector<FileInfoClass> entries = Entries(list);
    ASSERT_EQ(entries.size(), 2u);
    // The length 5 is given because a view made from the literal alone would end at the NUL.
    EXPECT_EQ(entries[0].iName.View(), std::string_view("ab\0cd", 5));
    EXPECT_EQ(entries[1].iName.Length(), longName.size());
    EXPECT_EQ(entries[1].iDisplayName.GetLength(), 255);

    // Random bytes and damaged copies of good lines, in every format.
    const std::vector<std::string> good = {
        "drwxr-xr-x 2 owner group 4096 Jan 5 10:00 docs",
        "-rw-r--r-- 1 user group system_u:object_r:user_home_t:s0 999 May 2 2022 selinux.txt",
        "lrwxrwxrwx 1 user group 7 Jun 1 08:00 link -> /target",
        "-rw-r--r-- owner 1234 Mar 3 10:00 b.txt",
        "01-02-23 12:15PM <DIR> web",
        "FOO.TXT;2 9/12 23-JAN-2023 10:15:32 [GROUP,OWNER] (RWED,RWED,RE,)",
        "NAME_ALONE.TXT;1",
    };
    // The seed is fixed, and the standard defines the sequence that mt19937 gives for it, so a
    // failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        // Odd rounds take up to 199 random bytes. Even rounds take a good line, overwrite up to
        // three of its bytes and then cut it to a random length between 0 and the whole.
        if (round % 2) {
            line.resize(random() % 200);
            for (char& c : line)
                c = static_cast<char>(random() % 256);
        } else {
            line = good[random() % good.size()];
            for (int edits = int(random() % 4); edits > 0 && !line.empty(); --edits)
                line[random() % line.size()] = static_cast<char>(random() % 256);
            line.resize(random() % (line.size() + 1));
        }
        // Forcing one of the format values 0 to 5 sends lines to the reader of another format,
        // where detection would not have sent them.
        parser.SetFormat(static_cast<ListingFormat>(random() % 6));
        // In about one round of four the parser is told that the line before was a name alone, so
        // this line is taken for the details of that name.
        if (random() % 4 == 0) parser.SetLineError(kListingLineNameOnly);
        CFileInfoList scratch;
        EXPECT_TRUE(parser.TakeLine(line, scratch));
        FileInfoClass* entry = nullptr;
        // A damaged line may give an entry or none, but an entry without a name is an error.
        for (int i = 0; scratch.GetNext(entry, i);)
            EXPECT_FALSE(entry->iName.IsEmpty());
    }
}

// ParseChunk returns how many bytes of an unfinished line are left at the front of the buffer, and
// the caller puts the next bytes behind them. The result must not depend on where the text is cut,
// not even between the CR and the LF of one line end.
TEST(ListingParser, ChunksSplitAnywhereGiveTheSameListing) {
    // Lines end at LF or CR LF; a CR anywhere else belongs to its line (here to a name).
    const std::string text = "total 3\r\n"
                             "drwxr-xr-x 2 owner group 4096 Jan 5 10:00 docs\r\n"
                             "-rw-r--r-- 1 owner group 1234 Mar 3 2021 a.txt\n\r\n\n"
                             "-rw-r--r-- 1 owner group 99 Mar 4 2021 b\r.txt\r\n"
                             "-rw-r--r-- 1 owner group 5 Mar 5 2021 c.txt\r\r\n";
    ListingParser whole = MakeParser(false, false);
    std::vector<std::string> expected;
    {
        CFileInfoList list;
        whole.StartListing(kListingFormatUnknown, kNow);
        // ParseChunk takes a writable buffer, hence the copy of the constant text.
        std::string copy = text;
        // Starts as true, so the check below proves that ParseChunk itself sets it to false.
        bool failed = true;
        EXPECT_EQ(whole.ParseChunk(copy.data(), copy.size(), list, failed), 0u);
        EXPECT_FALSE(failed);
        for (const FileInfoClass& e : Entries(list))
            expected.emplace_back(e.iName.View());
    }
    // Just the one CR directly before the LF belongs to the line end: c.txt followed by CR CR LF
    // keeps one CR in its name. The empty lines after a.txt give nothing.
    ASSERT_EQ(expected, (std::vector<std::string>{"docs", "a.txt", "b\r.txt", "c.txt\r"}));

    // A chunk of one byte separates the CR from the LF at every line end that has both; the larger
    // sizes move the cuts through the lines.
    for (size_t chunk = 1; chunk <= 17; ++chunk) {
        SCOPED_TRACE(chunk);
        ListingParser parser = MakeParser(false, false);
        parser.StartListing(kListingFormatUnknown, kNow);
        CFileInfoList list;
        // The longest line has 48 bytes with its CR LF, so an unfinished rest of at most 47 bytes
        // and a chunk of 17 fit.
        std::vector<char> buffer(128);
        size_t kept = 0;
        for (size_t offset = 0; offset < text.size(); offset += chunk) {
            const size_t n = std::min(chunk, text.size() - offset);
            ASSERT_LE(kept + n, buffer.size());
            // The new bytes go directly behind the kept rest, so the two halves of a cut line meet
            // again.
            std::copy_n(text.data() + offset, n, buffer.data() + kept);
            bool failed = true;
            kept = parser.ParseChunk(buffer.data(), kept + n, list, failed);
            ASSERT_FALSE(failed);
        }
        // The text ends with a LF, so no rest may remain.
        EXPECT_EQ(kept, 0u);
        std::vector<std::string> names;
        for (const FileInfoClass& e : Entries(list))
            names.emplace_back(e.iName.View());
        EXPECT_EQ(names, expected);
    }
}

TEST(ListingColumns, VmsProtectionText) {
    struct Case {
        const char* protection;
        const char* text;
    };
    // The first three groups fill the three Unix triples and a fourth is dropped, as in the row
    // with RE four times. R, W and E become r, w and x, and D leaves no mark. Missing groups give
    // dashes. Brackets are not required: "(RWED" still gives rwx for its one group. The first
    // character is a dash even for a folder, as SUB.DIR;1 shows in the table of formats above.
    const Case cases[] = {
        {"(RWED,RWED,RE,)", "-rwxrwxr-x"},
        {"(RWED,RWE,R,)", "-rwxrwxr--"},
        {"(,,,)", "----------"},
        {"(R,W,E)", "-r---w---x"},
        {"", "----------"},
        {"(RWED", "-rwx------"},
        {"RE,RE,RE,RE", "-r-xr-xr-x"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(VmsProtectionText(c.protection).data(), c.text) << c.protection;
}

// Reading passes over leading blanks, takes a minus sign and stops at the first character that is
// no digit, so 12abc gives 12 and abc gives 0. Values beyond the range stay at its nearer end
// instead of wrapping round.
TEST(ListingColumns, NumbersHoldWithinTheirRange) {
    EXPECT_EQ(ListingNumber("1234"), 1234);
    EXPECT_EQ(ListingNumber("  -1"), -1);
    EXPECT_EQ(ListingNumber("12abc"), 12);
    EXPECT_EQ(ListingNumber("abc"), 0);
    EXPECT_EQ(ListingNumber("99999999999999999999999"), INT64_MAX);
    EXPECT_EQ(ListingNumber("-99999999999999999999999"), INT64_MIN);
    // The small variant stops at the 32-bit limit: 99999999999 gives 2147483647.
    EXPECT_EQ(ListingSmallNumber("99999999999"), INT32_MAX);
    // Empty text counts as all digits, so a caller that needs a number has to check for empty text
    // as well.
    EXPECT_TRUE(ListingIsAllDigits(""));
    EXPECT_FALSE(ListingIsAllDigits("12a"));
    // Upper and lower case are the same here, but the column has to match as a whole: Decem is no
    // month.
    EXPECT_EQ(ListingMonthIndex("dEc"), 12);
    EXPECT_EQ(ListingMonthIndex("Decem"), 0);
}

TEST(ListingParser, NegativeAndHugeSizes) {
    ListingParser parser = MakeParser(false, false);
    // A server without group column that prints -1 for an unknown size.
    CFileInfoList list = ReadListing(parser, {"-rw-r--r-- 1 u -1 Jan 1 10:00 unknown",
                                              "-rw-r--r-- 1 u g 99999999999999999999 Jan 1 10:00 huge"});
    // ReadListing starts a new listing with an unknown format, so the same parser can go from Unix
    // lines to a VMS line.
    CFileInfoList vms = ReadListing(parser, {"NAME.TXT;1 99999999999999999999 1-JAN-2020 10:00"});
    std::vector<FileInfoClass> entries = Entries(list);
    for (const FileInfoClass& e : Entries(vms))
        entries.push_back(e);
    ASSERT_EQ(entries.size(), 3u);
    // A size of -1 becomes 0; stored in the unsigned field as it is, it would be the largest size
    // of all.
    EXPECT_EQ(entries[0].iSize, 0u);
    EXPECT_EQ(entries[0].iGroup.View(), "");
    // A Unix size stops at the signed 64-bit maximum. A VMS size is a block count times 512 and
    // stops at the unsigned maximum, since the product must not wrap round.
    EXPECT_EQ(entries[1].iSize, uint64_t(INT64_MAX));
    EXPECT_EQ(entries[2].iSize, UINT64_MAX);
}

// Dates are turned into times through a cache of local midnights; on the days the clocks change,
// and in zones that change at midnight, the result must still be the system's own.
TEST(ListingParser, DatesMatchTheSystemAcrossClockChanges) {
    const char* saved = std::getenv("TZ");
    // Copied, because the setenv calls below may invalidate the pointer that getenv returned.
    // After them, saved serves just to tell whether TZ was set.
    const std::string previous = saved ? saved : "";
    for (const char* zone : {"Europe/Berlin", "America/Sao_Paulo", "Australia/Lord_Howe", "UTC"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed TZ before a time is worked out in the new zone.
        tzset();
        ListingParser parser = MakeParser(false, false);
        // With the clock at 20 December all dates below lie in the past, so none is moved to the
        // year before and the year is 2024 throughout.
        parser.StartListing(kListingFormatUnknown, LocalSeconds(2024, 12, 20, 12, 0, 0));
        CFileInfoList list;
        std::vector<DateRecord> records;
        // These months surround the clock changes of both hemispheres. In 2024 Berlin changed on
        // 31 March and 27 October, Lord Howe on 7 April and 6 October, there by just half an hour,
        // which the minutes 0, 30 and 59 can bring out. Impossible days such as 30 February are
        // tried too. A zone gets 6 * 13 * 24 * 3 = 5616 lines.
        for (int month : {2, 3, 4, 9, 10, 11}) {
            for (int day : {1, 2, 3, 4, 5, 6, 7, 8, 27, 28, 29, 30, 31}) {
                for (int hour = 0; hour < 24; ++hour) {
                    for (int minute : {0, 30, 59}) {
                        char line[96];
                        // Indexed by the month number, so index 0 is empty, as are the months that
                        // the loop leaves out.
                        static const char* const names[] = {"", "", "Feb", "Mar", "Apr", "",
                                                            "", "", "",    "Sep", "Oct", "Nov"};
                        std::snprintf(line, sizeof line, "-rw-r--r-- 1 u g 1 %s %d %02d:%02d f", names[month],
                                      day, hour, minute);
                        ASSERT_TRUE(parser.TakeLine(line, list));
                        DateRecord record;
                        // A year of 24 is taken as 2024, which is also the year the parser must
                        // find, since the line itself has none.
                        record.year = 24;
                        record.month = month;
                        record.day = day;
                        record.hour = hour;
                        record.minute = minute;
                        records.push_back(record);
                    }
                }
            }
        }
        const std::vector<FileInfoClass> entries = Entries(list);
        // Even a line with an impossible date must give an entry, because records[i] and
        // entries[i] are paired by position.
        ASSERT_EQ(entries.size(), records.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            UTCDateTime expected;
            // Where the conversion refuses a record, the entry must carry no date at all, which is
            // a time of 0.
            if (!DateRecordToUTCDateTime(expected, records[i])) expected = UTCDateTime();
            ASSERT_EQ(entries[i].iTime.Seconds(), expected.Seconds())
                << records[i].month << "-" << records[i].day << " " << records[i].hour << ":"
                << records[i].minute;
        }
    }
    // An empty TZ is not the same as a missing one, so a variable that was not set before is
    // removed again.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// ===== Lines as servers send them ===============================================================

namespace {

// What one line must give. A time of 0 is no date.
struct LineCase {
    const char* form;
    std::string line;
    // The name as iName holds it, which for a link includes the arrow and the target.
    std::string name;
    // 0 for folders and devices, and where the line has no size column.
    uint64_t size;
    uint32_t attributes; // folder and link bits
    std::string target;  // of a link: what follows the arrow
    UTCDateTime time;
};

// A line whose date is missing or unreadable still gives an entry, and its time is then the
// default one.
UTCDateTime NoDate() {
    return UTCDateTime();
}

// For a line that states its own zone, so that the expected time does not depend on the local one.
UTCDateTime Utc(int64_t unixSeconds) {
    return UTCDateTime::FromUnix(unixSeconds);
}

// Takes what follows the first arrow. In "current -> releases/42" the arrow is found at 7, and
// adding 4 passes over it and its two blanks. For entries without the link attribute the result is
// empty, even if the name contains an arrow.
std::string TargetOf(const FileInfoClass& entry) {
    if (!(entry.iAttributes & kFileLink)) return "";
    const std::string_view name = entry.iName.View();
    const size_t arrow = name.find(" -> ");
    return arrow == std::string_view::npos ? "" : std::string(name.substr(arrow + 4));
}

} // namespace

// One row per form of line that servers send. The name and size must always be right; the date is
// read at the precision the line gives, or is none when its form cannot be read. The clock is the
// engine's, pinned to 15 June 2024 at noon.
TEST(ListingParser, EveryFormOfLineGivesTheRightNameSizeAndDate) {
    // No decoder is set, so month names and the marks for year, month and day must be recognised
    // from raw bytes: the month mark is e6 9c 88 in UTF-8, d4 c2 in GBK and 8c 8e in Shift_JIS. In
    // the row with the owner "may", the columns "may 12 2005" are owner, group and size, as the
    // real date follows them. Some literals are split after a hex escape, because the escape would
    // swallow a digit or a letter from a to f that follows.
    const std::vector<LineCase> cases = {
        // "ls -l" as most servers print it.
        {"time of this year", "-rw-r--r--   1 anna     staff        2048 Mar 14 09:26 notes.txt", "notes.txt",
         2048, 0, "", Local(2024, 3, 14, 9, 26)},
        {"year", "drwxr-xr-x   4 anna     staff        4096 Nov  2  2019 archive", "archive", 0, D, "",
         Local(2019, 11, 2)},
        {"link", "lrwxrwxrwx   1 root     root           11 Feb  8 17:03 current -> releases/42",
         "current -> releases/42", 11, L, "releases/42", Local(2024, 2, 8, 17, 3)},
        {"a later month of this year is last year's", "-rw-r--r-- 1 anna staff 1 Dec 24 18:00 eve.txt",
         "eve.txt", 1, 0, "", Local(2023, 12, 24, 18, 0)},
        // Dates in other forms.
        {"ISO date and time", "-rw-r--r-- 1 build build 73731 2005-06-07 21:22 build.log", "build.log", 73731,
         0, "", Local(2005, 6, 7, 21, 22)},
        {"ISO date, time with seconds and zone",
         "-rw-r--r-- 1 build build 512 2021-10-03 08:15:42.123456789 +0200 trace.bin", "trace.bin", 512, 0,
         "", Utc(1633241742)},
        {"ISO date alone", "-rw-r--r-- 1 anna staff 1200 2023-01-31 plan.md", "plan.md", 1200, 0, "",
         Local(2023, 1, 31)},
        {"year/month/day", "-rw-r--r-- 1 anna staff 99 2022/12/24 18:00 gifts.txt", "gifts.txt", 99, 0, "",
         Local(2022, 12, 24, 18, 0)},
        {"day.month.year", "-rw-r--r-- 1 anna staff 100 24.12.2022 18:00 fest.txt", "fest.txt", 100, 0, "",
         Local(2022, 12, 24, 18, 0)},
        {"month/day/year where the day cannot be a month", "-rw-r--r-- 1 anna staff 13 12/31/2020 us.txt",
         "us.txt", 13, 0, "", Local(2020, 12, 31)},
        {"month-day and time", "-rw-r--r-- 1 anna staff 101 05-20 18:00 may.txt", "may.txt", 101, 0, "",
         Local(2024, 5, 20, 18, 0)},
        {"year and time", "-rw-r--r-- 1 anna staff 102 Jan  5 2021 10:30 both.txt", "both.txt", 102, 0, "",
         Local(2021, 1, 5, 10, 30)},
        {"time with seconds and year", "-rw-r--r-- 1 anna staff 103 Jan  5 10:30:15 2021 bsd.txt", "bsd.txt",
         103, 0, "", Local(2021, 1, 5, 10, 30, 15)},
        {"day first with a dot", "-rw-r--r-- 1 anna staff 104 26. Jul 11:02 urlaub.txt", "urlaub.txt", 104, 0,
         "", Local(2023, 7, 26, 11, 2)},
        {"day first, German month", "-rw-r--r-- 1 anna staff 105  3 Mai  2020 bericht.pdf", "bericht.pdf",
         105, 0, "", Local(2020, 5, 3)},
        {"German month with umlaut", "-rw-r--r-- 1 anna staff 106 M\xc3\xa4r 12  2020 m\xc3\xa4rz.txt",
         "m\xc3\xa4rz.txt", 106, 0, "", Local(2020, 3, 12)},
        {"French month with dot", "-rw-r--r-- 1 anna staff 107 f\xc3\xa9vr. 29  2020 f\xc3\xa9vrier.txt",
         "f\xc3\xa9vrier.txt", 107, 0, "", Local(2020, 2, 29)},
        {"Russian month", "-rw-r--r-- 1 anna staff 108 \xd0\xbe\xd0\xba\xd1\x82  7  2019 report.txt",
         "report.txt", 108, 0, "", Local(2019, 10, 7)},
        {"Japanese month mark",
         "-rw-r--r-- 1 anna staff 109  1\xe6\x9c\x88 15 10:00 \xe3\x83\xa1\xe3\x83\xa2.txt",
         "\xe3\x83\xa1\xe3\x83\xa2.txt", 109, 0, "", Local(2024, 1, 15, 10, 0)},
        {"Chinese month and day marks",
         "-rw-r--r-- 1 anna staff 110 3\xe6\x9c\x88 8\xe6\x97\xa5 2018 file.txt", "file.txt", 110, 0, "",
         Local(2018, 3, 8)},
        {"Korean month and day marks", "-rw-r--r-- 1 anna staff 111 12\xec\x9b\x94 1\xec\x9d\xbc 09:45 k.txt",
         "k.txt", 111, 0, "", Local(2023, 12, 1, 9, 45)},
        {"Shift_JIS month mark", "-rw-r--r-- 1 anna staff 112 11\x8c\x8e  3  2017 sjis.txt", "sjis.txt", 112,
         0, "", Local(2017, 11, 3)},
        {"year, month and day marks",
         "-rw-r--r-- 1 anna staff 12 2021\xe5\xb9\xb4 3\xe6\x9c\x88 4\xe6\x97\xa5 y.txt", "y.txt", 12, 0, "",
         Local(2021, 3, 4)},
        {"numeric month and day, then a time", "-rw-r--r-- 1 root other 531 3 29 03:26 README", "README", 531,
         0, "", Local(2024, 3, 29, 3, 26)},
        {"numeric month and day, then a year", "drwxr-xr-x 2 root other 4096 10 8 2019 old", "old", 0, D, "",
         Local(2019, 10, 8)},
        {"numeric month/day and time", "-rw-r--r-- 1 anna staff 101 5/20 18:00 slash.txt", "slash.txt", 101,
         0, "", Local(2024, 5, 20, 18, 0)},
        {"German day and month with periods", "-rw-r--r-- 1 anna staff 120  5. M\xc3\xa4r. 2020 maerz.txt",
         "maerz.txt", 120, 0, "", Local(2020, 3, 5)},
        {"German day and month, Latin-1", "-rw-r--r-- 1 anna staff 121 12. Okt. 10:05 okt.txt", "okt.txt",
         121, 0, "", Local(2023, 10, 12, 10, 5)},
        {"German month with a comma", "-rw-r--r-- 1 anna staff 122 3. Mai, 2020 mai.txt", "mai.txt", 122, 0,
         "", Local(2020, 5, 3)},
        {"German month with period and comma", "-rw-r--r-- 1 anna staff 123 24. Dez., 2019 fest.txt",
         "fest.txt", 123, 0, "", Local(2019, 12, 24)},
        {"day with a comma, Latin-1 month", "-rw-r--r-- 1 anna staff 124 7, M\xe4r 2021 l1.txt", "l1.txt",
         124, 0, "", Local(2021, 3, 7)},
        {"GBK month and day marks", "-rw-r--r-- 1 ftp ftp 130 3\xd4\xc2 8\xc8\xd5 2018 gbk.txt", "gbk.txt",
         130, 0, "", Local(2018, 3, 8)},
        {"Big5 month and day marks", "-rw-r--r-- 1 ftp ftp 131 3\xa4\xeb 8\xa4\xe9 10:00 big5.txt",
         "big5.txt", 131, 0, "", Local(2024, 3, 8, 10, 0)},
        {"EUC-KR month and day marks", "-rw-r--r-- 1 ftp ftp 132 12\xbf\xf9 1\xc0\xcf 09:45 euckr.txt",
         "euckr.txt", 132, 0, "", Local(2023, 12, 1, 9, 45)},
        {"EUC-JP month and day marks", "-rw-r--r-- 1 ftp ftp 133 11\xb7\xee 3\xc6\xfc 2017 eucjp.txt",
         "eucjp.txt", 133, 0, "", Local(2017, 11, 3)},
        {"Shift_JIS month, day and year marks",
         "-rw-r--r-- 1 ftp ftp 134 2021\x94\x4e 3\x8c\x8e 4\x93\xfa sjisy.txt", "sjisy.txt", 134, 0, "",
         Local(2021, 3, 4)},
        {"GBK month mark, plain day", "-rw-r--r-- 1 ftp ftp 135 10\xd4\xc2 24 17:30 gbk2.txt", "gbk2.txt",
         135, 0, "", Local(2023, 10, 24, 17, 30)},
        {"Big5 year, month and day marks",
         "-rw-r--r-- 1 ftp ftp 136 2020\xa6\x7e 1\xa4\xeb 2\xa4\xe9 b5y.txt", "b5y.txt", 136, 0, "",
         Local(2020, 1, 2)},
        {"GBK marks apart from their numbers",
         "-rw-r--r-- 1 ftp ftp 137 3 \xd4\xc2 8 \xc8\xd5 2018 apart.txt", "apart.txt", 137, 0, "",
         Local(2018, 3, 8)},
        {"GBK year and month in one column",
         "-rw-r--r-- 1 ftp ftp 138 2018\xc4\xea"
         "03\xd4\xc2 08\xc8\xd5 one.txt",
         "one.txt", 138, 0, "", Local(2018, 3, 8)},
        {"EUC-JP date in one column, then a time",
         "-rw-r--r-- 1 ftp ftp 139 2019\xc7\xaf"
         "12\xb7\xee"
         "31\xc6\xfc 23:59 whole.txt",
         "whole.txt", 139, 0, "", Local(2019, 12, 31, 23, 59)},
        {"the hour 24:00 ends the day", "-rw-r--r-- 1 anna staff 140 Mar  3 24:00 end.txt", "end.txt", 140, 0,
         "", Local(2024, 3, 4, 0, 0)},
        {"ISO date at 24:00", "-rw-r--r-- 1 anna staff 141 2022-12-31 24:00 eve.txt", "eve.txt", 141, 0, "",
         Local(2023, 1, 1, 0, 0)},
        {"no date at all", "-rw-r--r-- 1 anna staff 1234 nodate.txt", "nodate.txt", 1234, 0, "", NoDate()},
        {"a folder without a date", "drwxr-xr-x 2 anna staff 4096 folder", "folder", 0, D, "", NoDate()},
        {"no date, numeric owner and group", "-rw-r--r-- 1 1001 1001 77 numbered file", "numbered file", 77,
         0, "", NoDate()},
        {"unknown month name", "-rw-r--r-- 1 anna staff 113 Xyz  5 10:00 mystery.txt", "mystery.txt", 113, 0,
         "", NoDate()},
        {"day first, unknown month", "-rw-r--r-- 1 anna staff 10 5 Foo 2020 odd.txt", "odd.txt", 10, 0, "",
         NoDate()},
        {"a year too early to hold", "-rw-r--r-- 1 anna staff 14 Jan  1  1601 epoch.txt", "epoch.txt", 14, 0,
         "", NoDate()},
        // Owners, groups and sizes.
        {"owner with a blank", "-rw-r--r-- 1 John Smith staff 114 Apr  1 08:00 owned.txt", "owned.txt", 114,
         0, "", Local(2024, 4, 1, 8, 0)},
        {"group run into the size", "-rw-r--r-- 1 anna staff115 Apr  1 08:00 runin.txt", "runin.txt", 115, 0,
         "", Local(2024, 4, 1, 8, 0)},
        {"thousands separator", "-rw-r--r-- 1 anna staff 9,730 Apr  1 08:00 thousands.txt", "thousands.txt",
         9730, 0, "", Local(2024, 4, 1, 8, 0)},
        {"size suffix with decimals", "-rw-r--r-- 1 anna staff 33.5k Apr  1 08:00 human.txt", "human.txt",
         34304, 0, "", Local(2024, 4, 1, 8, 0)},
        {"size suffix KB", "-rw-r--r-- 1 anna staff 2KB Apr  1 08:00 twokb.txt", "twokb.txt", 2048, 0, "",
         Local(2024, 4, 1, 8, 0)},
        {"no size column", "-rw-r--r-- 1 anna staff Apr  1 08:00 nosize.txt", "nosize.txt", 0, 0, "",
         Local(2024, 4, 1, 8, 0)},
        {"security context",
         "-rw-r--r--. 1 anna staff unconfined_u:object_r:user_home_t:s0 7 Apr  1 08:00 ctx.txt", "ctx.txt", 7,
         0, "", Local(2024, 4, 1, 8, 0)},
        {"numeric owner and group", "-rw-r--r-- 1 1001 1001 9 Apr  1 08:00 numeric.txt", "numeric.txt", 9, 0,
         "", Local(2024, 4, 1, 8, 0)},
        {"owner that reads like a date", "-rw-r--r-- 1 may 12 2005 Apr  1 08:00 mayfile", "mayfile", 2005, 0,
         "", Local(2024, 4, 1, 8, 0)},
        {"without link count and group", "-rw-r--r-- anna 8 Apr  1 08:00 nogroup.txt", "nogroup.txt", 8, 0,
         "", Local(2024, 4, 1, 8, 0)},
        {"fork sizes of a Mac server", "-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit",
         "MegaPhone.sit", 1392298, 0, "", Local(1995, 11, 22)},
        {"folder of a Mac server", "drwxrwxr-x               folder        2 May 10  1996 network", "network",
         0, D, "", Local(1996, 5, 10)},
        {"device with major and minor numbers", "crw-rw-rw-   1 root     tty        5,   0 Jun  1 08:00 tty",
         "tty", 0, 0, "", Local(2024, 6, 1, 8, 0)},
        // Names.
        {"name with leading blanks", "-rw-r--r-- 1 anna staff 5 Apr  1  2020   two-blanks", "  two-blanks", 5,
         0, "", Local(2020, 4, 1)},
        {"name that reads like a date", "-rw-r--r-- 1 anna staff 6 Apr  1 08:00 Jan 5 2020 backup",
         "Jan 5 2020 backup", 6, 0, "", Local(2024, 4, 1, 8, 0)},
        {"name with a number after a time", "-rw-r--r-- 1 anna staff 6 Apr  1 08:00 2021 report",
         "2021 report", 6, 0, "", Local(2024, 4, 1, 8, 0)},
        // DOS and Windows.
        {"DOS two-digit year, 12-hour time", "12-31-99  11:59PM                 1024 old.txt", "old.txt",
         1024, 0, "", Local(1999, 12, 31, 23, 59)},
        {"DOS four-digit year first", "2002-09-02  10:15       <DIR>          Program Files", "Program Files",
         0, D, "", Local(2002, 9, 2, 10, 15)},
        {"DOS four-digit year last, thousands", "09-02-2002  08:05AM                9,730 report.doc",
         "report.doc", 9730, 0, "", Local(2002, 9, 2, 8, 5)},
        {"DOS midnight", "01-02-23  12:15AM       <DIR>          midnight", "midnight", 0, D, "",
         Local(2023, 1, 2, 0, 15)},
        {"DOS day.month.year, time apart from its half", "07.06.2005  09:22 PM    <DIR>   ordner", "ordner",
         0, D, "", Local(2005, 6, 7, 21, 22)},
        // VMS.
        {"VMS file", "README.TXT;2  9/12  23-JAN-2023 10:15:32  [GROUP,JOE]  (RWED,RWED,RE,)", "README.TXT;2",
         9 * 512, 0, "", Local(2023, 1, 23, 10, 15, 32)},
        {"VMS folder", "SUB.DIR;1  1/3  5-MAR-1999 12:25  [SYSTEM]  (RWE,RWE,RE,E)", "SUB.DIR;1", 0, D, "",
         Local(1999, 3, 5, 12, 25)},
        {"VMS name after its folder", "[VMSSERV.FILES]ALARM.DIR;1      1/3          5-MAR-1993 18:09",
         "ALARM.DIR;1", 0, D, "", Local(1993, 3, 5, 18, 9)},
        {"VMS without a time", "NOTIME.TXT;1  4/6  17-AUG-2021  [GROUP,JOE]  (RWED,RWED,RE,)", "NOTIME.TXT;1",
         4 * 512, 0, "", Local(2021, 8, 17)},
        {"VMS owner before the size", "OWNED.TXT;3  [GROUP,JOE]  12/15  2-FEB-2022 14:20:01  (RWED,RWED,RE,)",
         "OWNED.TXT;3", 12 * 512, 0, "", Local(2022, 2, 2, 14, 20, 1)},
        {"VMS size with a unit",
         "BYTES.DAT;1  14.50KB/16.00KB  9-MAY-2020 08:00:00  [SYSTEM]  (RWED,RWED,RE,)", "BYTES.DAT;1", 14848,
         0, "", Local(2020, 5, 9, 8, 0)},
        {"VMS size in bytes", "SMALL.DAT;1  512B  9-MAY-2020 08:00  [SYSTEM]  (RWED,RWED,RE,)", "SMALL.DAT;1",
         512, 0, "", Local(2020, 5, 9, 8, 0)},
        {"VMS size in megabytes", "BIG.DAT;1  2MB/3MB  9-MAY-2020 08:00  [SYSTEM]  (RWED,RWED,RE,)",
         "BIG.DAT;1", 2 << 20, 0, "", Local(2020, 5, 9, 8, 0)},
    };

    // TakeLine is called without StartListing in this test, so the current time is not handed in
    // and has to be fixed before the first parser is made.
    testutil::FakeClock clock(static_cast<double>(kNow));
    ListingParser::Settings settings;
    // Without this the link row would give no entry.
    settings.showLinks = true;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::string(c.form) + ": " + c.line);
        // A new parser for each row, so that the format is detected from that row's line alone.
        ListingParser parser(settings);
        CFileInfoList list;
        EXPECT_TRUE(parser.TakeLine(c.line, list));
        const std::vector<FileInfoClass> entries = Entries(list);
        // Every row is checked, whichever fails.
        if (entries.size() != 1u) {
            ADD_FAILURE() << entries.size() << " entries";
            continue;
        }
        const FileInfoClass& entry = entries[0];
        // The one blank that ends the date is taken away, and further blanks stay in the name.
        // Text after the date belongs to the name even when it reads like a date, as in "Jan 5
        // 2020 backup". A VMS folder before the name is cut off: [VMSSERV.FILES]ALARM.DIR;1 gives
        // ALARM.DIR;1.
        EXPECT_EQ(entry.iName.View(), c.name);
        // Units count in steps of 1024: 33.5k is 33.5 * 1024 = 34304, and 14.50KB is 14848. Where
        // a server lists the fork sizes 326 and 1391972 as well, the last number, their sum
        // 1392298, is taken. A device has its two numbers, such as 5 and 0, where the size
        // belongs, and gets 0.
        EXPECT_EQ(entry.iSize, c.size);
        // The mask drops the hidden bit, as the table states just folder and link.
        EXPECT_EQ(entry.iAttributes & (D | L), c.attributes);
        EXPECT_EQ(TargetOf(entry), c.target);
        // 24:00 on 3 March is 00:00 on 4 March. A zone in the line replaces the local one:
        // 08:15:42 +0200 is 06:15:42 UTC, which is 1633241742. Dates without a year that lie well
        // after 15 June, such as Dec 24, fall in 2023.
        EXPECT_EQ(entry.iTime.Seconds(), c.time.Seconds())
            << UTCDateTimeToCFDate(entry.iTime).toLocalTime().toString(Qt::ISODate).toStdString();
    }
}

// Of the words before the size, the last is the group and those before it form the owner, so "John
// Smith" stays together. Digits at the end of the group column are split off as the size: staff115
// gives staff and 115, staff0123 gives staff0 and 123.
TEST(ListingParser, OwnerAndGroupAroundTheSize) {
    struct Case {
        const char* line;
        const char* user;
        const char* group;
    };
    const Case cases[] = {
        {"-rw-r--r-- 1 John Smith staff 114 Apr  1 08:00 owned.txt", "John Smith", "staff"},
        {"-rw-r--r-- 1 anna staff115 Apr  1 08:00 runin.txt", "anna", "staff"},
        // A size never starts with 0: such a digit is the group's.
        {"-rw-r--r-- 1 anna staff0123 Apr  1 08:00 zero.txt", "anna", "staff0"},
        {"-rw-r--r-- 1 anna staff Apr  1 08:00 nosize.txt", "anna", "staff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ListingParser parser = MakeParser(false, false);
        CFileInfoList list = ReadListing(parser, {c.line});
        const std::vector<FileInfoClass> entries = Entries(list);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].iUser.View(), c.user);
        EXPECT_EQ(entries[0].iGroup.View(), c.group);
    }
}

// Listings of mainframes, midrange systems, other network systems and machine-readable facts are
// in none of the four formats: each line is refused with the line error, none becomes an entry.
TEST(ListingParser, LinesOfOtherSystemsAreRefused) {
    // Some rows come close to a known format. "d [RWCEAFMS]" starts like a folder but has no
    // column of Unix permissions, and 12KiloBlocks starts like a VMS size but ends in no known
    // unit. A Unix line without a date needs both a size and a name after it, so "staff 12" at the
    // end is not enough.
    const char* const lines[] = {
        "WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  BACKUP.DATA",
        "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname",
        "Migrated                                                SOME.OLD.DATA",
        "  MEMBER1  01.03 2002/07/15 2002/07/15 11:28    27    27     0 USER01",
        "QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/",
        "PROFILE  EXEC     A1 V         17          3          1 2000-01-27 16:10:31 -",
        "ALTERB       101       130   7-Jul-95 13:01:43  GGOG   111,5",
        "d [RWCEAFMS] Admin                 512 Jan 29  2004 public",
        "- [RWCEAFMS] Admin                1024 Jan 29 10:00 file.txt",
        "     0           DIR   05-12-97   16:44  PSFONTS",
        "   512    JAN-01-1970  00:00:00   ./  <DIR>",
        "type=file;size=1024;modify=20050607212200;perm=r; notes.txt",
        "modify=20050607212200;perm=flcdmpe;type=dir; docs",
        "+i8388621.29609,m824255902,/,\tdev",
        "total 24",
        // Without a date and without a size where one belongs, or without a name after it.
        "-rw-r--r-- 1 anna staff twelve bytes",
        "-rw-r--r-- 1 anna staff 12",
        "FOO.TXT;1  [GROUP,JOE]  (RWED,RWED,RE,)",
        "FOO.TXT;1  12KiloBlocks  23-JAN-2023 10:15",
        "HEADER",
        "USR$ROOT:[ANONYMOUS]",
        "Directory DISK$USER:[FOO]",
        "Total of 3 files, 37/51 blocks.",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // Links and hidden names are let in, so no line can be refused because of the settings.
        ListingParser parser = MakeParser(true, true);
        parser.StartListing(kListingFormatUnknown, kNow);
        CFileInfoList list;
        // ParseListingLine is called directly, since TakeLine returns true for skipped lines as
        // well and would hide the refusal.
        EXPECT_FALSE(parser.ParseListingLine(line, list));
        EXPECT_EQ(parser.GetLineError(), kListingLineNotEntry);
        EXPECT_EQ(list.GetCount(), 0);
    }
}

// Every cut of a good line, and a CR, LF, blank or tab put in at every place: no crash, no read
// outside the line, no entry without a name.
TEST(ListingParser, EveryCutAndEveryInsertedBreakIsSafe) {
    const std::vector<std::string> good = {
        "drwxr-xr-x 2 owner group 4096 Jan 5 10:00 docs",
        "lrwxrwxrwx 1 user group 7 Jun 1 08:00 link -> /target",
        "-rw-r--r-- owner 1234 Mar 3 10:00 b.txt",
        "-rw-r--r-- 1 build build 512 2021-10-03 08:15:42.123456789 +0200 trace.bin",
        "-rw-r--r-- 1 anna staff 33.5k 26. Jul 2021 11:02 x",
        "-rw-r--r-- 1 anna staff 110 3\xe6\x9c\x88 8\xe6\x97\xa5 2018 file.txt",
        "-rw-r--r-- 1 anna staff 12 2021\xe5\xb9\xb4 3\xe6\x9c\x88 4\xe6\x97\xa5 y.txt",
        "09-02-2002  08:05AM                9,730 report.doc",
        "07.06.2005  09:22 PM    <DIR>   ordner",
        "FOO.TXT;2 9/12 23-JAN-2023 10:15:32 [GROUP,OWNER] (RWED,RWED,RE,)",
        "NAME_ALONE.TXT;1",
    };
    // One parser serves all the lines, so the loops below have to reset its state by hand.
    ListingParser parser = MakeParser(true, true);
    parser.StartListing(kListingFormatUnknown, kNow);
    // Takes one line into a list of its own, so the check for empty names sees the entries of that
    // line and no older ones.
    auto take = [&parser](const std::string& line) {
        CFileInfoList scratch;
        EXPECT_TRUE(parser.TakeLine(line, scratch));
        FileInfoClass* entry = nullptr;
        for (int i = 0; scratch.GetNext(entry, i);)
            EXPECT_FALSE(entry->iName.IsEmpty()) << line;
    };
    for (const std::string& line : good) {
        // cut runs from 0, which is an empty line, up to the full length, which is the undamaged
        // line.
        for (size_t cut = 0; cut <= line.size(); ++cut) {
            // The line alone, and after a VMS name that waits for its details.
            parser.SetFormat(kListingFormatUnknown);
            // Clears a name left waiting by the line before; otherwise the next piece would be
            // taken for its details.
            parser.SetLineError(kListingLineOk);
            take(line.substr(0, cut));
            parser.SetFormat(kListingFormatUnknown);
            parser.SetLineError(kListingLineOk);
            take("NAME.TXT;1");
            // There is no reset before this call, because the piece has to meet the parser while
            // NAME.TXT;1 still waits.
            take(line.substr(0, cut));
        }
        // Running up to size() also puts the character behind the last one, so a line with a
        // trailing CR or LF is covered.
        for (size_t at = 0; at <= line.size(); ++at)
            for (char inserted : {'\r', '\n', ' ', '\t', '\0'}) {
                std::string changed = line;
                changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(at), inserted);
                parser.SetFormat(kListingFormatUnknown);
                parser.SetLineError(kListingLineOk);
                take(changed);
            }
    }
}

TEST(ListingColumns, SizesAreReadWhole) {
    struct Case {
        const char* column;
        bool size;
        uint64_t value;
    };
    // Separators have to stand before groups of exactly three digits and be of one kind, so 12,34
    // and 1,234.567 are refused. With a unit, a comma or dot can be the decimal sign: 1,5M is 1.5
    // * 1048576 = 1572864, while 1.5 without a unit is no size. -1 counts as a size of 0, but -5
    // is refused. 17179869184P is 2^34 * 2^50, far beyond the limit, and stays at INT64_MAX.
    const Case cases[] = {
        {"0", true, 0},
        {"1234", true, 1234},
        {"-1", true, 0},
        {"9,730", true, 9730},
        {"1.234.567", true, 1234567},
        {"1'234", true, 1234},
        {"1\xc2\xa0"
         "234",
         true, 1234},
        {"1\xe2\x80\xaf"
         "234\xe2\x80\xaf"
         "567",
         true, 1234567},
        {"33.5k", true, 34304},
        {"4.0K", true, 4096},
        {"2KB", true, 2048},
        {"1,5M", true, 1572864},
        {"3GiB", true, 3221225472},
        {"12B", true, 12},
        {"99999999999999999999", true, uint64_t(INT64_MAX)},
        {"17179869184P", true, uint64_t(INT64_MAX)},
        {"12,34", false, 0},
        {"1,2345", false, 0},
        {"1,234.567", false, 0},
        {"1.5", false, 0},
        {"12abc", false, 0},
        {"KB", false, 0},
        {"-5", false, 0},
        {"staff", false, 0},
        {"10:00", false, 0},
        {"2005-06-07", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // 77 is not among the expected values, so a call that returns true without storing a size
        // is noticed. After a false result the value is not checked, so callers must not rely on
        // it.
        uint64_t value = 77;
        EXPECT_EQ(ListingReadSize(c.column, value), c.size);
        if (c.size) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ListingColumns, MonthsOfManyLanguagesAndPermissionColumns) {
    // 0 means that the column is no month. Short forms have to match as a whole, with or without a
    // dot, in UTF-8 or in Latin-1; the full name janvier and a bare number do not count. Before a
    // month mark the number has to be from 1 to 12, so 13 gives 0.
    const std::pair<const char*, int> months[] = {
        {"Jan", 1},
        {"JANV.", 1},
        {"ene", 1},
        {"M\xc3\xa4r", 3},
        {"M\xe4r", 3},
        {"Mai", 5},
        {"mei", 5},
        {"juil.", 7},
        {"ao\xc3\xbbt", 8},
        {"Okt", 10},
        {"D\xc3\xa9"
         "c",
         12},
        {"dez", 12},
        {"\xd0\xb4\xd0\xb5\xd0\xba", 12},
        {"12\xe6\x9c\x88", 12},
        {"1\xec\x9b\x94", 1},
        {"13\xe6\x9c\x88", 0},
        {"Foo", 0},
        {"janvier", 0},
        {"1", 0},
        {"", 0},
    };
    for (const auto& [column, month] : months)
        EXPECT_EQ(ListingAnyMonthIndex(column), month) << column;

    // A type letter and nine further characters, which may be followed by one of the marks @, +
    // and . as servers add them. Question marks in place of the permissions are accepted too.
    for (const char* column : {"-rw-r--r--", "drwxr-xr-x", "lrwxrwxrwx", "-rwsr-sr-t", "-rw-r--r--@",
                               "-rw-r--r--+", "-rw-r--r--.", "crw-rw----", "d?????????"})
        EXPECT_TRUE(ListingIsPermissions(column)) << column;
    // Wrong length is not the sole reason to refuse a column: xrwxr-xr-x has the right ten
    // characters but no known type letter in front. The 2 in drwxr-xr-x2 is a link count run into
    // the column and not one of the marks.
    for (const char* column :
         {"d", "-", "total", "-rw-r--r", "-rw-r--r--x", "[RWCEAFMS]", "drwxr-xr-x2", "xrwxr-xr-x"})
        EXPECT_FALSE(ListingIsPermissions(column)) << column;
}
