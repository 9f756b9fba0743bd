/*
 * Decodes reply fields from a borrowed buffer, moving forward one field at a time. The number
 * readers and String get their bytes through Take, which does the bounds check and keeps the
 * failure state, and Attributes is built from those readers. Fields must be read in the order they
 * were sent.
 */
#include "clients/sftp/SftpReader.h"

bool SftpReader::Take(std::size_t count, const char** at) {
    // Comparing the count with what is left, instead of advancing the pointer first, keeps a huge
    // length from running past the buffer. A failed take consumes nothing.
    if (iFailed || count > iLeft) {
        iFailed = true;
        return false;
    }
    *at = iData;
    iData += count;
    iLeft -= count;
    return true;
}

bool SftpReader::Uint8(std::uint8_t* value) {
    const char* at = nullptr;
    if (!Take(1, &at)) return false;
    *value = static_cast<std::uint8_t>(at[0]);
    return true;
}

bool SftpReader::Uint32(std::uint32_t* value) {
    const char* at = nullptr;
    if (!Take(4, &at)) return false;
    // Unsigned bytes keep values from 0x80 up from being sign-extended; 00 00 01 02 gives 258.
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    *value = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
             (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
    return true;
}

bool SftpReader::Uint64(std::uint64_t* value) {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (!Uint32(&high) || !Uint32(&low)) return false;
    *value = (std::uint64_t(high) << 32) | low;
    return true;
}

bool SftpReader::String(std::string_view* text) {
    std::uint32_t length = 0;
    const char* at = nullptr;
    // The resulting view points into the reply's buffer and is valid only as long as that buffer
    // is.
    if (!Uint32(&length) || !Take(length, &at)) return false;
    *text = std::string_view(at, length);
    return true;
}

bool SftpReader::Attributes(SftpAttributes* attributes) {
    *attributes = SftpAttributes{};
    std::uint32_t flags = 0;
    if (!Uint32(&flags)) return false;
    attributes->flags = flags;
    if ((flags & SftpAttributes::kSize) && !Uint64(&attributes->size)) return false;
    if ((flags & SftpAttributes::kOwner) && (!Uint32(&attributes->uid) || !Uint32(&attributes->gid)))
        return false;
    if ((flags & SftpAttributes::kPermissions) && !Uint32(&attributes->permissions)) return false;
    if ((flags & SftpAttributes::kTimes) && (!Uint32(&attributes->atime) || !Uint32(&attributes->mtime)))
        return false;
    if (flags & SftpAttributes::kExtended) {
        std::uint32_t count = 0;
        if (!Uint32(&count)) return false;
        // Each pair takes at least its two lengths: a count beyond what is left fails at once.
        if (count > iLeft / 8) {
            // No Take has failed here, so the flag is set by hand; with 20 bytes left, 20 / 8 = 2
            // and a count of 3 ends up here.
            iFailed = true;
            return false;
        }
        // Walking over the pairs leaves the reader at whatever follows the attributes.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string_view type;
            std::string_view data;
            if (!String(&type) || !String(&data)) return false;
        }
    }
    return true;
}
