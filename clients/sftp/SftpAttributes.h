// The attributes of a file as SFTP version 3 carries them: each field counts only when its flag
// is set.
#pragma once

#include <cstdint>

struct SftpAttributes {
    static constexpr std::uint32_t kSize = 0x1;
    static constexpr std::uint32_t kOwner = 0x2;
    static constexpr std::uint32_t kPermissions = 0x4;
    static constexpr std::uint32_t kTimes = 0x8;
    static constexpr std::uint32_t kExtended = 0x80000000u;

    std::uint32_t flags = 0;
    std::uint64_t size = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t permissions = 0;
    std::uint32_t atime = 0;
    std::uint32_t mtime = 0;

    bool Has(std::uint32_t flag) const { return (flags & flag) != 0; }
    // The permissions name a folder; false when the server told no permissions.
    bool IsFolder() const { return Has(kPermissions) && (permissions & 0xF000) == 0x4000; }
};
