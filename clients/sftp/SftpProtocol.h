// The numbers of SFTP version 3 as the client speaks it over the "sftp" subsystem channel:
// message types, open flags, attribute flags and status codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sftp {

constexpr std::uint32_t kVersion = 3;

// Requests.
constexpr std::uint8_t kInit = 1;
constexpr std::uint8_t kOpen = 3;
constexpr std::uint8_t kClose = 4;
constexpr std::uint8_t kRead = 5;
constexpr std::uint8_t kWrite = 6;
constexpr std::uint8_t kLstat = 7;
constexpr std::uint8_t kFstat = 8;
constexpr std::uint8_t kSetstat = 9;
constexpr std::uint8_t kFsetstat = 10;
constexpr std::uint8_t kOpendir = 11;
constexpr std::uint8_t kReaddir = 12;
constexpr std::uint8_t kRemove = 13;
constexpr std::uint8_t kMkdir = 14;
constexpr std::uint8_t kRmdir = 15;
constexpr std::uint8_t kRealpath = 16;
constexpr std::uint8_t kStat = 17;
constexpr std::uint8_t kRename = 18;
constexpr std::uint8_t kReadlink = 19;

// Replies.
constexpr std::uint8_t kVersionReply = 2;
constexpr std::uint8_t kStatus = 101;
constexpr std::uint8_t kHandle = 102;
constexpr std::uint8_t kData = 103;
constexpr std::uint8_t kName = 104;
constexpr std::uint8_t kAttrs = 105;

// Open flags.
constexpr std::uint32_t kOpenRead = 0x01;
constexpr std::uint32_t kOpenWrite = 0x02;
constexpr std::uint32_t kOpenAppend = 0x04;
constexpr std::uint32_t kOpenCreate = 0x08;
constexpr std::uint32_t kOpenTruncate = 0x10;
constexpr std::uint32_t kOpenExclusive = 0x20;

// Status codes.
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kEof = 1;
constexpr std::uint32_t kNoSuchFile = 2;
constexpr std::uint32_t kPermissionDenied = 3;
constexpr std::uint32_t kFailure = 4;
constexpr std::uint32_t kBadMessage = 5;
constexpr std::uint32_t kNoConnection = 6;
constexpr std::uint32_t kConnectionLost = 7;
constexpr std::uint32_t kOpUnsupported = 8;

// Bounds of what the client sends and takes. A read asks for no more than OpenSSH's server
// gives in one reply, and a write message stays under its message limit.
constexpr std::size_t kMaxReadLength = 261120;
constexpr std::size_t kMaxOutgoingMessage = 256 * 1024 - 1;
// A reply longer than this is no SFTP server's: the session is given up.
constexpr std::size_t kMaxIncomingMessage = 4 * 1024 * 1024;
// Handles are at most 256 bytes long.
constexpr std::size_t kMaxHandleLength = 256;

// The words of a status code, for the reply the user sees; null for a code without them.
const char* StatusText(std::uint32_t status);

} // namespace sftp
