#include "engine/listing/ListingParser.h"

#include "engine/core/EngineClock.h"
#include "engine/core/EngineGlobals.h"
#include "engine/records/FileInfoClass.h"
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

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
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
    // The line reads as C text would: a NUL byte ends it.
    const size_t nul = line.find('\0');
    if (nul != std::string_view::npos) line = line.substr(0, nul);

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
    for (size_t i = 0; i < length; ++i) {
        const char c = buffer[i];
        if (c != '\n' && c != '\r') continue;
        if (i > start && !TakeLine(std::string_view(buffer + start, i - start), list)) {
            failed = true;
            return 0;
        }
        start = i + 1;
    }
    const size_t kept = length - start;
    if (kept && start) std::memmove(buffer, buffer + start, kept);
    return kept;
}

// ---------------------------------------------------------------------------------------------
// Entries

void ListingParser::DecodeDisplayName(const XString& name, bool isLink, CString& out) const {
    bool ascii = iAsciiDecodes;
    if (ascii) {
        for (char c : name.View())
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
    }
    if (ascii) {
        const size_t n = name.Length() < kMaxDisplayUnits ? name.Length() : kMaxDisplayUnits;
        QString text = QString::fromLatin1(name.CStr(), static_cast<qsizetype>(n));
        out.AssignCFString(iSettings.percentDecode ? PercentDecodeCFString(text) : text);
    } else {
        DecodeTextToCString(name.CStr(), out, iSettings.nameDecoder, iSettings.percentDecode);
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
                             const DateRecord& date, const std::string_view* user,
                             const std::string_view* group, std::string_view permissions) {
    FileInfoClass* entry = list.AddNew();
    entry->iName = XString::FromBytes(name.data(), name.size());
    entry->iSize = size;
    entry->iAttributes = attributes;
    entry->iTime = DateToTime(date);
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
// Unix

bool ListingParser::ParseUnixListing(std::string_view line, CFileInfoList& list) {
    std::string_view rest = line;
    auto next = [&rest] { return ListingNextToken(rest, kBlanks); };

    const std::string_view permissions = next();
    if (permissions.empty()) return Refuse(kListingLineNotEntry);
    uint32_t attributes = 0;
    switch (permissions[0]) {
    case 'd':
        attributes = kFileFolder;
        break;
    case 's':
        return Accept(); // sockets are not listed
    case 'l':
        if (!iSettings.showLinks) return Accept();
        attributes = kFileLink;
        break;
    default:
        break;
    }

    next(); // link count
    const std::string_view user = next();
    const std::string_view column4 = next();
    if (column4.empty()) return Refuse(kListingLineNotEntry);

    // Size and group: column 4 is the group unless it is a number (no group column); a text
    // column between group and size (a security context) is passed over.
    std::string_view sizeColumn = column4;
    int64_t sizeValue = ListingNumber(column4);
    const bool column4Digits = ListingIsAllDigits(column4);
    std::string_view atHand = column4Digits ? column4 : next();
    if (atHand.empty()) return Refuse(kListingLineNotEntry);
    if (!ListingIsMonthName(atHand)) {
        sizeColumn = atHand;
        sizeValue = ListingNumber(atHand);
        if (!column4Digits && !ListingIsAllDigits(atHand)) {
            sizeColumn = next();
            sizeValue = ListingNumber(sizeColumn);
        }
        atHand = next();
        if (atHand.empty()) return Refuse(kListingLineNotEntry);
    }
    std::string_view group;
    std::string_view monthColumn;
    int64_t size = 0;
    int64_t sizeBefore = 0; // the size taken before the size column; 0 when the month followed it
    if (ListingIsMonthName(atHand)) {
        size = sizeValue;
        group = column4Digits ? std::string_view("") : column4;
        monthColumn = atHand;
    } else {
        sizeBefore = sizeValue;
        size = ListingNumber(atHand);
        sizeColumn = atHand;
        group = column4;
        monthColumn = next();
    }
    const std::string_view dayColumn = next();
    std::string_view timeColumn = next();
    if (timeColumn.empty()) return Refuse(kListingLineNotEntry);

    DateRecord date;
    date.month = ListingMonthIndex(monthColumn);
    std::string_view name = rest;
    if (name.empty()) {
        // No name after the time: the line has one column fewer than read.
        date.day = ListingSmallNumber(sizeColumn);
        name = timeColumn;
        timeColumn = dayColumn;
        size = sizeBefore;
    } else {
        date.day = ListingSmallNumber(dayColumn);
    }
    ParseListingTime(timeColumn, date, iClock);

    if (IsDotName(name)) {
        if (name == "..") iFolderDate = date;
        return Accept();
    }
    if (attributes & kFileFolder) size = 0;
    if (name[0] == '.') {
        if (!iSettings.showHidden) return Accept();
        attributes |= kFileHidden;
    }
    for (int indent = ListingNameIndent(timeColumn); indent > 0 && !name.empty() && IsSpace(name[0]);
         --indent)
        name.remove_prefix(1);
    if (IsDotName(name)) {
        if (name == "..") iFolderDate = date;
        return Accept();
    }
    if (name.empty()) return Refuse(kListingLineNotEntry);

    CorrectListedYear(date, iClock);
    return AddEntry(list, name, SizeOf(size), attributes, date, &user, &group, permissions);
}

bool ListingParser::ParseGrouplessListing(std::string_view line, CFileInfoList& list) {
    std::string_view rest = line;
    auto next = [&rest] { return ListingNextToken(rest, kBlanks); };

    const std::string_view permissions = next();
    if (permissions.empty()) return Refuse(kListingLineNotEntry);
    uint32_t attributes = 0;
    if (permissions[0] == 'l') {
        if (!iSettings.showLinks) return Accept();
        attributes = kFileLink;
    } else if (permissions[0] == 'd') {
        attributes = kFileFolder;
    }

    const std::string_view second = next();
    if (second.empty()) return Refuse(kListingLineNotEntry);
    bool linked = false;
    if (!IsLetter(second[0])) {
        linked = ListingNumber(second) > 0;
        if (next().empty()) return Refuse(kListingLineNotEntry); // the owner
    }
    const std::string_view sizeColumn = next();
    const std::string_view monthColumn = next();
    const std::string_view dayColumn = next();
    const std::string_view timeColumn = next();
    const std::string_view name = rest;
    if (timeColumn.empty() || name.empty()) return Refuse(kListingLineNotEntry);

    DateRecord date;
    date.month = ListingMonthIndex(monthColumn);
    date.day = ListingSmallNumber(dayColumn);
    ParseListingTime(timeColumn, date, iClock);
    if (IsDotName(name)) {
        if (name == "..") iFolderDate = date;
        return Accept();
    }
    uint64_t size = SizeOf(ListingNumber(sizeColumn));
    if (attributes & kFileFolder) size = 0;
    if (name[0] == '.' && !iSettings.showHidden) return Accept();

    CorrectListedYear(date, iClock);
    const std::string_view twoBlanks("  ");
    return AddEntry(list, name, size, attributes, date, linked ? &twoBlanks : nullptr, nullptr, permissions);
}

// ---------------------------------------------------------------------------------------------
// DOS and Windows: "01-02-23  12:15PM  <DIR>  web"

bool ListingParser::ParseDosListing(std::string_view line, CFileInfoList& list) {
    std::string_view rest = line;
    const std::string_view monthColumn = ListingNextToken(rest, "-");
    const std::string_view dayColumn = ListingNextToken(rest, "-");
    const std::string_view yearColumn = ListingNextToken(rest, kBlanks);
    const std::string_view hourColumn = ListingNextToken(rest, ":");
    const std::string_view minuteColumn = ListingNextToken(rest, kBlanks);
    const std::string_view sizeColumn = ListingNextToken(rest, kBlanks);
    if (sizeColumn.empty()) return Refuse(kListingLineNotEntry);
    std::string_view name = rest;
    while (!name.empty() && IsSpace(name[0]))
        name.remove_prefix(1);
    if (name.empty()) return Refuse(kListingLineNotEntry);

    DateRecord date;
    date.month = ListingSmallNumber(monthColumn);
    date.day = ListingSmallNumber(dayColumn);
    date.year = ListingSmallNumber(yearColumn);
    if (date.year <= 70) date.year += 100; // two-digit years 00 to 70 are 2000 to 2070
    date.hour = ListingSmallNumber(hourColumn);
    date.minute = ListingSmallNumber(minuteColumn.substr(0, 2));
    if (minuteColumn.size() > 2 && minuteColumn.substr(2) == "PM" && date.hour >= 1 && date.hour <= 11)
        date.hour += 12;
    date.second = 0;

    uint32_t attributes = 0;
    uint64_t size = 0;
    if (sizeColumn == "<DIR>")
        attributes = kFileFolder;
    else
        size = SizeOf(ListingNumber(sizeColumn));

    if (IsDotName(name)) {
        if (name == "..") iFolderDate = date;
        return Accept();
    }
    const std::string_view noPermissions("");
    return AddEntry(list, name, size, attributes, date, nullptr, nullptr, noPermissions);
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
        if (name.empty() || name.find('[') != std::string_view::npos) return Refuse(kListingLineNotEntry);
        std::string_view probe = rest;
        if (ListingNextToken(probe, " \t\r\n").empty()) {
            iPendingVmsName = XString::FromBytes(name.data(), name.size());
            return Refuse(kListingLineNameOnly);
        }
    }

    char ended = 0;
    const std::string_view blocks = ListingNextToken(rest, " \t/", &ended);
    if (blocks.empty() || !IsDigit(blocks[0])) return Refuse(kListingLineNotEntry);
    if (ended == '/') ListingNextToken(rest, " \t/"); // blocks allocated
    const std::string_view day = ListingNextToken(rest, " \t-");
    const std::string_view month = ListingNextToken(rest, " \t-");
    const std::string_view year = ListingNextToken(rest, kBlanks);
    const std::string_view hour = ListingNextToken(rest, " \t:");
    const std::string_view minute = ListingNextToken(rest, " \t:");
    if (minute.empty()) return Refuse(kListingLineNotEntry);
    DateRecord date;
    date.day = ListingSmallNumber(day);
    date.month = ListingMonthIndex(month);
    date.year = ListingSmallNumber(year);
    date.hour = ListingSmallNumber(hour);
    date.minute = ListingSmallNumber(minute);
    if (!rest.empty() && IsDigit(rest[0])) date.second = ListingSmallNumber(ListingNextToken(rest, kBlanks));
    const std::string_view owner = ListingNextToken(rest, kBlanks);
    const std::string_view protection = ListingNextToken(rest, " \t\n");

    uint32_t attributes = 0;
    uint64_t blockCount = SizeOf(ListingNumber(blocks));
    uint64_t size = blockCount > UINT64_MAX / 512 ? UINT64_MAX : blockCount * 512;
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.substr(dot + 1).starts_with("DIR;")) {
        attributes = kFileFolder;
        size = 0;
    }
    const std::array<char, 11> text = VmsProtectionText(protection);
    const std::string_view permissions(text.data(), 10);
    return AddEntry(list, name, size, attributes, date, owner.empty() ? nullptr : &owner, nullptr,
                    permissions);
}
