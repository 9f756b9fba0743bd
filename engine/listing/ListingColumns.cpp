#include "engine/listing/ListingColumns.h"

#include <ctime>
#include <limits>

namespace {

using namespace std::string_view_literals;

bool IsDelimiter(char c, std::string_view delimiters) {
    for (char d : delimiters)
        if (c == d) return true;
    return false;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

// Month abbreviations of the languages servers list in, lower case, one month a line: English,
// French, Spanish, Italian, Polish, Czech, Turkish, Romanian, Russian, German, Hungarian, Dutch,
// Portuguese, Scandinavian. Accented names come in UTF-8 and, where ISO Latin-1 holds them, in
// Latin-1 too. No spelling names two months.
constexpr std::string_view kMonthNames[12] = {
    "jan|janv|ene|gen|sty|led|oca|ian|\xd1\x8f\xd0\xbd\xd0\xb2"sv,
    "feb|fev|fevr|f\xc3\xa9v|f\xe9v|f\xc3\xa9vr|f\xe9vr|febr|lut|\xc3\xbano|\xc5\x9fub|\xd1\x84\xd0\xb5\xd0\xb2"sv,
    "mar|m\xc3\xa4r|m\xe4r|mrz|mars|m\xc3\xa1rc|m\xe1rc|b\xc5\x99"
    "e|\xd0\xbc\xd0\xb0\xd1\x80"sv,
    "apr|avr|abr|kwi|dub|nis|\xc3\xa1pr|\xe1pr|\xd0\xb0\xd0\xbf\xd1\x80"sv,
    "may|mai|mei|mag|maj|kv\xc4\x9b|m\xc3\xa1j|m\xe1j|\xd0\xbc\xd0\xb0\xd0\xb9"sv,
    "jun|juin|giu|cze|\xc4\x8dvn|haz|j\xc3\xban|j\xfan|\xd0\xb8\xd1\x8e\xd0\xbd"sv,
    "jul|juil|lug|lip|\xc4\x8dvc|tem|j\xc3\xbal|j\xfal|\xd0\xb8\xd1\x8e\xd0\xbb"sv,
    "aug|aout|ao\xc3\xbbt|ao\xfbt|aou|ago|sie|srp|a\xc4\x9fu|\xd0\xb0\xd0\xb2\xd0\xb3"sv,
    "sep|sept|set|wrz|z\xc3\xa1\xc5\x99|szept|eyl|\xd1\x81\xd0\xb5\xd0\xbd|\xd1\x81\xd0\xb5\xd0\xbd\xd1\x82"sv,
    "oct|okt|out|ott|pa\xc5\xba|\xc5\x99\xc3\xadj|eki|\xd0\xbe\xd0\xba\xd1\x82"sv,
    "nov|lis|kas|\xd0\xbd\xd0\xbe\xd1\x8f"sv,
    "dec|dez|d\xc3\xa9"
    "c|d\xe9"
    "c|dic|gru|pro|des|ara|\xd0\xb4\xd0\xb5\xd0\xba"sv,
};
constexpr size_t kLongestMonthName = 8;

// The marks that follow the number of a month, a day or a year in Chinese, Japanese and
// Korean dates: 月 日 年 and 월 일 년 in UTF-8, Shift_JIS, EUC-JP, GBK, Big5 and EUC-KR.
constexpr std::string_view kMonthMarks[] = {"\xe6\x9c\x88"sv, "\x8c\x8e"sv,     "\xb7\xee"sv, "\xd4\xc2"sv,
                                            "\xa4\xeb"sv,     "\xec\x9b\x94"sv, "\xbf\xf9"sv};
constexpr std::string_view kDayMarks[] = {"\xe6\x97\xa5"sv, "\x93\xfa"sv,     "\xc6\xfc"sv, "\xc8\xd5"sv,
                                          "\xa4\xe9"sv,     "\xec\x9d\xbc"sv, "\xc0\xcf"sv};
constexpr std::string_view kYearMarks[] = {"\xe5\xb9\xb4"sv, "\x94\x4e"sv,     "\xc7\xaf"sv, "\xc4\xea"sv,
                                           "\xa6\x7e"sv,     "\xeb\x85\x84"sv, "\xb3\xe2"sv};

template <size_t N>
bool DropMark(std::string_view& column, const std::string_view (&marks)[N]) {
    // Every mark is two or three bytes and starts with a byte of 0x80 or above.
    const size_t n = column.size();
    if (n < 3 || (static_cast<unsigned char>(column[n - 2]) < 0x80 &&
                  static_cast<unsigned char>(column[n - 3]) < 0x80))
        return false;
    for (std::string_view mark : marks)
        if (column.size() > mark.size() && column.ends_with(mark)) {
            column.remove_suffix(mark.size());
            return true;
        }
    return false;
}

// The value of a column of 1 to `maxDigits` decimal digits, -1 for anything else.
int DigitsValue(std::string_view column, size_t maxDigits) {
    if (column.empty() || column.size() > maxDigits) return -1;
    int value = 0;
    for (char c : column) {
        if (!IsDigit(c)) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A day of the month: one or two digits, then perhaps '.', ',' or a CJK day mark. 0 if none.
int DayOf(std::string_view column) {
    if (!column.empty() && (column.back() == '.' || column.back() == ','))
        column.remove_suffix(1);
    else
        DropMark(column, kDayMarks);
    const int day = DigitsValue(column, 2);
    return day >= 1 && day <= 31 ? day : 0;
}

// A year of four digits, perhaps with a CJK year mark.
int YearOf(std::string_view column) {
    DropMark(column, kYearMarks);
    return column.size() == 4 ? DigitsValue(column, 4) : -1;
}

// "H:MM" or "HH:MM", then perhaps ":SS" and a fraction of a second.
bool ReadTime(std::string_view column, DateRecord& date, bool* withSeconds = nullptr) {
    const size_t colon = column.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || column.size() < colon + 3) return false;
    const int hour = DigitsValue(column.substr(0, colon), 2);
    const int minute = DigitsValue(column.substr(colon + 1, 2), 2);
    int second = 0;
    std::string_view rest = column.substr(colon + 3);
    bool seconds = false;
    if (!rest.empty()) {
        if (rest.size() < 3 || rest[0] != ':') return false;
        second = DigitsValue(rest.substr(1, 2), 2);
        rest.remove_prefix(3);
        seconds = true;
        if (!rest.empty()) {
            if ((rest[0] != '.' && rest[0] != ',') || rest.size() < 2) return false;
            for (char c : rest.substr(1))
                if (!IsDigit(c)) return false;
        }
    }
    // 24:00 is the end of the day, the next day's midnight.
    const bool endOfDay = hour == 24 && minute == 0 && second == 0;
    if (hour < 0 || (hour > 23 && !endOfDay) || minute < 0 || minute > 59 || second < 0 || second > 60)
        return false;
    date.hour = hour;
    date.minute = minute;
    date.second = second > 59 ? 59 : second; // a leap second stays in its minute
    if (withSeconds) *withSeconds = seconds;
    return true;
}

// A zone as "ls --full-time" prints it: "+0200", "-0500".
bool IsZone(std::string_view column) {
    return column.size() == 5 && (column[0] == '+' || column[0] == '-') &&
           DigitsValue(column.substr(1), 4) >= 0;
}

// A word where a month name could stand: letters (or bytes of other scripts), perhaps a final '.'.
bool IsWord(std::string_view column) {
    if (!column.empty() && column.back() == ',') column.remove_suffix(1);
    if (!column.empty() && column.back() == '.') column.remove_suffix(1);
    if (column.size() < 2 || column.size() > 16) return false;
    for (char c : column) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80)) return false;
    }
    return true;
}

