// Turns the lines of a remote listing into file entries: detects the line format (Unix "ls -l",
// Unix without a group column, DOS/Windows, VMS), takes the columns apart, fixes the year of
// dates given without one and appends one FileInfoClass per accepted line to a list.
//
// A protocol client owns one parser and keeps it for the connection: the listing format, the
// line error, the pending VMS name and the folder date are the client's listing state. The
// parser reads no preference itself; the client hands over the resolved switches, its
// remote-name converter and the server's system type, and the moment the listing started.
//
// The columns of an "ls -l" line are found by what they are (permissions, a size, a date in any
// of the forms servers print) rather than by counting, so that the name and size come out right
// whatever the owner and date columns look like; a date that cannot be read leaves the entry
// without one. Lines of other systems' listings are refused (line error 12).
//
// Any line is safe to parse: the parser reads only within the given view, and a name with
// control bytes (NUL and CR included), bytes that are not valid in the site's encoding, "/" or
// ".." is kept exactly as listed. Its display name shows control characters visibly; commands
// refuse names they cannot carry, and the local side makes such names safe where they meet the
// file system.
#pragma once

#include "engine/listing/ListingColumns.h"
#include "engine/records/CFileInfoList.h"
#include "engine/text/CTextConverter.h"
#include "engine/text/DateTime.h"
#include "engine/text/XString.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The line format a client has detected; 0 lets the next line decide.
enum ListingFormat : int {
    kListingFormatUnknown = 0,
    kListingFormatUnix = 1,
    kListingFormatDos = 2,
    kListingFormatVms = 3,
    kListingFormatUnixNoGroup = 4,
};

// What happened to the last line; the values are the engine's error codes for it.
enum ListingLineError : int {
    kListingLineOk = 0,
    kListingLineNotStored = 1, // the entry could not be added to the list
    kListingLineNotEntry = 12, // not an entry: skipped
    kListingLineNameOnly = 28, // VMS: the name stood alone, its details follow on the next line
};

class ListingParser {
public:
    struct Settings {
        bool showHidden = false; // names beginning with '.' are listed
        bool showLinks = false;  // symbolic links are listed
        // The site's remote-name decoder for display names; null uses ISO Latin-1.
        const CTextConverter* nameDecoder = nullptr;
        bool percentDecode = false; // display names are %XX-decoded as well
        XString systemType;         // the server's "SYST" reply text
    };

    // Starts with the clock at the current engine time.
    ListingParser();
    explicit ListingParser(const Settings& settings);

    void SetSettings(const Settings& settings);
    const Settings& GetSettings() const { return iSettings; }

    // A listing switch: -1 follows the preference, 1 is on, any other value is off.
    static bool SwitchIsOn(int listingSwitch, bool preference) {
        return listingSwitch == -1 ? preference : listingSwitch == 1;
    }

    // The moment that dates without a year and the year correction are read against.
    void SetNow(int64_t unixSeconds);
    const ListingClock& GetClock() const { return iClock; }

    // Ready for a new listing: the given format, the clock at `unixSeconds`, no line error, no
    // pending VMS name and no folder date.
    void StartListing(ListingFormat format, int64_t unixSeconds);

    ListingFormat GetFormat() const { return iFormat; }
    void SetFormat(ListingFormat format) { iFormat = format; }
    int GetLineError() const { return iLineError; }
    void SetLineError(int error) { iLineError = error; }

    // The date of the listing's ".." line, as listed; its year is -1 when none was seen.
    const DateRecord& FolderDate() const { return iFolderDate; }
    bool HasFolderDate() const { return iFolderDate.year != -1; }
    void ResetFolderDate();

    // Detects the format when it is not known and parses the line with the format's parser.
    // True when the line was accepted (an entry added, or the line passed over on purpose);
    // otherwise the line error says why.
    bool ParseListingLine(std::string_view line, CFileInfoList& list);

    // One line of a listing being read: an unparsable line (line error 12 or 28) is skipped and
    // the next line detected afresh. False only when an entry could not be stored (line
    // error 1), which ends the listing.
    bool TakeLine(std::string_view line, CFileInfoList& list);

    // Every complete line of `buffer` (a line ends at LF, or CR LF; a CR elsewhere belongs to the
    // line; empty lines are skipped) through TakeLine. The incomplete last line is moved to the start of the
    // buffer and its length returned, to be completed by the next chunk read behind it (a buffer without any
    // line end comes back whole: its line is longer than the buffer). `failed` is set when a line ended the
    // listing.
    size_t ParseChunk(char* buffer, size_t length, CFileInfoList& list, bool& failed);

    // The format that the first column of a line suggests (0 when none), refined for Unix.
    ListingFormat DetectFormat(std::string_view line) const;
    ListingFormat RefineUnixFormat(std::string_view line) const;

    // The parsers of each format: same answer and line error as ParseListingLine.
    bool ParseUnixListing(std::string_view line, CFileInfoList& list);
    bool ParseGrouplessListing(std::string_view line, CFileInfoList& list);
    bool ParseDosListing(std::string_view line, CFileInfoList& list);
    bool ParseVmsListing(std::string_view line, CFileInfoList& list);

private:
    // The local midnights of the days of one month, as far as they were needed.
    struct MonthSlot {
        int32_t year = 0;
        int32_t month = 0;
        bool filled = false;
        std::array<int64_t, 33> dayStart{}; // by day 1 to 32
    };
    static constexpr int64_t kDayUnknown = INT64_MIN;
    static constexpr int64_t kDayInvalid = INT64_MIN + 1;

    struct UnixShape;

    bool Accept();
    bool Refuse(int error);
    // Appends an entry built from the fields (a time of 0 is no date); line error 0, or 1 when
    // it cannot be added.
    bool AddEntry(CFileInfoList& list, std::string_view name, uint64_t size, uint32_t attributes,
                  const UTCDateTime& time, const std::string_view* user, const std::string_view* group,
                  std::string_view permissions);
    // The permissions, owner columns, size, date and name of an "ls -l" line (with or without a
    // group column); false when the line has no such shape.
    bool FindUnixShape(ListingColumns& columns, bool grouped, UnixShape& shape) const;
    bool ParseUnixShape(std::string_view line, bool grouped, CFileInfoList& list);
    static bool ReadDosDate(std::string_view column, DateRecord& date, bool& known);
    static bool ReadDosTime(ListingColumns& columns, size_t& next, DateRecord& date);
    void DecodeDisplayName(const XString& name, bool isLink, CString& out) const;
    UTCDateTime DateToTime(const DateRecord& date);
    static UTCDateTime ZonedTime(const DateRecord& date, int zoneMinutes);
    int64_t DayStart(MonthSlot& slot, int32_t day);
    void ProbeDecoder();

    Settings iSettings;
    ListingClock iClock;
    ListingFormat iFormat = kListingFormatUnknown;
    int iLineError = kListingLineOk;
    DateRecord iFolderDate;
    XString iPendingVmsName;
    bool iAsciiDecodes = false; // the decoder reads ASCII names as they stand
    std::vector<MonthSlot> iMonths;
};
