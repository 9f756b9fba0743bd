/*
 * Builds outgoing requests by appending big-endian fields to one byte string that opens with four
 * placeholder bytes. The constructor and Init lay down the placeholder and the type, the field
 * methods return the message so that calls chain, and Bytes overwrites the placeholder at the end.
 * Fields must be appended in the order the request defines, since nothing here checks them.
 * WriteHeader is a second path: it lays out a write request directly in a caller's buffer.
 */
#include "clients/sftp/SftpMessage.h"

#include "clients/sftp/SftpProtocol.h"

#include <cstring>

void SftpMessage::PutUint32(char* out, std::uint32_t value) {
    out[0] = static_cast<char>(value >> 24);
    out[1] = static_cast<char>(value >> 16);
    out[2] = static_cast<char>(value >> 8);
    out[3] = static_cast<char>(value);
}

SftpMessage::SftpMessage(std::uint8_t type, std::uint32_t id) : iId(id) {
    iBytes.reserve(64);
    // Type() reads index 4, so exactly four bytes must stand before the type.
    iBytes.append(4, '\0');
    iBytes.push_back(static_cast<char>(type));
    Uint32(id);
}

SftpMessage SftpMessage::Init(std::uint32_t version) {
    SftpMessage message;
    message.iBytes.append(4, '\0');
    message.iBytes.push_back(static_cast<char>(sftp::kInit));
    message.Uint32(version);
    return message;
}

SftpMessage& SftpMessage::Uint32(std::uint32_t value) {
    char bytes[4];
    PutUint32(bytes, value);
    iBytes.append(bytes, 4);
    return *this;
}

SftpMessage& SftpMessage::Uint64(std::uint64_t value) {
    Uint32(static_cast<std::uint32_t>(value >> 32));
    return Uint32(static_cast<std::uint32_t>(value));
}

SftpMessage& SftpMessage::String(std::string_view text) {
    Uint32(static_cast<std::uint32_t>(text.size()));
    iBytes.append(text.data(), text.size());
    return *this;
}

SftpMessage& SftpMessage::Attributes(const SftpAttributes& attributes) {
    // A receiver that sees the extended flag expects a count and pairs, and none are written here,
    // so the flag has to go as well.
    const std::uint32_t flags = attributes.flags & ~SftpAttributes::kExtended;
    Uint32(flags);
    if (flags & SftpAttributes::kSize) Uint64(attributes.size);
    if (flags & SftpAttributes::kOwner) Uint32(attributes.uid).Uint32(attributes.gid);
    if (flags & SftpAttributes::kPermissions) Uint32(attributes.permissions);
    if (flags & SftpAttributes::kTimes) Uint32(attributes.atime).Uint32(attributes.mtime);
    return *this;
}

const std::string& SftpMessage::Bytes() {
    // The length leaves out its own four bytes: a message of only type and id is 9 bytes long and
    // says 5.
    PutUint32(iBytes.data(), static_cast<std::uint32_t>(iBytes.size() - 4));
    return iBytes;
}

std::size_t SftpMessage::WriteHeaderLength(std::string_view handle) {
    return 4 + 1 + 4 + 4 + handle.size() + 8 + 4;
}

void SftpMessage::WriteHeader(char* out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                              std::uint32_t dataLength) {
    const std::size_t header = WriteHeaderLength(handle);
    // The data counts although the caller supplies it: a 4-byte handle makes a header of 29, so
    // 100 data bytes give 29 - 4 + 100 = 125.
    PutUint32(out, static_cast<std::uint32_t>(header - 4 + dataLength));
    out[4] = static_cast<char>(sftp::kWrite);
    PutUint32(out + 5, id);
    PutUint32(out + 9, static_cast<std::uint32_t>(handle.size()));
    std::memcpy(out + 13, handle.data(), handle.size());
    char* rest = out + 13 + handle.size();
    PutUint32(rest, static_cast<std::uint32_t>(offset >> 32));
    PutUint32(rest + 4, static_cast<std::uint32_t>(offset));
    PutUint32(rest + 8, dataLength);
}