int ClockYear(const ListingClock& clock) {
    return clock.year >= 2000 ? clock.year - 2000 : clock.year - 1900;
}

// Time or year at `index`, and the other one right after it where a line gives both ("10:00:00
// 2021" as BSD prints it, "2021 10:00"). The columns taken, 0 when neither stands there.
size_t ReadTimeOrYear(ListingColumns& columns, size_t index, DateRecord& date, bool& known,
                      const ListingClock& clock) {
    bool seconds = false;
    if (ReadTime(columns[index], date, &seconds)) {
        // Only a time with seconds is taken with a year after it: after "10:00" a year-like
        // number is the start of the name.
        const int year = seconds ? YearOf(columns[index + 1]) : -1;
        if (year >= 0) {
            date.year = year;
            known = year > 1900;
            return 2;
        }
        date.year = ClockYear(clock);
        known = true;
        return 1;
    }
    const int year = YearOf(columns[index]);
    if (year < 0) return 0;
    date.year = year;
    date.hour = date.minute = date.second = 0;
    known = year > 1900;
    // A time after the year: most often a name follows, which need not be split for a look.
    std::string_view after = columns.RestAfter(index);
    while (!after.empty() && IsBlank(after[0]))
        after.remove_prefix(1);
    if (!after.empty() && IsDigit(after[0]) && ReadTime(columns[index + 1], date)) return 2;
    return 1;
}

