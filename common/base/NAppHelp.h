// Shared application utilities that need no window: permission texts, sizes, folders, types.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

class NAppHelp {
public:
    // The nine permission bits of a ten-character Unix permission text ("drwxr-xr-x" -> 0755).
    static uint16_t GetPermCode(const char* text);

    // The ten-character permission text of a mode (type letter, then rwx for owner, group, others).
    static std::string GetPermString(uint16_t mode);
};
