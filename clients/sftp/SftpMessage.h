// One SFTP request as it goes on the channel: the length, the type, the request id and the
// fields, in network byte order. The length is filled in when the bytes are taken.
#pragma once

#include "clients/sftp/SftpAttributes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class SftpMessage {
public:
    SftpMessage(std::uint8_t type, std::uint32_t id);
    // The INIT message, which carries the version where others carry an id.
    static SftpMessage Init(std::uint32_t version);

    SftpMessage& Uint32(std::uint32_t value);
    SftpMessage& Uint64(std::uint64_t value);
    SftpMessage& String(std::string_view text);
    // The flags and the fields they name; extended attributes are never sent.
    SftpMessage& Attributes(const SftpAttributes& attributes);

    std::uint8_t Type() const { return static_cast<std::uint8_t>(iBytes[4]); }
    std::uint32_t Id() const { return iId; }
    // The whole message, its length in front.
    const std::string& Bytes();

    // Writes the fixed part of a WRITE request (length, type, id, handle, offset and the data's
    // length) into `out`, which must hold WriteHeaderLength(handle) bytes; the data follows it.
    static std::size_t WriteHeaderLength(std::string_view handle);
    static void WriteHeader(char* out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                            std::uint32_t dataLength);

    static void PutUint32(char* out, std::uint32_t value);

private:
    SftpMessage() = default;
    std::string iBytes;
    std::uint32_t iId = 0;
};