struct NumericDate {
    bool hasYear = false;
    int year = 0;
    int month = 0;
    int day = 0;
};

// "2005-06-07", "07.06.2005", "06/07/05", "5-Jan-2005", "06-07": numbers (the middle one may be
// a month name) with one kind of separator. A first part of four digits is the year; with the
// year last, the order is day-month-year, or month-day-year when `monthFirst`; a middle number
// that cannot be a month swaps the two. Two parts are month and day (day and month when the
// first cannot be a month, or when a '.' ends them as in "07.06.").
bool ReadNumericDate(std::string_view column, bool monthFirst, NumericDate& out) {
    if (column.empty() || !IsDigit(column[0])) return false;
    size_t i = 0;
    while (i < column.size() && IsDigit(column[i]))
        ++i;
    if (i == column.size()) return false;
    const char separator = column[i];
    if (separator != '-' && separator != '/' && separator != '.') return false;
    std::string_view parts[3];
    size_t count = 0;
    bool trailing = false;
    for (std::string_view rest = column;;) {
        const size_t next = rest.find(separator);
        if (count == 3) return false;
        parts[count++] = rest.substr(0, next);
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
        if (rest.empty()) {
            trailing = true;
            break;
        }
    }
    for (size_t p = 0; p < count; ++p)
        if (parts[p].empty()) return false;
    auto twoYear = [](int year) { return year > 70 ? 1900 + year : 2000 + year; };

    if (count == 3 && !trailing) {
        const int named = ListingAnyMonthIndex(parts[1]);
        const int middle = named ? named : DigitsValue(parts[1], 2);
        if (middle < 0) return false;
        if (parts[0].size() == 4) {
            out.year = DigitsValue(parts[0], 4);
            out.month = middle;
            out.day = DigitsValue(parts[2], 2);
            if (out.year < 0 || out.day < 0) return false;
        } else {
            const int first = DigitsValue(parts[0], 2);
            const int last = parts[2].size() == 2 || parts[2].size() == 4 ? DigitsValue(parts[2], 4) : -1;
            if (first < 0 || last < 0) return false;
            out.year = parts[2].size() == 2 ? twoYear(last) : last;
            if (named) {
                out.day = first;
                out.month = named;
            } else {
                out.month = monthFirst ? first : middle;
                out.day = monthFirst ? middle : first;
                if (out.month > 12 && out.day <= 12) std::swap(out.month, out.day);
            }
        }
        out.hasYear = true;
        return true;
    }
    if (count == 2) {
        const int first = DigitsValue(parts[0], 2);
        const int second = DigitsValue(parts[1], 2);
        if (first < 0 || second < 0) return false;
        const bool dayFirst = (trailing && separator == '.') || (first > 12 && second <= 12);
        out.month = dayFirst ? second : first;
        out.day = dayFirst ? first : second;
        out.hasYear = false;
        return true;
    }
    return false;
}

bool PlausibleDay(const DateRecord& date) {
    return date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31;
}

// ListingReadDate after a month (name or CJK form) at `index`: day, then time or year.
ListingDate MonthFirstDate(ListingColumns& columns, size_t index, int month, bool weak,
                           const ListingClock& clock) {
    ListingDate found;
    const int day = DayOf(columns[index + 1]);
    if (!day) return found;
    bool known = false;
    const size_t taken = ReadTimeOrYear(columns, index + 2, found.date, known, clock);
    if (!taken) return found;
    found.date.month = month;
    found.date.day = day;
    found.columns = 2 + taken;
    found.weak = weak;
    found.known = known && !weak;
    return found;
}

