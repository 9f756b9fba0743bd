#include "engine/listing/ListingColumns.h"

#include <ctime>
#include <limits>

namespace {

bool IsDelimiter(char c, std::string_view delimiters) {
    for (char d : delimiters)
        if (c == d) return true;
    return false;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

} // namespace

ListingClock ListingClock::At(int64_t unixSeconds) {
    ListingClock clock;
    std::tm tm{};
    time_t t = static_cast<time_t>(unixSeconds);
    if (localtime_r(&t, &tm)) clock.year = tm.tm_year + 1900;
    t = static_cast<time_t>(unixSeconds + 86400);
    if (localtime_r(&t, &tm)) {
        clock.tomorrowYear = tm.tm_year + 1900;
        clock.tomorrowMonth = tm.tm_mon + 1;
        clock.tomorrowDay = tm.tm_mday;
    }
    return clock;
}

namespace {

// The one loop of ListingNextToken, for any test of "is a delimiter".
template <typename IsDelim>
std::string_view NextToken(std::string_view& rest, char* ended, IsDelim isDelimiter) {
    const char* p = rest.data();
    const char* const end = p + rest.size();
    while (p < end && isDelimiter(*p))
        ++p;
    const char* const start = p;
    while (p < end && !isDelimiter(*p))
        ++p;
    const std::string_view token(start, static_cast<size_t>(p - start));
    if (ended) *ended = p < end ? *p : '\0';
    rest = std::string_view(p < end ? p + 1 : end, static_cast<size_t>(end - (p < end ? p + 1 : end)));
    return token;
}

} // namespace

std::string_view ListingNextToken(std::string_view& rest, std::string_view delimiters, char* ended) {
    // Blanks and tabs split almost every column.
    if (delimiters == " \t") return NextToken(rest, ended, [](char c) { return c == ' ' || c == '\t'; });
    return NextToken(rest, ended, [delimiters](char c) { return IsDelimiter(c, delimiters); });
}

bool ListingIsAllDigits(std::string_view column) {
    for (char c : column)
        if (c < '0' || c > '9') return false;
    return true;
}

int ListingMonthIndex(std::string_view column) {
    if (column.size() != 3) return 0;
    const char a = Lower(column[0]), b = Lower(column[1]), c = Lower(column[2]);
    for (int m = 0; m < 12; ++m)
        if (kMonths[m][0] == a && kMonths[m][1] == b && kMonths[m][2] == c) return m + 1;
    return 0;
}

bool ListingIsMonthName(std::string_view column) {
    return ListingMonthIndex(column) != 0;
}

int64_t ListingNumber(std::string_view column) {
    size_t i = 0;
    const size_t n = column.size();
    while (i < n && IsSpace(column[i]))
        ++i;
    bool negative = false;
    if (i < n && (column[i] == '-' || column[i] == '+')) negative = column[i++] == '-';
    // Accumulate negatively so that the smallest value fits as well.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; i < n && column[i] >= '0' && column[i] <= '9'; ++i) {
        const int digit = column[i] - '0';
        if (value < (kMin + digit) / 10) {
            value = kMin;
            while (i < n && column[i] >= '0' && column[i] <= '9')
                ++i;
            break;
        }
        value = value * 10 - digit;
    }
    if (negative) return value;
    return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

int32_t ListingSmallNumber(std::string_view column) {
    const int64_t v = ListingNumber(column);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

void ParseListingTime(std::string_view column, DateRecord& date, const ListingClock& clock) {
    const size_t colon = column.find(':');
    if (colon != std::string_view::npos) {
        date.year = clock.year >= 2000 ? clock.year - 2000 : clock.year - 1900;
        date.hour = ListingSmallNumber(column.substr(0, colon < 2 ? colon : 2));
        date.minute = ListingSmallNumber(column.substr(colon + 1));
    } else {
        date.year = ListingSmallNumber(column.size() > 2 ? column.substr(2) : std::string_view());
        date.hour = 0;
        date.minute = 0;
    }
    date.second = 0;
}

int ListingNameIndent(std::string_view timeColumn) {
    if (timeColumn.size() == 4) return 1;
    if (timeColumn.size() == 5) return 0;
    return 99;
}

void CorrectListedYear(DateRecord& date, const ListingClock& clock) {
    const int64_t year = date.year > 50 ? 1900 + int64_t(date.year) : 2000 + int64_t(date.year);
    if (year != clock.tomorrowYear) return;
    if (date.month > clock.tomorrowMonth ||
        (date.month == clock.tomorrowMonth && date.day > clock.tomorrowDay))
        --date.year;
}

std::array<char, 11> VmsProtectionText(std::string_view protection) {
    std::array<char, 11> text;
    text.fill('-');
    text[10] = '\0';
    size_t i = 0;
    if (i < protection.size() && protection[i] == '(') ++i;
    for (int group = 0; group < 3 && i <= protection.size(); ++group) {
        const size_t start = i;
        while (i < protection.size() && protection[i] != ',' && !(group == 2 && protection[i] == ')'))
            ++i;
        const std::string_view part = protection.substr(start, i - start);
        char* bits = text.data() + 1 + group * 3;
        if (part.find('R') != std::string_view::npos) bits[0] = 'r';
        if (part.find('W') != std::string_view::npos) bits[1] = 'w';
        if (part.find('E') != std::string_view::npos) bits[2] = 'x';
        if (i >= protection.size()) break;
        ++i; // past the ',' (or ')') that ended the group
    }
    return text;
}
