/*
 * Wraps the POSIX socket calls for time-outs, readiness and addresses. A blocking socket spends
 * its wait inside the call itself, under the limit from SetSocketTimeouts, while a non-blocking
 * one spends it in the poll of WaitForSocket, so both modes can share one retry loop. The address
 * helpers choose the IPv4 or IPv6 layout by the stored family. No state is kept between calls.
 */
#include "engine/ftp/FtpSocket.h"

#include "engine/core/EngineClock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

namespace ftpsocket {

namespace {

// A failed fcntl counts as blocking, so WaitForSocket then returns without polling.
bool IsNonBlocking(int socket) {
    const int flags = fcntl(socket, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

} // namespace

double Now() {
    return EngineClock::Monotonic();
}

void SetSocketTimeouts(int socket, int milliseconds, bool receive) {
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A value of 0 would
    // mean no time-out at all.
    timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
    if (receive) setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

// A blocking socket has already waited its time-out when it says "again"; a non-blocking one
// waits here. True when a whole slice passed without the socket becoming ready (TLS records
// that carry no data, such as session tickets, end a wait early and do not count).
bool WaitForSocket(int socket, bool forWrite) {
    if (!IsNonBlocking(socket)) return true;
    pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    // Only 0 means the slice ran out; readiness and a poll cut short by a signal (-1) both give
    // false.
    return poll(&entry, 1, kSocketTimeoutMs) == 0;
}

bool IsRetryableErrno(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

void SetPort(sockaddr_storage& address, uint16_t port) {
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    else if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
}

void AddressText(const sockaddr_storage& address, char* text, size_t size) {
    // A family other than IPv4 or IPv6 leaves this empty text; the buffer needs at least one byte.
    text[0] = '\0';
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  static_cast<socklen_t>(size));
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  static_cast<socklen_t>(size));
}

// Ports are ignored. An IPv4 address and its IPv6-mapped form differ in family and so do not
// match.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

int SocketFamily(int socket) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return AF_UNSPEC;
    return local.ss_family;
}

} // namespace ftpsocket