bool HighByte(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}

// The CJK mark at the front of `rest`, which moves past it: 'y', 'm' or 'd' for a year, month
// or day mark, 0 for none.
char TakeMark(std::string_view& rest) {
    if (rest.empty() || !HighByte(rest[0])) return 0;
    const auto take = [&rest](const auto& marks) {
        for (std::string_view mark : marks)
            if (rest.starts_with(mark)) {
                rest.remove_prefix(mark.size());
                return true;
            }
        return false;
    };
    if (take(kMonthMarks)) return 'm';
    if (take(kDayMarks)) return 'd';
    if (take(kYearMarks)) return 'y';
    return 0;
}

// ListingReadDate for CJK forms: numbers, each with its year, month or day mark, in that order,
// the year optional. A mark stands right after its number or in a column of its own, and one
// column may hold several ("2021年3月5日", "3月 5日", "3 月 5 日"); the day may go without its
// mark. A time follows, or a year when none came first.
ListingDate CjkDate(ListingColumns& columns, size_t index, const ListingClock& clock) {
    ListingDate none;
    int year = -1;
    int month = 0;
    int day = 0;
    size_t at = index; // the column being read
    std::string_view rest = columns[at];
    for (int part = 0; part < 3 && !day; ++part) {
        size_t digits = 0;
        while (digits < rest.size() && IsDigit(rest[digits]))
            ++digits;
        if (digits == 0 || digits > 4) return none;
        const int value = DigitsValue(rest.substr(0, digits), 4);
        rest.remove_prefix(digits);
        char kind = TakeMark(rest);
        if (!kind && rest.empty()) {
            std::string_view next = columns[at + 1];
            const char alone = TakeMark(next);
            if (alone && next.empty()) {
                kind = alone;
                ++at;
            }
        }
        if (!kind) {
            // Only the day goes without its mark, after the month.
            if (!rest.empty() || !month) return none;
            kind = 'd';
        }
        switch (kind) {
        case 'y':
            if (part != 0 || digits != 4) return none;
            year = value;
            break;
        case 'm':
            if (month || value < 1 || value > 12) return none;
            month = value;
            break;
        default:
            if (!month || value < 1 || value > 31 || !rest.empty()) return none;
            day = value;
            break;
        }
        if (rest.empty() && !day) rest = columns[++at];
    }
    if (!day) return none;
    ListingDate found;
    found.date.month = month;
    found.date.day = day;
    const size_t used = at - index + 1;
    if (year >= 0) {
        found.date.year = year;
        found.columns = used + (ReadTime(columns[at + 1], found.date) ? 1 : 0);
        found.known = year > 1900;
        return found;
    }
    bool known = false;
    const size_t taken = ReadTimeOrYear(columns, at + 1, found.date, known, clock);
    if (!taken) return none;
    found.columns = used + taken;
    found.known = known;
    return found;
}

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

// ---------------------------------------------------------------------------------------------
// Columns

ListingColumns::ListingColumns(std::string_view line) : iLine(line) {}

bool ListingColumns::ReadUpTo(size_t index) {
    if (index >= kMaxColumns) return false;
    const char* const text = iLine.data();
    const char* const end = text + iLine.size();
    const char* p = text + iNext;
    while (iCount <= index) {
        while (p != end && IsBlank(*p))
            ++p;
        if (p == end) {
            iNext = iLine.size();
            return false;
        }
        const char* const start = p;
        // Most bytes of a column are above the blank: one comparison each.
        while (p != end && (static_cast<unsigned char>(*p) > ' ' || !IsBlank(*p)))
            ++p;
        iColumns[iCount++] = Column{static_cast<size_t>(start - text), static_cast<size_t>(p - text)};
    }
    iNext = static_cast<size_t>(p - text);
    return true;
}

std::string_view ListingColumns::RestAfter(size_t index) {
    if (index >= iCount && !ReadUpTo(index)) return {};
    const size_t end = iColumns[index].end;
    if (end >= iLine.size()) return {};
    return iLine.substr(end + 1);
}

