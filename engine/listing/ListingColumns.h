// Column operations of the listing parsers. Every operation works on a view of the line and
// never reads past its end, whatever bytes the server sent.
#pragma once

#include "engine/text/DateTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The local calendar at the moment a listing is read: the current year, and the date 24 hours
// ahead, which decides whether a listed date lies in the future.
struct ListingClock {
    int32_t year = 1970; // four digits
    int32_t tomorrowYear = 1970;
    int32_t tomorrowMonth = 1;
    int32_t tomorrowDay = 1;

    // The clock for a moment given as Unix seconds, in local time.
    static ListingClock At(int64_t unixSeconds);
};

// The columns of one line, split at blanks and tabs, read from the left only as far as they are
// asked for. Columns past kMaxColumns are not read: a date or a size is never looked for that far.
class ListingColumns {
public:
    static constexpr size_t kMaxColumns = 40;

    explicit ListingColumns(std::string_view line);

    // Column `index` (0 is the first); empty past the last one.
    std::string_view operator[](size_t index) {
        if (index >= iCount && !ReadUpTo(index)) return {};
        return std::string_view(iLine.data() + iColumns[index].start,
                                iColumns[index].end - iColumns[index].start);
    }
    // The rest of the line after the one blank or tab that ends column `index`, as listed;
    // empty when the column ends the line (or does not exist).
    std::string_view RestAfter(size_t index);
    // The line from the start of `first` to the end of `last` (both within the line).
    static std::string_view Span(std::string_view first, std::string_view last);

private:
    bool ReadUpTo(size_t index);

    struct Column {
        size_t start;
        size_t end;
    };

    std::string_view iLine;
    size_t iNext = 0; // where the next column is looked for
    size_t iCount = 0;
    Column iColumns[kMaxColumns]; // the first iCount are read
};

// The next column of `rest`, split at any byte of `delimiters`, as strtok splits: delimiters
// before the column are skipped and `rest` moves past the one delimiter that ends it. Empty
// when nothing but delimiters is left. `ended`, when given, gets that delimiter (0 at the end).
std::string_view ListingNextToken(std::string_view& rest, std::string_view delimiters, char* ended = nullptr);

// True for an empty column or one of decimal digits only.
bool ListingIsAllDigits(std::string_view column);

// 1 to 12 for a three-letter English month name in any case, 0 otherwise.
int ListingMonthIndex(std::string_view column);
bool ListingIsMonthName(std::string_view column);

// 1 to 12 for a month as servers print it in the listings of many languages: an English,
// German, French, Spanish, Italian, Dutch, Portuguese, Scandinavian, Polish, Czech, Hungarian,
// Turkish or Russian abbreviation (UTF-8, or ISO Latin-1 for the western ones; any case of ASCII
// letters; a final '.' allowed), or a number with a Chinese, Japanese or Korean month mark
// ("1月", "1월"; UTF-8, GBK, Big5, Shift_JIS, EUC-JP or EUC-KR). 0 otherwise.
int ListingAnyMonthIndex(std::string_view column);

// The number a column starts with, read as atoll reads it (leading white space, a sign, then
// digits), held within the 64-bit range instead of overflowing.
int64_t ListingNumber(std::string_view column);
// The same held within the 32-bit range, for date parts.
int32_t ListingSmallNumber(std::string_view column);

// True when the column is a file size, read whole into `size`: decimal digits ("-1", which
// servers print for an unknown size, is 0), digits in groups of three with a thousands
// separator ("9,730", "1.234.567", "1'234", a no-break space), or a number with a size suffix
// ("33.5k", "2KB", "1,5M": B, K, M, G, T, P with an optional B or iB, in units of 1024). Sizes
// past the 63-bit range are held at its largest value. Anything else is no size.
bool ListingReadSize(std::string_view column, uint64_t& size);

// True for the permission column of an "ls -l" line: a type character and nine permission
// characters, optionally followed by one mark of an access list or security context.
bool ListingIsPermissions(std::string_view column);

// A time of day, "H:MM" or "HH:MM", perhaps with ":SS" and a fraction of a second, into the
// date's hour, minute and second; "24:00" is the end of the day (hour 24, the next midnight).
bool ListingReadTime(std::string_view column, DateRecord& date);

// A date found in the columns of a line.
struct ListingDate {
    size_t columns = 0;  // how many columns the date takes; 0 when no date starts there
    bool known = false;  // every part could be read: the entry gets this date, otherwise none
    bool weak = false;   // only a date's shape: a word stands where the month name would
    bool zoned = false;  // the line gives the zone: the date is that zone's, not local time
    int zoneMinutes = 0; // east of UTC
    DateRecord date;     // a year given in the line has four digits; one taken from the clock
                         // is given as the clock's year less 2000 (or less 1900 before 2000)
};

// The date that starts at column `index`, in any of the forms "ls -l" lines take: month name,
// day, and time or year ("Jan 5 10:00", "Jan 5 2021", both as in "Jan 5 10:00:00 2021" or
// "Jan 5 2021 10:00"); day first ("5 Jan 10:00", "26. Jul 2021", "3. Mai, 2020"); month names
// of other languages; CJK forms with their year, month and day marks in any legacy encoding
// listed above, the marks attached or apart ("1月 5日 10:00", "2021年 1月 5日", "3 月 5 日
// 2018"); ISO dates with an optional time and zone ("2005-06-07 21:22", "2005-06-07
// 21:22:33.000000000 +0200"); numeric dates year-month-day, day-month-year (month-day-year
// when the middle number cannot be a month) and month-day followed by a time or year, with
// "-", "/", "." or a blank between ("05-20 18:00", "3 29 03:26"). A word of letters in the
// month's place gives a weak date that is not known. A time without a year takes the clock's
// year; "24:00" is the next day's midnight.
ListingDate ListingReadDate(ListingColumns& columns, size_t index, const ListingClock& clock);

// A date more than a day ahead of the clock within the clock's year goes back one year. Years
// of two digits (from the clock) and of four digits are both understood.
void CorrectListedYear(DateRecord& date, const ListingClock& clock);

// The ten-character permission text of a VMS protection such as "(RWED,RWED,RE,)": system,
// owner and group become the three rwx groups; the world group is not shown.
std::array<char, 11> VmsProtectionText(std::string_view protection);
