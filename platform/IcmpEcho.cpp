/*
 * Pings one host as a chain of steps, each of which either hands on to the next or ends the ping.
 * Start takes a literal address directly or looks the name up on a detached thread; either way
 * Resolved receives the raw address bytes through the event loop, Send opens the socket and
 * transmits, and ReadReply waits for the notifier. Finish posts a result, while a bare Stop ends
 * the ping silently. Stop is the one teardown for timer, lookup and socket, and it runs before
 * every new start. The worker thread shares nothing with the object but a locked Lookup.
 */
#include "platform/IcmpEcho.h"

#include <QPointer>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// One switch for all pings in the process, read in Start for names and again in Resolved for
// addresses.
std::atomic<bool> gLoopbackOnly{false};

constexpr uint8_t kEchoRequest4 = 8, kEchoReply4 = 0, kEchoRequest6 = 128, kEchoReply6 = 129;

// Used both for the trial in Available and for the real ping, so both meet the same refusal.
// Non-blocking, so a recv with nothing to read returns instead of stalling the event loop.
int OpenSocket(int family) {
    return ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    family == AF_INET6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
}

// The leading dot matters: "a.localhost" passes, "mylocalhost" does not.
bool IsLoopbackName(const QString& host) {
    const QString h = host.toLower();
    return h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost"));
}

} // namespace

// A name resolution running on its own thread; the ping it belongs to may be gone when it ends.
struct IcmpEcho::Lookup {
    std::mutex lock;
    QPointer<IcmpEcho> owner;
};

IcmpEcho::IcmpEcho(const QString& host, QObject* parent) : QObject(parent), iHost(host) {
    iLimit.setSingleShot(true);
    // Running out of time is a plain Stop, so no result is emitted.
    connect(&iLimit, &QTimer::timeout, this, [this] { Stop(); });
}

IcmpEcho::~IcmpEcho() {
    Stop();
}

void IcmpEcho::SetLoopbackOnly(bool only) {
    gLoopbackOnly = only;
}

// Tries IPv4 only; a refusal limited to IPv6 shows up later, in Send.
bool IcmpEcho::Available() {
    const int fd = OpenSocket(AF_INET);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void IcmpEcho::Start(std::chrono::milliseconds limit) {
    Stop();
    if (iHost.isEmpty() || !Available()) return;
    iRunning = true;
    // The limit starts before the lookup, so a slow resolver uses up the same time as the echo.
    iLimit.start(limit);
    QByteArray text = iHost.toLatin1();
    // Strips URL-style brackets, which inet_pton does not accept: "[::1]" becomes "::1".
    if (text.startsWith('[') && text.endsWith(']')) text = text.mid(1, text.size() - 2);
    unsigned char buffer[16];
    const bool v4 = ::inet_pton(AF_INET, text.constData(), buffer) == 1;
    const bool v6 = !v4 && ::inet_pton(AF_INET6, text.constData(), buffer) == 1;
    if (v4 || v6) {
        const QByteArray raw(reinterpret_cast<const char*>(buffer), v6 ? 16 : 4);
        QPointer<IcmpEcho> self(this);
        // Told on a later turn of the loop, as a resolved name would be.
        QMetaObject::invokeMethod(
            this,
            [self, v6, raw] {
                if (self) self->Resolved(v6 ? AF_INET6 : AF_INET, raw, true);
            },
            Qt::QueuedConnection);
        return;
    }
    // Checked before getaddrinfo, so a foreign name causes no DNS query. Literal addresses have
    // already left above and are checked in Resolved.
    if (gLoopbackOnly && !IsLoopbackName(iHost)) {
        Stop();
        return;
    }
    iLookup = std::make_shared<Lookup>();
    iLookup->owner = this;
    // getaddrinfo cannot be cancelled, so the thread is left to run out by itself. It holds copies
    // of the name and of the shared Lookup, never the raw object pointer.
    std::thread([lookup = iLookup, name = iHost.toUtf8()] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* list = nullptr;
        int family = 0;
        QByteArray raw;
        if (::getaddrinfo(name.constData(), nullptr, &hints, &list) == 0 && list) {
            // The first IPv4 address wins; the first IPv6 one is kept only as a fallback. With the
            // list v6 A, v6 B, v4 C, A is stored, B is skipped because family is already set, and
            // C replaces A.
            for (addrinfo* a = list; a; a = a->ai_next) {
                if (a->ai_family == AF_INET) {
                    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
                    raw = QByteArray(reinterpret_cast<const char*>(&in->sin_addr), 4);
                    family = AF_INET;
                    break;
                }
                if (a->ai_family == AF_INET6 && family == 0) {
                    const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
                    raw = QByteArray(reinterpret_cast<const char*>(&in->sin6_addr), 16);
                    family = AF_INET6;
                }
            }
            ::freeaddrinfo(list);
        }
        // Stop, and so the destructor, takes this lock before clearing owner, so the object cannot
        // vanish between the test and the posting of the call.
        std::lock_guard<std::mutex> hold(lookup->lock);
        if (!lookup->owner) return;
        QMetaObject::invokeMethod(
            lookup->owner.data(),
            [lookup, family, raw] {
                // Tested again on the main thread, since a Stop after the posting clears owner. A
                // family still 0 means no usable address and is passed on as a failure.
                if (lookup->owner) lookup->owner->Resolved(family, raw, family != 0);
            },
            Qt::QueuedConnection);
    }).detach();
}