std::string_view ListingColumns::Span(std::string_view first, std::string_view last) {
    return std::string_view(first.data(), static_cast<size_t>(last.data() + last.size() - first.data()));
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
    if (delimiters == " \t") return NextToken(rest, ended, [](char c) { return IsBlank(c); });
    return NextToken(rest, ended, [delimiters](char c) { return IsDelimiter(c, delimiters); });
}

bool ListingIsAllDigits(std::string_view column) {
    for (char c : column)
        if (!IsDigit(c)) return false;
    return true;
}

int ListingMonthIndex(std::string_view column) {
    if (column.size() != 3) return 0;
    // The three letters in lower case as one number, compared with each month's.
    auto key = [](char a, char b, char c) {
        return (uint32_t(uint8_t(Lower(a))) << 16) | (uint32_t(uint8_t(Lower(b))) << 8) | uint8_t(Lower(c));
    };
    static constexpr auto kKeys = [key] {
        std::array<uint32_t, 12> keys{};
        for (size_t m = 0; m < 12; ++m)
            keys[m] = key(kMonths[m][0], kMonths[m][1], kMonths[m][2]);
        return keys;
    }();
    const uint32_t wanted = key(column[0], column[1], column[2]);
    for (size_t m = 0; m < 12; ++m)
        if (kKeys[m] == wanted) return static_cast<int>(m) + 1;
    return 0;
}

bool ListingIsMonthName(std::string_view column) {
    return ListingMonthIndex(column) != 0;
}

