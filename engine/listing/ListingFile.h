// The listing exchange file: a listing as text, one line per entry with name, user, time, size
// and attribute bits between backquotes ("`name`user`time`size`attributes`\n"). The clients
// whose listings do not arrive as listing lines keep them this way in the offline cache. It is
// written and read by this program only; the time field carries the entry's date bit for bit.
#pragma once

#include "engine/records/CFileInfoList.h"
#include "engine/text/CTextConverter.h"
#include "engine/text/DateTime.h"

#include <cstdint>
#include <cstdio>

class ListingFile {
public:
    // Longest line either side handles, line feed excluded.
    static constexpr size_t kMaxLineBytes = 65535;

    // One line per entry of the list, ".." left out. False when a write fails, or when an entry
    // cannot be carried (a backquote or line break in its name or user, or a line that would be
    // too long to read back): then a line that no reader accepts is written in its place, so
    // the file can never pass for the whole listing.
    static bool WriteListingFile(CFileInfoList& list, FILE* file);

    // Appends the file's entries to the list, their display names decoded from the names with
    // the site's decoder (null: ISO Latin-1). True when the file was read to its end; a line
    // without five fields, or too long, ends the read with false.
    static bool ReadListingFile(CFileInfoList& list, FILE* file, const CTextConverter* nameDecoder);

    // The time field: the date's 16-bit high seconds, 32-bit low seconds and 16-bit fraction in
    // this order, read as one little-endian 64-bit number.
    static uint64_t PackTime(const UTCDateTime& time);
    static UTCDateTime UnpackTime(uint64_t packed);
};