void IcmpEcho::Stop() {
    if (iLookup) {
        std::lock_guard<std::mutex> hold(iLookup->lock);
        // Cuts off a lookup still under way: its result is dropped, even if a new Start follows.
        iLookup->owner = nullptr;
    }
    iLookup.reset();
    iLimit.stop();
    CloseSocket();
    iRunning = false;
}

void IcmpEcho::CloseSocket() {
    // The notifier goes before the descriptor is closed, so it never watches a number the system
    // may already have given to another file.
    delete iNotifier;
    iNotifier = nullptr;
    if (iFd >= 0) ::close(iFd);
    iFd = -1;
}

void IcmpEcho::Resolved(int family, const QByteArray& address, bool ok) {
    // A Stop may have come while this call was queued.
    if (!iRunning) return;
    iLookup.reset();
    if (!ok) {
        Finish(Result::Failed);
        return;
    }
    if (gLoopbackOnly) {
        const bool loopback = family == AF_INET ? uint8_t(address[0]) == 127
                                                : address == QByteArray(15, '\0') + QByteArray(1, '\1');
        if (!loopback) {
            Stop();
            return;
        }
    }
    Send(family, address);
}

void IcmpEcho::Send(int family, const QByteArray& address) {
    iFamily = family;
    iFd = OpenSocket(family);
    if (iFd < 0) {
        // Refused for this family (or the system has none): nothing to tell.
        Stop();
        return;
    }
    // Type, code, checksum, identifier and sequence; the system fills the checksum and the
    // identifier of a datagram ping.
    unsigned char packet[8] = {family == AF_INET6 ? kEchoRequest6 : kEchoRequest4, 0, 0, 0, 0, 0, 0, 1};
    ssize_t sent = -1;
    if (family == AF_INET6) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        std::memcpy(&to.sin6_addr, address.constData(), 16);
        sent = ::sendto(iFd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr, address.constData(), 4);
        sent = ::sendto(iFd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    if (sent < 0) {
        const int error = errno;
        // A send the system forbids is treated like a refused socket and ends silently; other
        // errors count as an unreachable host.
        if (error == EACCES || error == EPERM) {
            Stop();
            return;
        }
        Finish(Result::Failed);
        return;
    }
    iNotifier = new QSocketNotifier(qintptr(iFd), QSocketNotifier::Read, this);
    connect(iNotifier, &QSocketNotifier::activated, this, [this] { ReadReply(); });
}

void IcmpEcho::ReadReply() {
    unsigned char reply[256];
    const ssize_t got = ::recv(iFd, reply, sizeof reply, 0);
    if (got < 0) {
        // Nothing to read yet; the notifier stays and will fire again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        Finish(Result::Failed); // the host or network is unreachable
        return;
    }
    // The datagram socket delivers the ICMP message without an IP header, so the first byte is its
    // type. Other messages are ignored and the wait goes on until the limit.
    if (got >= 1 && reply[0] == (iFamily == AF_INET6 ? kEchoReply6 : kEchoReply4)) Finish(Result::Answered);
}

void IcmpEcho::Finish(Result result) {
    // Everything is torn down before the result is posted, so a slot on Finished sees IsRunning as
    // false and may call Start again.
    Stop();
    QPointer<IcmpEcho> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, result] {
            if (self) Q_EMIT self->Finished(result);
        },
        Qt::QueuedConnection);
}