int ListingAnyMonthIndex(std::string_view column) {
    if (column.empty()) return 0;
    if (IsDigit(column[0])) {
        if (!DropMark(column, kMonthMarks)) return 0;
        const int month = DigitsValue(column, 2);
        return month >= 1 && month <= 12 ? month : 0;
    }
    if (const int english = ListingMonthIndex(column)) return english;
    // "Mai," and "Dez.," as German servers write them.
    if (column.back() == ',') column.remove_suffix(1);
    if (!column.empty() && column.back() == '.') column.remove_suffix(1);
    if (column.size() < 3 || column.size() > kLongestMonthName) return 0;
    char lower[kLongestMonthName];
    for (size_t i = 0; i < column.size(); ++i)
        lower[i] = Lower(column[i]);
    const std::string_view key(lower, column.size());
    // Most columns asked about are owners and groups: the names are looked up by length and
    // first byte, so that those cost a glance.
    struct Index {
        struct Entry {
            std::string_view name;
            int month;
        };
        std::array<std::array<uint8_t, 256>, kLongestMonthName + 1> first{};
        std::array<std::array<uint8_t, 256>, kLongestMonthName + 1> count{};
        std::array<Entry, 160> entries{};
        Index() {
            Entry all[160];
            size_t total = 0;
            for (int m = 0; m < 12; ++m)
                for (std::string_view rest = kMonthNames[m]; !rest.empty();) {
                    const size_t bar = rest.find('|');
                    all[total++] = Entry{rest.substr(0, bar), m + 1};
                    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
                }
            uint8_t at = 0;
            for (size_t length = 0; length <= kLongestMonthName; ++length)
                for (size_t byte = 0; byte < 256; ++byte) {
                    first[length][byte] = at;
                    for (size_t k = 0; k < total; ++k)
                        if (all[k].name.size() == length &&
                            static_cast<unsigned char>(all[k].name[0]) == byte) {
                            entries[at++] = all[k];
                            ++count[length][byte];
                        }
                }
        }
    };
    static const Index index;
    const unsigned char lead = static_cast<unsigned char>(key[0]);
    const uint8_t start = index.first[key.size()][lead];
    for (uint8_t k = 0; k < index.count[key.size()][lead]; ++k)
        if (index.entries[start + k].name == key) return index.entries[start + k].month;
    return 0;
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
    for (; i < n && IsDigit(column[i]); ++i) {
        const int digit = column[i] - '0';
        if (value < (kMin + digit) / 10) {
            value = kMin;
            while (i < n && IsDigit(column[i]))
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

bool ListingReadSize(std::string_view column, uint64_t& size) {
    if (column == "-1") {
        size = 0;
        return true;
    }
    if (column.empty() || !IsDigit(column[0])) return false;
    if (column.size() < 19) {
        uint64_t value = 0;
        size_t i = 0;
        while (i < column.size() && IsDigit(column[i]))
            value = value * 10 + static_cast<unsigned>(column[i++] - '0');
        if (i == column.size()) {
            size = value;
            return true;
        }
    }

    // The number's digits and separators (a no-break space of any encoding as ' '), then the
    // suffix.
    constexpr size_t kMaxNumber = 48;
    char number[kMaxNumber];
    size_t length = 0;
    size_t i = 0;
    size_t separators = 0;
    while (i < column.size()) {
        const char c = column[i];
        char taken = 0;
        size_t width = 1;
        if (IsDigit(c) || c == ',' || c == '.' || c == '\'') {
            taken = c;
        } else if (column.substr(i).starts_with("\xc2\xa0"sv)) {
            taken = ' ';
            width = 2;
        } else if (column.substr(i).starts_with("\xe2\x80\xaf"sv) ||
                   column.substr(i).starts_with("\xe2\x80\x89"sv)) {
            taken = ' ';
            width = 3;
        } else if (static_cast<unsigned char>(c) == 0xA0) {
            taken = ' ';
        } else {
            break;
        }
        if (!IsDigit(taken)) ++separators;
        if (length == kMaxNumber) {
            // A long run of plain digits is a size past the range; anything else is no size.
            if (separators) return false;
        } else {
            number[length++] = taken;
        }
        i += width;
    }
    const std::string_view digits(number, length);
    std::string_view suffix = column.substr(i);

    int power = -1;
    if (suffix.empty()) {
        power = 0;
    } else if (suffix.size() <= 3) {
        char unit[3] = {};
        for (size_t k = 0; k < suffix.size(); ++k)
            unit[k] = Lower(suffix[k]);
        const std::string_view units = "bkmgtp";
        const size_t at = units.find(unit[0]);
        const std::string_view tail(unit + 1, suffix.size() - 1);
        if (at != std::string_view::npos && (tail.empty() || (at > 0 && (tail == "b" || tail == "ib"))))
            power = static_cast<int>(at);
    }
    if (power < 0) return false;

    // Digits in groups of three after one to three, all split by the same separator.
    auto thousands = [&digits]() {
        char separator = 0;
        size_t group = 0;
        bool first = true;
        for (char c : digits) {
            if (IsDigit(c)) {
                ++group;
                continue;
            }
            if (separator && c != separator) return false;
            separator = c;
            if (first ? (group < 1 || group > 3) : group != 3) return false;
            first = false;
            group = 0;
        }
        return first || group == 3;
    };
    uint64_t whole = 0;
    uint64_t fraction = 0; // at most three decimals count: the suffix makes the size rough anyway
    uint64_t scale = 1;
    size_t point = std::string_view::npos;
    if (!suffix.empty() && separators == 1) {
        point = digits.find_first_of(".,");
        if (point == std::string_view::npos || point + 1 == digits.size()) return false;
    } else if (separators && !thousands()) {
        return false;
    }
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    for (size_t k = 0; k < digits.size(); ++k) {
        const char c = digits[k];
        if (!IsDigit(c)) continue;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (point != std::string_view::npos && k > point) {
            if (scale < 1000) {
                fraction = fraction * 10 + digit;
                scale *= 10;
            }
        } else {
            whole = whole > (kMax - digit) / 10 ? kMax : whole * 10 + digit;
        }
    }
    uint64_t unit = 1;
    for (int p = 0; p < power; ++p)
        unit *= 1024;
    const uint64_t part = (fraction * unit + scale / 2) / scale;
    size = whole > (kMax - part) / unit ? kMax : whole * unit + part;
    return true;
}

bool ListingIsPermissions(std::string_view column) {
    if (column.size() != 10 && column.size() != 11) return false;
    // What each byte may be: 1 a type, 2 a permission, 4 a mark after them.
    static constexpr auto kClasses = [] {
        std::array<uint8_t, 256> classes{};
        for (char c : "-dlbcpsDnwCMP"sv)
            classes[static_cast<unsigned char>(c)] |= 1;
        for (char c : "rwxsStTlL-?"sv)
            classes[static_cast<unsigned char>(c)] |= 2;
        for (char c : "+.@*"sv)
            classes[static_cast<unsigned char>(c)] |= 4;
        return classes;
    }();
    auto is = [&column](size_t i, uint8_t kind) {
        return (kClasses[static_cast<unsigned char>(column[i])] & kind) != 0;
    };
    if (!is(0, 1)) return false;
    for (size_t i = 1; i < 10; ++i)
        if (!is(i, 2)) return false;
    return column.size() == 10 || is(10, 4);
}

bool ListingReadTime(std::string_view column, DateRecord& date) {
    return ReadTime(column, date);
}

ListingDate ListingReadDate(ListingColumns& columns, size_t index, const ListingClock& clock) {
    ListingDate none;
    const std::string_view first = columns[index];
    if (first.empty()) return none;

    if (!IsDigit(first[0])) {
        if (const int month = ListingAnyMonthIndex(first))
            return MonthFirstDate(columns, index, month, false, clock);
        if (IsWord(first)) return MonthFirstDate(columns, index, 0, true, clock);
        return none;
    }

    NumericDate numeric;
    if (ReadNumericDate(first, false, numeric)) {
        ListingDate found;
        found.date.month = numeric.month;
        found.date.day = numeric.day;
        bool known = true;
        if (numeric.hasYear) {
            found.date.year = numeric.year;
            known = numeric.year > 1900;
            found.columns = 1;
            bool seconds = false;
            if (ReadTime(columns[index + 1], found.date, &seconds)) {
                found.columns = 2;
                const std::string_view zone = columns[index + 2];
                if (seconds && IsZone(zone)) {
                    found.columns = 3;
                    found.zoned = true;
                    const int minutes =
                        DigitsValue(zone.substr(1, 2), 2) * 60 + DigitsValue(zone.substr(3, 2), 2);
                    found.zoneMinutes = zone[0] == '-' ? -minutes : minutes;
                }
            }
        } else {
            // Month and day alone need a time or a year after them.
            const size_t taken = ReadTimeOrYear(columns, index + 1, found.date, known, clock);
            if (!taken) return none;
            found.columns = 1 + taken;
        }
        found.known = known && PlausibleDay(found.date);
        return found;
    }

    // CJK forms: "1月 5日 10:00", "2021年 1月 5日", "3 月 5 日 2018".
    const std::string_view second = columns[index + 1];
    bool high = !second.empty() && HighByte(second[0]);
    for (size_t i = 0; i < first.size() && !high; ++i)
        high = HighByte(first[i]);
    if (high) {
        const ListingDate cjk = CjkDate(columns, index, clock);
        if (cjk.columns) return cjk;
    }

    // Month and day as numbers, then a time or year: "3 29 03:26", "10 8 2019".
    const int numericMonth = DigitsValue(first, 2);
    const int numericDay = DigitsValue(second, 2);
    if (numericMonth >= 1 && numericMonth <= 12 && numericDay >= 1 && numericDay <= 31) {
        ListingDate found;
        bool known = false;
        if (const size_t taken = ReadTimeOrYear(columns, index + 2, found.date, known, clock)) {
            found.date.month = numericMonth;
            found.date.day = numericDay;
            found.columns = 2 + taken;
            found.known = known;
            return found;
        }
    }

    // Day first: "5 Jan 10:00", "26. Jul 2021", "3. Mai, 2020".
    if (const int day = DayOf(first)) {
        const int month = second.empty() || IsDigit(second[0]) ? 0 : ListingAnyMonthIndex(second);
        if (!month && !IsWord(second)) return none;
        ListingDate found;
        bool known = false;
        const size_t taken = ReadTimeOrYear(columns, index + 2, found.date, known, clock);
        if (!taken) return none;
        found.date.month = month;
        found.date.day = day;
        found.columns = 2 + taken;
        found.weak = month == 0;
        found.known = known && month != 0;
        return found;
    }
    return none;
}

void CorrectListedYear(DateRecord& date, const ListingClock& clock) {
    int64_t year = date.year;
    if (year <= 1900) year += year > 50 ? 1900 : 2000;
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
