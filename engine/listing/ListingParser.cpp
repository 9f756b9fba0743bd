#include "engine/listing/ListingParser.h"

#include "engine/core/EngineClock.h"
#include "engine/core/EngineGlobals.h"
#include "engine/records/FileInfoClass.h"
#include "engine/text/DisplayName.h"
#include "engine/text/TextEncoding.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

constexpr std::string_view kBlanks(" \t");

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsDotName(std::string_view name) {
    return name == "." || name == "..";
}

// Display names hold at most this many UTF-16 units, as every decoded name does.
constexpr size_t kMaxDisplayUnits = UnicodeNameBuffer::kCapacityBytes / 2;

uint64_t SizeOf(int64_t number) {
    // A negative size (servers print -1 for unknown) is no size.
    return number < 0 ? 0 : static_cast<uint64_t>(number);
}

} // namespace

ListingParser::ListingParser() : ListingParser(Settings()) {}

ListingParser::ListingParser(const Settings& settings) {
    SetSettings(settings);
    SetNow(static_cast<int64_t>(std::floor(EngineClock::WallTime())));
    ResetFolderDate();
}

void ListingParser::SetSettings(const Settings& settings) {
    iSettings = settings;
    ProbeDecoder();
}

// Names are mostly ASCII; when the decoder reads every ASCII byte as itself, statelessly, such
// names skip the converter and its lock.
void ListingParser::ProbeDecoder() {
    iAsciiDecodes = false;
    const CTextConverter* decoder =
        iSettings.nameDecoder ? iSettings.nameDecoder : EngineGlobals::Latin1ToUnicode();
    if (!decoder || decoder->GetDirection() != CTextConverter::Direction::Decode) return;
    char all[127];
    for (int i = 0; i < 127; ++i) {
        const char byte = static_cast<char>(i + 1);
        all[i] = byte;
        if (decoder->Decode(&byte, 1) != QString(QChar(char16_t(i + 1)))) return;
    }
    iAsciiDecodes = decoder->Decode(all, sizeof all) == QString::fromLatin1(all, sizeof all);
}

void ListingParser::SetNow(int64_t unixSeconds) {
    iClock = ListingClock::At(unixSeconds);
}

void ListingParser::StartListing(ListingFormat format, int64_t unixSeconds) {
    SetNow(unixSeconds);
    iFormat = format;
    iLineError = kListingLineOk;
    iPendingVmsName.SetNull();
    ResetFolderDate();
}

void ListingParser::ResetFolderDate() {
    iFolderDate = DateRecord();
    iFolderDate.year = -1;
}

bool ListingParser::Accept() {
    iLineError = kListingLineOk;
    return true;
}

