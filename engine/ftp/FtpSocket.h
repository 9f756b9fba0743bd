// Socket helpers that the parts of the FTP connection share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

namespace ftpsocket {

// Every blocking socket call waits at most this long before the caller checks for a stop.
constexpr int kSocketTimeoutMs = 800;
constexpr int kSliceMs = 1000;

// Seconds of the engine's monotonic clock, which every idle limit and pause is measured on.
double Now();
void SetSocketTimeouts(int socket, int milliseconds, bool receive = true);
// True when a whole slice passed without the socket becoming ready.
bool WaitForSocket(int socket, bool forWrite);
bool IsRetryableErrno(int error);
void SetPort(sockaddr_storage& address, uint16_t port);
void AddressText(const sockaddr_storage& address, char* text, size_t size);
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b);
int SocketFamily(int socket);

} // namespace ftpsocket
