// Column operations of the listing parsers. Every operation works on a view of the line and
// never reads past its end, whatever bytes the server sent.
#pragma once

#include "engine/text/DateTime.h"

#include <array>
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

// The next column of `rest`, split at any byte of `delimiters`, as strtok splits: delimiters
// before the column are skipped and `rest` moves past the one delimiter that ends it. Empty
// when nothing but delimiters is left. `ended`, when given, gets that delimiter (0 at the end).
std::string_view ListingNextToken(std::string_view& rest, std::string_view delimiters, char* ended = nullptr);

// True for an empty column or one of decimal digits only.
bool ListingIsAllDigits(std::string_view column);

// 1 to 12 for a three-letter month name in any case, 0 otherwise.
int ListingMonthIndex(std::string_view column);
bool ListingIsMonthName(std::string_view column);

// The number a column starts with, read as atoll reads it (leading white space, a sign, then
// digits), held within the 64-bit range instead of overflowing.
int64_t ListingNumber(std::string_view column);
// The same held within the 32-bit range, for date parts.
int32_t ListingSmallNumber(std::string_view column);

// A "HH:MM" column is a time of the current year, anything else a year (its digits from the
// third character on); the second is always 0. Sets year, hour, minute and second.
void ParseListingTime(std::string_view column, DateRecord& date, const ListingClock& clock);

// How many leading white-space characters to drop from a name: 1 after a four-character year
// column, 0 after a five-character time column, all of them otherwise.
int ListingNameIndent(std::string_view timeColumn);

// A date more than a day ahead of the clock within the clock's year goes back one year.
void CorrectListedYear(DateRecord& date, const ListingClock& clock);

// The ten-character permission text of a VMS protection such as "(RWED,RWED,RE,)": system,
// owner and group become the three rwx groups; the world group is not shown.
std::array<char, 11> VmsProtectionText(std::string_view protection);