bool ListingParser::Refuse(int error) {
    iLineError = error;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Format detection and the listing loop

ListingFormat ListingParser::DetectFormat(std::string_view line) const {
    std::string_view rest = line;
    const std::string_view first = ListingNextToken(rest, kBlanks);
    if (first.empty()) return kListingFormatUnknown;
    if (first.find(';') != std::string_view::npos) return kListingFormatVms;
    const char c = first[0];
    if (IsDigit(c)) return kListingFormatDos;
    if (c == '-' || (c >= 'a' && c <= 'z')) return RefineUnixFormat(line);
    if ((c >= 'A' && c <= 'Z') || c == '$' || c == '.') return kListingFormatVms;
    return kListingFormatUnknown;
}

ListingFormat ListingParser::RefineUnixFormat(std::string_view line) const {
    std::string_view rest = line;
    const std::string_view c1 = ListingNextToken(rest, kBlanks);
    const std::string_view c2 = ListingNextToken(rest, kBlanks);
    if (c2.empty()) return kListingFormatUnknown;
    if (IsLetter(c2[0])) return kListingFormatUnixNoGroup;
    const std::string_view c3 = ListingNextToken(rest, kBlanks);
    if (c3.empty()) return kListingFormatUnknown;
    if (IsLetter(c3[0])) return kListingFormatUnix;
    const std::string_view c4 = ListingNextToken(rest, kBlanks);
    if (c4.empty()) return kListingFormatUnknown;
    if (IsLetter(c4[0])) return kListingFormatUnix;
    // Numeric owner and group: the server's system type decides, else the width of the first
    // two columns (long ones come from servers that print no group).
    const std::string_view system = iSettings.systemType.View();
    if (system.find("UNIX") != std::string_view::npos) return kListingFormatUnix;
    if (system.find("MACOS") != std::string_view::npos) return kListingFormatUnixNoGroup;
    const size_t span = static_cast<size_t>((c2.data() + c2.size()) - c1.data());
    return span > 16 ? kListingFormatUnixNoGroup : kListingFormatUnix;
}

bool ListingParser::ParseListingLine(std::string_view line, CFileInfoList& list) {
    // Every byte counts, a NUL too: a name is kept as listed, so that a command on it names the
    // listed file or is refused, never another file.
    if (iFormat == kListingFormatUnknown) {
        iFormat = iLineError == kListingLineNameOnly ? kListingFormatVms : DetectFormat(line);
    }
    // A pending VMS name lasts exactly one line.
    if (iFormat != kListingFormatVms) iPendingVmsName.SetNull();
    switch (iFormat) {
    case kListingFormatUnix:
        return ParseUnixListing(line, list);
    case kListingFormatDos:
        return ParseDosListing(line, list);
    case kListingFormatVms:
        return ParseVmsListing(line, list);
    case kListingFormatUnixNoGroup:
        return ParseGrouplessListing(line, list);
    default:
        return Refuse(kListingLineNotEntry);
    }
}

bool ListingParser::TakeLine(std::string_view line, CFileInfoList& list) {
    if (ParseListingLine(line, list)) return true;
    if (iLineError != kListingLineNotEntry && iLineError != kListingLineNameOnly) return false;
    iFormat = kListingFormatUnknown;
    if (iLineError != kListingLineNameOnly) iLineError = kListingLineOk;
    return true;
}

size_t ListingParser::ParseChunk(char* buffer, size_t length, CFileInfoList& list, bool& failed) {
    failed = false;
    if (!buffer) return 0;
    size_t start = 0;
    for (const char* lf; start < length && (lf = static_cast<const char*>(
                                                std::memchr(buffer + start, '\n', length - start)));) {
        const size_t end = static_cast<size_t>(lf - buffer);
        // A line ends at LF, with the CR before it; a CR anywhere else is part of the line (of a
        // name that holds one).
        const size_t stop = end > start && buffer[end - 1] == '\r' ? end - 1 : end;
        if (stop > start && !TakeLine(std::string_view(buffer + start, stop - start), list)) {
            failed = true;
            return 0;
        }
        start = end + 1;
    }
    const size_t kept = length - start;
    if (kept && start) std::memmove(buffer, buffer + start, kept);
    return kept;
}

// ---------------------------------------------------------------------------------------------
// Entries

void ListingParser::DecodeDisplayName(const XString& name, bool isLink, CString& out) const {
    const std::string_view bytes = name.View();
    bool plain = iAsciiDecodes;
    if (plain) {
        for (char c : bytes) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u >= 0x80 || u < 0x20 || u == 0x7F) {
                plain = false;
                break;
            }
        }
    }
    if (plain) {
        // Printable ASCII reads as itself: no converter, no lock.
        const size_t n = bytes.size() < kMaxDisplayUnits ? bytes.size() : kMaxDisplayUnits;
        QString text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(n));
        out.AssignCFString(iSettings.percentDecode ? ShowControlCharacters(PercentDecodeCFString(text))
                                                   : text);
    } else {
        DecodeNameForDisplay(bytes, out, iSettings.nameDecoder, iSettings.percentDecode);
    }
    // The link target is never part of a name that is shown.
    if (isLink) out.CutLinkArrow();
}

