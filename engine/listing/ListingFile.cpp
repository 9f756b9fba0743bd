/*
 * Turns a file list into lines of backquoted fields and back, through a stdio stream the caller
 * opens and closes. Writing packs each date into one integer, builds the whole line in memory and
 * checks it before any byte goes out. Reading splits each line into five fields, appends an entry
 * and makes its display name anew, since that name is not stored. When either direction fails,
 * what was already written or appended stays, so the caller must heed the result.
 */
#include "engine/listing/ListingFile.h"

#include "engine/records/FileInfoClass.h"
#include "engine/text/DisplayName.h"

#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool Carriable(std::string_view text) {
    return text.find_first_of("`\r\n") == std::string_view::npos;
}

// Reads up to the first non-digit, so "12x" gives 12 and text without leading digits gives 0; a
// number past 64 bits is held at UINT64_MAX.
uint64_t UnsignedNumber(std::string_view text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// The next non-empty field between backquotes.
std::string_view NextField(std::string_view& rest) {
    size_t i = 0;
    // Skips a whole run of backquotes, so an empty field would vanish and shift the later ones one
    // place forward.
    while (i < rest.size() && rest[i] == '`')
        ++i;
    const size_t start = i;
    while (i < rest.size() && rest[i] != '`')
        ++i;
    const std::string_view field = rest.substr(start, i - start);
    rest.remove_prefix(i);
    return field;
}

} // namespace

uint64_t ListingFile::PackTime(const UTCDateTime& time) {
    // High 1, low 2 and fraction 3 pack to 0x0003000000020001.
    return uint64_t(time.highSeconds) | (uint64_t(time.lowSeconds) << 16) | (uint64_t(time.fraction) << 48);
}

UTCDateTime ListingFile::UnpackTime(uint64_t packed) {
    UTCDateTime time;
    time.highSeconds = static_cast<uint16_t>(packed & 0xFFFF);
    time.lowSeconds = static_cast<uint32_t>((packed >> 16) & 0xFFFFFFFF);
    time.fraction = static_cast<uint16_t>(packed >> 48);
    return time;
}

bool ListingFile::WriteListingFile(CFileInfoList& list, FILE* file) {
    if (!file) return false;
    std::string line;
    FileInfoClass* entry = nullptr;
    for (int index = 0; list.GetNext(entry, index);) {
        if (!entry || entry->iName.IsEqual("..")) continue;
        const std::string_view name = entry->iName.View();
        // An entry without a user still fills its field, so that no field is ever empty.
        const std::string_view user = entry->iUser.IsEmpty() ? std::string_view(" ") : entry->iUser.View();
        char numbers[80];
        std::snprintf(numbers, sizeof numbers, "`%" PRIu64 "`%" PRIu64 "`%u`\n", PackTime(entry->iTime),
                      entry->iSize, static_cast<unsigned>(entry->iAttributes));
        line.assign("`").append(name).append("`").append(user).append(numbers);
        // The NUL checks matter because the reader measures lines with strlen, which would cut the
        // line there.
        if (name.empty() || !Carriable(name) || !Carriable(user) || line.size() - 1 > kMaxLineBytes ||
            name.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos) {
            // A lone backquote yields no field, so ReadListingFile fails on this line.
            std::fputs("`\n", file);
            return false;
        }
        if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) return false;
    }
    // Flushing brings errors of still buffered bytes into the result.
    return std::fflush(file) == 0;
}

bool ListingFile::ReadListingFile(CFileInfoList& list, FILE* file, const CTextConverter* nameDecoder) {
    if (!file) return false;
    // Room for the longest line, its line feed and the NUL of fgets.
    std::vector<char> buffer(kMaxLineBytes + 2);
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), file)) {
        size_t length = std::strlen(buffer.data());
        const bool complete = length > 0 && buffer[length - 1] == '\n';
        // A last line without its line feed is accepted at the end of the file.
        if (!complete && !std::feof(file)) return false; // longer than any line we write
        if (complete) --length;
        std::string_view rest(buffer.data(), length);
        // Braced initializers run left to right, which keeps the fields in file order.
        const std::string_view fields[5] = {NextField(rest), NextField(rest), NextField(rest),
                                            NextField(rest), NextField(rest)};
        for (const std::string_view& field : fields)
            if (field.empty()) return false;

        FileInfoClass* entry = list.AddNew();
        entry->iName = XString::FromBytes(fields[0].data(), fields[0].size());
        entry->iUser = XString::FromBytes(fields[1].data(), fields[1].size());
        entry->iTime = UnpackTime(UnsignedNumber(fields[2]));
        entry->iSize = UnsignedNumber(fields[3]);
        entry->iAttributes = static_cast<uint32_t>(UnsignedNumber(fields[4]));
        DecodeNameForDisplay(entry->iName.View(), entry->iDisplayName, nameDecoder, false);
    }
    // fgets returns null both at the end and on an error; only the end counts as success.
    return std::feof(file) && !std::ferror(file);
}
