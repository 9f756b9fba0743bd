// Reads the fields of one SFTP reply within its bounds: a field that would run past the end
// fails the reader, and every later read fails too, so a short or hostile reply is never read
// beyond what arrived.
#pragma once

#include "clients/sftp/SftpAttributes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

class SftpReader {
public:
    SftpReader(const char* data, std::size_t length) : iData(data), iLeft(length) {}

    bool Uint8(std::uint8_t* value);
    bool Uint32(std::uint32_t* value);
    bool Uint64(std::uint64_t* value);
    // A string's bytes, in place.
    bool String(std::string_view* text);
    // The flags and the fields they name; extended pairs are read past.
    bool Attributes(SftpAttributes* attributes);

    bool Failed() const { return iFailed; }
    std::size_t Left() const { return iLeft; }

private:
    bool Take(std::size_t count, const char** at);

    const char* iData;
    std::size_t iLeft;
    bool iFailed = false;
};