// mktime reads the zone file and takes a lock on every call. The local midnight of each day
// met is kept instead (per month, for the parser's life) and the time of day added, wherever
// the day has exactly 24 hours; other days go through mktime every time.
UTCDateTime ListingParser::DateToTime(const DateRecord& date) {
    const bool plain = date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31 &&
                       date.hour >= 0 && date.hour < 24 && date.minute >= 0 && date.minute < 60 &&
                       date.second >= 0 && date.second < 60;
    if (plain) {
        const uint32_t key = static_cast<uint32_t>(date.year) * 12u + static_cast<uint32_t>(date.month);
        // 512 consecutive months (over 42 years) never share a slot; made at the first date.
        if (iMonths.empty()) iMonths.resize(512);
        MonthSlot& slot = iMonths[key % iMonths.size()];
        if (!slot.filled || slot.year != date.year || slot.month != date.month) {
            slot.year = date.year;
            slot.month = date.month;
            slot.filled = true;
            slot.dayStart.fill(kDayUnknown);
        }
        const int64_t start = DayStart(slot, date.day);
        const int64_t next = DayStart(slot, date.day + 1);
        if (start != kDayInvalid && next != kDayInvalid && next - start == 86400) {
            const int64_t seconds = start + date.hour * 3600 + date.minute * 60 + date.second;
            if (seconds <= UTCDateTime::kMaxSeconds) return UTCDateTime::FromSeconds(seconds);
        }
    }
    UTCDateTime time;
    if (!DateRecordToUTCDateTime(time, date)) time = UTCDateTime();
    return time;
}

// A date listed with its zone ("+0200") names one moment, whatever the local zone.
UTCDateTime ListingParser::ZonedTime(const DateRecord& date, int zoneMinutes) {
    // Days since 1970 of the civil date (proleptic Gregorian).
    const int64_t y = int64_t(date.year) - (date.month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = era * 146097 + dayOfEra - 719468;
    const int64_t seconds =
        days * 86400 + date.hour * 3600 + date.minute * 60 + date.second - zoneMinutes * 60;
    if (seconds + UTCDateTime::kUnixEpochOffset < 0) return UTCDateTime();
    return UTCDateTime::FromUnix(seconds);
}

// Day 32 (and day 31 of a shorter month) is the next month's day, as mktime reads it.
int64_t ListingParser::DayStart(MonthSlot& slot, int32_t day) {
    int64_t& start = slot.dayStart[static_cast<size_t>(day)];
    if (start == kDayUnknown) {
        DateRecord midnight;
        midnight.year = slot.year;
        midnight.month = slot.month;
        midnight.day = day;
        UTCDateTime time;
        start = DateRecordToUTCDateTime(time, midnight) ? time.Seconds() : kDayInvalid;
    }
    return start;
}

bool ListingParser::AddEntry(CFileInfoList& list, std::string_view name, uint64_t size, uint32_t attributes,
                             const UTCDateTime& time, const std::string_view* user,
                             const std::string_view* group, std::string_view permissions) {
    FileInfoClass* entry = list.AddNew();
    entry->iName = XString::FromBytes(name.data(), name.size());
    entry->iSize = size;
    entry->iAttributes = attributes;
    entry->iTime = time;
    if (user) entry->iUser = XString::FromBytes(user->data(), user->size());
    if (group) entry->iGroup = XString::FromBytes(group->data(), group->size());
    entry->iPermissions = XString::FromBytes(permissions.data(), permissions.size());
    const bool isLink = (attributes & kFileLink) != 0;
    // A plain ASCII name is shown as it stands: its display name is made only when asked for.
    if (isLink || !iAsciiDecodes || iSettings.percentDecode ||
        !entry->iDisplayName.SetFromName(kMaxDisplayUnits))
        DecodeDisplayName(entry->iName, isLink, entry->iDisplayName);
    return Accept();
}

// ---------------------------------------------------------------------------------------------
// Unix "ls -l" lines, with or without a group column

// Where the columns of an "ls -l" line are: found by what they are, not by counting, so that
// owners with blanks, missing or extra columns and dates of any form still give the right name.
struct ListingParser::UnixShape {
    std::string_view permissions;
    size_t ownerEnd = 1;         // the columns from 1 up to here hold link count, owner and group
    std::string_view runInOwner; // an owner or group run into the size column ("staff1234")
    uint64_t size = 0;
    ListingDate date;
    std::string_view name;
};

bool ListingParser::FindUnixShape(ListingColumns& columns, bool grouped, UnixShape& shape) const {
    shape.permissions = columns[0];
    if (!ListingIsPermissions(shape.permissions)) return false;
    // The first date after the permissions, a link count or owner, and a size.
    for (size_t index = 2; index < ListingColumns::kMaxColumns; ++index) {
        const std::string_view sizeColumn = columns[index - 1];
        if (columns[index].empty()) break;
        // Only these can hold the size: a column of its own after at least one other (a number,
        // or "-1"), or an owner with the size run into it.
        const bool ownColumn = index >= 3 && (IsDigit(sizeColumn[0]) || sizeColumn == "-1");
        const bool runIn = !IsDigit(sizeColumn[0]) && IsDigit(sizeColumn.back());
        if (!ownColumn && !runIn) continue;
        const ListingDate date = ListingReadDate(columns, index, iClock);
        if (!date.columns) continue;
        const std::string_view name = columns.RestAfter(index + date.columns - 1);
        if (name.empty()) continue;
        uint64_t size = 0;
        if (ownColumn && ListingReadSize(sizeColumn, size)) {
            shape = UnixShape{shape.permissions, index - 1, {}, size, date, name};
            return true;
        }
        // An owner or group and the size without a blank between them.
        size_t digits = sizeColumn.size();
        while (digits > 0 && IsDigit(sizeColumn[digits - 1]))
            --digits;
        while (digits < sizeColumn.size() - 1 && sizeColumn[digits] == '0')
            ++digits; // sizes have no leading zero: such a digit belongs to the name before
        if (runIn && digits > 0 && digits < sizeColumn.size() &&
            ListingReadSize(sizeColumn.substr(digits), size)) {
            shape = UnixShape{shape.permissions, index - 1, sizeColumn.substr(0, digits), size, date, name};
            return true;
        }
    }
    // The last resort: a date that is surely one, with no size column before it (the size is
    // not known).
    for (size_t index = 3; index < ListingColumns::kMaxColumns; ++index) {
        if (columns[index].empty()) break;
        const ListingDate date = ListingReadDate(columns, index, iClock);
        if (!date.columns || date.weak) continue;
        const std::string_view name = columns.RestAfter(index + date.columns - 1);
        if (name.empty()) continue;
        shape = UnixShape{shape.permissions, index, {}, 0, date, name};
        return true;
    }
    // No date at all: the size where the columns put it (after the link count, owner and group),
    // the name after it, the date unknown.
    const std::string_view links = columns[1];
    const size_t sizeIndex = (grouped ? 3 : 2) + (!links.empty() && ListingIsAllDigits(links) ? 1 : 0);
    const std::string_view sizeColumn = columns[sizeIndex];
    uint64_t size = 0;
    if (sizeColumn.empty() || !IsDigit(sizeColumn[0]) || !ListingReadSize(sizeColumn, size)) return false;
    const std::string_view name = columns.RestAfter(sizeIndex);
    if (name.empty()) return false;
    shape = UnixShape{shape.permissions, sizeIndex, {}, size, ListingDate(), name};
    return true;
}

bool ListingParser::ParseUnixShape(std::string_view line, bool grouped, CFileInfoList& list) {
    ListingColumns columns(line);
    UnixShape shape;
    if (!FindUnixShape(columns, grouped, shape)) return Refuse(kListingLineNotEntry);

    uint32_t attributes = 0;
    switch (shape.permissions[0]) {
    case 'd':
        attributes = kFileFolder;
        break;
    case 's':
        if (grouped) return Accept(); // sockets are not listed
        break;
    case 'l':
        if (!iSettings.showLinks) return Accept();
        attributes = kFileLink;
        break;
    default:
        break;
    }

    // Link count, owner and group: the columns before the size, and an owner run into it.
    const size_t columnsBefore = shape.ownerEnd - 1;
    size_t count = columnsBefore + (shape.runInOwner.empty() ? 0 : 1);
    auto owner = [&](size_t k) { return k < columnsBefore ? columns[1 + k] : shape.runInOwner; };

    std::string_view user;
    std::string_view group;
    bool haveUser = false;
    bool haveGroup = false;
    if (grouped) {
        size_t first = 0;
        if (count > 0 && ListingIsAllDigits(owner(0))) first = 1; // the link count
        // A security context after the group is passed over.
        while (count > first + 1 && owner(count - 1).find(':') != std::string_view::npos)
            --count;
        if (count > first) {
            haveUser = haveGroup = true;
            if (count - first == 1) {
                user = owner(first);
                group = std::string_view("");
            } else {
                user = ListingColumns::Span(owner(first), owner(count - 2));
                group = owner(count - 1);
            }
        }
    } else if (count > 0 && !IsLetter(owner(0)[0]) && ListingNumber(owner(0)) > 0) {
        // Servers without a group column: the user of a linked entry is two blanks.
        user = std::string_view("  ");
        haveUser = true;
    }

    DateRecord date = shape.date.date;
    std::string_view name = shape.name;
    if (IsDotName(name)) {
        if (name == ".." && shape.date.known) iFolderDate = date;
        return Accept();
    }
    uint64_t size = shape.size;
    if (attributes & kFileFolder) size = 0;
    if (name[0] == '.') {
        if (!iSettings.showHidden) return Accept();
        if (grouped) attributes |= kFileHidden;
    }
    // A date that could not be read is none at all, never a guess.
    UTCDateTime time;
    if (shape.date.known) {
        CorrectListedYear(date, iClock);
        time = shape.date.zoned ? ZonedTime(date, shape.date.zoneMinutes) : DateToTime(date);
    }
    return AddEntry(list, name, size, attributes, time, haveUser ? &user : nullptr,
                    haveGroup ? &group : nullptr, shape.permissions);
}

bool ListingParser::ParseUnixListing(std::string_view line, CFileInfoList& list) {
    return ParseUnixShape(line, true, list);
}

bool ListingParser::ParseGrouplessListing(std::string_view line, CFileInfoList& list) {
    return ParseUnixShape(line, false, list);
}

// ---------------------------------------------------------------------------------------------
// DOS and Windows: "01-02-23  12:15PM  <DIR>  web"

bool ListingParser::ParseDosListing(std::string_view line, CFileInfoList& list) {
    ListingColumns columns(line);
    DateRecord date;
    bool known = false;
    if (!ReadDosDate(columns[0], date, known)) return Refuse(kListingLineNotEntry);
    size_t next = 1;
    if (!ReadDosTime(columns, next, date)) return Refuse(kListingLineNotEntry);

    const std::string_view sizeColumn = columns[next];
    uint32_t attributes = 0;
    uint64_t size = 0;
    if (sizeColumn == "<DIR>")
        attributes = kFileFolder;
    else if (!ListingReadSize(sizeColumn, size))
        return Refuse(kListingLineNotEntry);
    std::string_view name = columns.RestAfter(next);
    while (!name.empty() && (name[0] == ' ' || name[0] == '\t'))
        name.remove_prefix(1);
    if (name.empty()) return Refuse(kListingLineNotEntry);

    if (IsDotName(name)) {
        if (name == ".." && known) iFolderDate = date;
        return Accept();
    }
    const std::string_view noPermissions("");
    return AddEntry(list, name, size, attributes, known ? DateToTime(date) : UTCDateTime(), nullptr, nullptr,
                    noPermissions);
}

// "MM-DD-YY" as Windows servers print it, "MM-DD-YYYY", "YYYY-MM-DD", or with "." between the
// day first; two-digit years 00 to 70 are 2000 to 2070. False when the column is no date at
// all; `known` false when it has the shape but not the values of one.
bool ListingParser::ReadDosDate(std::string_view column, DateRecord& date, bool& known) {
    char separator = 0;
    for (char c : column)
        if (c == '-' || c == '/' || c == '.') {
            separator = c;
            break;
        }
    std::string_view rest = column;
    std::string_view parts[3];
    for (std::string_view& part : parts) {
        const size_t end = rest.find(separator);
        part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (part.empty() || part.size() > 4 || !ListingIsAllDigits(part)) return false;
    }
    if (!rest.empty() || !separator) return false;
    const int32_t a = ListingSmallNumber(parts[0]);
    const int32_t b = ListingSmallNumber(parts[1]);
    const int32_t c = ListingSmallNumber(parts[2]);
    if (parts[0].size() == 4) {
        if (parts[1].size() > 2 || parts[2].size() > 2) return false;
        date.year = a;
        date.month = b;
        date.day = c;
    } else {
        if (parts[0].size() > 2 || parts[1].size() > 2 || parts[2].size() == 1 || parts[2].size() == 3)
            return false;
        date.month = separator == '.' ? b : a;
        date.day = separator == '.' ? a : b;
        date.year = parts[2].size() == 4 ? c : c > 70 ? 1900 + c : 2000 + c;
    }
    known = date.year > 1900 && date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31;
    return true;
}

// "12:15PM", "12:15 PM", "14:30", "14:30:05": an hour of 1 to 11 with PM is afternoon, 12 with
// AM is midnight. `next` moves past the time's columns.
bool ListingParser::ReadDosTime(ListingColumns& columns, size_t& next, DateRecord& date) {
    std::string_view time = columns[next];
    std::string_view half;
    if (time.size() > 2) {
        const std::string_view mark = time.substr(time.size() - 2);
        if (mark == "AM" || mark == "PM" || mark == "am" || mark == "pm") {
            half = mark;
            time.remove_suffix(2);
        }
    }
    const size_t colon = time.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
    const std::string_view hour = time.substr(0, colon);
    std::string_view minute = time.substr(colon + 1);
    std::string_view second;
    if (const size_t more = minute.find(':'); more != std::string_view::npos) {
        second = minute.substr(more + 1);
        minute = minute.substr(0, more);
        if (second.size() != 2 || !ListingIsAllDigits(second)) return false;
    }
    if (minute.size() != 2 || !ListingIsAllDigits(hour) || !ListingIsAllDigits(minute)) return false;
    ++next;
    if (half.empty()) {
        const std::string_view mark = columns[next];
        if (mark == "AM" || mark == "PM" || mark == "am" || mark == "pm") {
            half = mark;
            ++next;
        }
    }
    date.hour = ListingSmallNumber(hour);
    date.minute = ListingSmallNumber(minute);
    date.second = second.empty() ? 0 : ListingSmallNumber(second);
    if (date.hour > 23 || date.minute > 59 || date.second > 59) return false;
    if (!half.empty()) {
        if (date.hour < 1 || date.hour > 12) return false;
        const bool afternoon = half[0] == 'P' || half[0] == 'p';
        if (afternoon && date.hour < 12) date.hour += 12;
        if (!afternoon && date.hour == 12) date.hour = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// VMS: "NAME.EXT;1  9/12  23-JAN-2023 10:15:32  [GROUP,OWNER]  (RWED,RWED,RE,)"

bool ListingParser::ParseVmsListing(std::string_view line, CFileInfoList& list) {
    std::string_view rest = line;
    // The name held from the line before, or the first column of this one. Columns are split
    // on views of the line alone, so parsers of several clients need no lock between them.
    XString pending = std::move(iPendingVmsName);
    iPendingVmsName.SetNull();
    std::string_view name;
    if (!pending.IsNull()) {
        name = pending.View();
    } else {
        name = ListingNextToken(rest, " \t\r\n");
        // A folder heading ("DISK$USER:[JOE]") is no entry; a name after its folder
        // ("[JOE.SUB]FILE.TXT;1", as some servers list) is the entry's name.
        if (const size_t bracket = name.find('['); bracket != std::string_view::npos) {
            const size_t close = name.rfind(']');
            if (close == std::string_view::npos || close < bracket ||
                name.find(';', close) == std::string_view::npos)
                return Refuse(kListingLineNotEntry);
            name.remove_prefix(close + 1);
        }
        if (name.empty()) return Refuse(kListingLineNotEntry);
        std::string_view probe = rest;
        if (ListingNextToken(probe, " \t\r\n").empty()) {
            // Only a name with its version stands alone: other systems' headings do too.
            if (name.find(';') == std::string_view::npos) return Refuse(kListingLineNotEntry);
            iPendingVmsName = XString::FromBytes(name.data(), name.size());
            return Refuse(kListingLineNameOnly);
        }
    }

    // Some servers put the owner before the size.
    std::string_view probe = rest;
    std::string_view owner = ListingNextToken(probe, kBlanks);
    if (owner.starts_with('['))
        rest = probe;
    else
        owner = {};
    char ended = 0;
    const std::string_view blocks = ListingNextToken(rest, " \t/", &ended);
    if (blocks.empty() || !IsDigit(blocks[0])) return Refuse(kListingLineNotEntry);
    if (ended == '/') ListingNextToken(rest, " \t/"); // blocks allocated
    const std::string_view day = ListingNextToken(rest, " \t-");
    const std::string_view month = ListingNextToken(rest, " \t-");
    const std::string_view year = ListingNextToken(rest, kBlanks);
    // The listings of other systems have other dates ("2003/05/21", "02/23/00"): not VMS lines.
    if (day.empty() || day.size() > 2 || !ListingIsAllDigits(day) || !ListingIsMonthName(month) ||
        year.size() != 4 || !ListingIsAllDigits(year))
        return Refuse(kListingLineNotEntry);
    DateRecord date;
    date.day = ListingSmallNumber(day);
    date.month = ListingMonthIndex(month);
    date.year = ListingSmallNumber(year);
    bool known = date.day >= 1 && date.day <= 31 && date.year > 1900;
    // The time ("10:15", "10:15:32", "10:15:32.50") may be left out.
    probe = rest;
    const std::string_view time = ListingNextToken(probe, kBlanks);
    if (!time.empty() && IsDigit(time[0]) && time.find(':') != std::string_view::npos) {
        rest = probe;
        known = known && ListingReadTime(time, date);
    }
    if (owner.empty()) owner = ListingNextToken(rest, kBlanks);
    const std::string_view protection = ListingNextToken(rest, " \t\n");

    uint32_t attributes = 0;
    // Blocks of 512 bytes, or bytes with a unit ("14.50KB", "512B").
    uint64_t size = 0;
    if (ListingIsAllDigits(blocks)) {
        const uint64_t blockCount = SizeOf(ListingNumber(blocks));
        size = blockCount > UINT64_MAX / 512 ? UINT64_MAX : blockCount * 512;
    } else if (!ListingReadSize(blocks, size)) {
        return Refuse(kListingLineNotEntry);
    }
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.substr(dot + 1).starts_with("DIR;")) {
        attributes = kFileFolder;
        size = 0;
    }
    const std::array<char, 11> text = VmsProtectionText(protection);
    const std::string_view permissions(text.data(), 10);
    return AddEntry(list, name, size, attributes, known ? DateToTime(date) : UTCDateTime(),
                    owner.empty() ? nullptr : &owner, nullptr, permissions);
}
