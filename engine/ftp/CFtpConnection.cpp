/*
 * Opens and closes the control connection to an FTP server, writes transcript lines and turns the
 * last failure into a message. Connecting splits the address text, resolves the host, connects
 * without blocking under stop and time limits, and replaces the old control connection only once
 * the new one stands. Each failing step leaves its reason in iLastError, with iConnectFailure or
 * iReply holding the detail that GetErrorMessage later puts into words. Closing sends QUIT while
 * the TLS session and socket still exist, then resets the state that belonged to the reply stream.
 */
#include "engine/ftp/CFtpConnection.h"

#include "engine/core/AppBridge.h"
#include "engine/core/EngineClock.h"
#include "engine/core/EngineHelpers.h"
#include "engine/ftp/FtpSocket.h"
#include "engine/ftp/FtpTls.h"
#include "engine/text/ServerUrl.h"
#include "engine/text/TextEncoding.h"
#include "engine/text/TextTokenizer.h"
#include "platform/Localization.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

// Read once per lookup; while it is null, ResolveAddress calls getaddrinfo.
std::atomic<CFtpConnection::NameResolver> CFtpConnection::sNameResolver{nullptr};

namespace {

constexpr int kQuitSendTimeoutMs = 3000;
// A goodbye that waits for no reply (the owner ending the connection now, often on the main
// thread) gives a stalled server only a moment to take QUIT and the TLS close.
constexpr int kQuitNowSendTimeoutMs = 100;
// With the style byte in front, a full piece is 1,023 bytes.
constexpr size_t kLogPiece = 1022;
constexpr size_t kLogFormatSize = 1024;

// Guards gNextSerial, so that connections built on different threads get different serials.
std::mutex gSerialLock;
uint32_t gNextSerial = 0;

uint32_t NextSerial() {
    std::lock_guard lock(gSerialLock);
    return gNextSerial++;
}

bool HasLetter(const char* text) {
    for (; *text; ++text)
        if ((*text >= 'a' && *text <= 'z') || (*text >= 'A' && *text <= 'Z')) return true;
    return false;
}

} // namespace

using namespace ftpsocket;

CFtpConnection::CFtpConnection() : CPortComm(kPortCommServer), iSerial(NextSerial()) {
    iAbort.Set(false);
    iConnected.Set(false);
}

// After an earlier Quit the control socket is -1, so this one sends nothing and waits for no
// reply; otherwise destruction can take as long as the goodbye does.
CFtpConnection::~CFtpConnection() {
    iUploadBuffer.reset();
    Quit(true);
}

bool CFtpConnection::RetryConnect(bool) {
    return false;
}

// --- Connecting ---------------------------------------------------------------------------

bool CFtpConnection::ConnectSocket(const char* address, int* dataSlot, uint16_t port, int socket,
                                   int* addressIndex, bool sftp) {
    // ConnectSocket owns the socket passed in: it is closed here and on every later failure, so
    // the caller must not close it again.
    if (dataSlot) {
        if (socket >= 0) close(socket);
        return ConnectDataSocket(dataSlot, port);
    }

    XString text(address ? address : "");
    text.Trim();
    iHost = text;
    iConnected.Set(false);
    // Clears a user stop left from before this call. One that arrives during the lookup or the
    // connect is seen by CheckStops or by the last check before the connection is taken over.
    iAbort.Set(false);
    iEndedByClient = false;
    iIdleLimitEnded = 0;
    iConnectFailure = 0;

    XString host, user, password, path, portText;
    bool isSftp = sftp;
    if (DecomposeServerUrl(text.CStr(), &host, &isSftp, &user, &password, &path, &portText)) {
        iHost = host;
    } else {
        // Never keep a password of the text in the host, which messages show.
        const long at = iHost.FindLastChar('@');
        // The last '@' counts, since a password may hold one itself: "me:a@b@host" leaves "host".
        if (at >= 0) iHost = iHost.MidToEnd(at + 1);
    }
    if (iUser.IsEmpty()) iUser = user;
    if (iPassword.IsEmpty()) iPassword = password;
    iInitialPath = path;
    iPortText = portText;

    long textPort = 0;
    // At most five digits, so the value stays at or below 99999 and strtol cannot overflow; signs
    // and blanks are refused as well.
    if (!portText.IsEmpty() && portText.Length() <= 5 &&
        std::all_of(portText.View().begin(), portText.View().end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        textPort = std::strtol(portText.CStr(), nullptr, 10);
    // "2121" is used as it stands; "0", "65535" or "99999" falls through to the caller's port, and
    // when that is 0 to 22 or 21.
    const uint16_t usePort = textPort >= 1 && textPort <= 65534 ? static_cast<uint16_t>(textPort)
                             : port != 0                        ? port
                             : isSftp                           ? 22
                                                                : 21;

    // The peer stays in locals until the connection stands, so a failed attempt leaves
    // iPeerAddress, where data connections go, unchanged.
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    iConnectPort = usePort;
    // The lookup moves *addressIndex on before the connect is tried, so calling again after a
    // refused connect tries the next address of the name.
    if (!ResolveAddress(peer, peerLength, iHost.CStr(), usePort, addressIndex)) {
        if (socket >= 0) close(socket);
        iLastError = FtpSrvErr;
        iConnectFailure = kConnectNameNotFound;
        return false;
    }
    // A socket's address family is fixed when it is made: an IPv4 socket cannot connect to an IPv6
    // peer.
    if (socket >= 0 && SocketFamily(socket) != peer.ss_family) {
        close(socket);
        socket = -1;
    }
    if (socket < 0) socket = ::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        iLastError = FtpSockErr;
        return false;
    }
    // SIGPIPE is kept away by MSG_NOSIGNAL on every send.
    if (!sftp) SetSocketTimeouts(socket, kSocketTimeoutMs);

    AddressText(peer, iAddressText, sizeof iAddressText);
    LogFormat(kStyleConnecting, "%s %s (%s:%d)\r", "Connecting", iHost.CStr(), iAddressText, usePort);

    if (const int failed = ConnectWithTimeout(socket, reinterpret_cast<const sockaddr*>(&peer), peerLength)) {
        // errno must be read before close, which may change it. The stops (-2, -3) leave
        // iConnectFailure at 0, so they are not reported as a failed connect.
        if (failed == -1) iConnectFailure = errno ? errno : ECONNREFUSED;
        close(socket);
        return false;
    }

    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    std::memset(iLocalAddress, 0, sizeof iLocalAddress);
    // The address of the interface that reaches the server, kept in network order.
    const bool named = getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
    if (named && local.ss_family == AF_INET) {
        std::memcpy(iLocalAddress, &reinterpret_cast<const sockaddr_in&>(local).sin_addr, 4);
    } else {
        // Reached when the connection runs over IPv6, or when getsockname failed: neither yields
        // an IPv4 address, so the machine's own is asked for.
        uint32_t own = 0;
        if (AppHelpGetMyIPAddress(&own)) {
            std::memcpy(iLocalAddress, &own, 4);
        } else if (peer.ss_family == AF_INET) {
            close(socket);
            iLastError = FtpSockErr;
            return false;
        }
        // Over IPv6 the control connection works without it; only PORT needs it.
    }

    if (iAbort.Get()) {
        iLastError = FtpDiscErr;
        close(socket);
        return false;
    }
    // Must run before iControlSocket is assigned, or it would close the new socket. It also drops
    // carried-over bytes and owed replies, which belong to the old stream.
    CloseControl();
    iPeerAddress = peer;
    iPeerAddressLength = peerLength;
    iControlLocal = named ? local : sockaddr_storage{};
    iVerifyHost = iHost;
    iControlSocket = socket;
    iConnected.Set(true);
    return true;
}

bool CFtpConnection::ResolveAddress(sockaddr_storage& address, socklen_t& length, const char* host,
                                    uint16_t port, int* addressIndex) {
    address = {};
    length = 0;
    if (!host || !*host) return false;
    std::string name = host;
    // Takes the brackets off an IPv6 literal: "[::1]" becomes "::1", the form inet_pton accepts.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);

    if (!HasLetter(name.c_str())) {
        if (addressIndex) *addressIndex = 0;
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        // inet_aton also takes short forms: "127.1" gives 127.0.0.1.
        if (inet_aton(name.c_str(), &v4.sin_addr) != 0) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            length = sizeof(sockaddr_in);
            return true;
        }
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        if (inet_pton(AF_INET6, name.c_str(), &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            length = sizeof(sockaddr_in6);
            return true;
        }
        address = {};
        return false;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const NameResolver resolve = sNameResolver.load();
    // No service is passed, so the results carry no port; SetPort fills it in below.
    if ((resolve ? resolve : &getaddrinfo)(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    // IPv4 first, as servers are reached over it; IPv6 addresses follow.
    std::vector<const addrinfo*> list;
    for (int family : {AF_INET, AF_INET6})
        for (const addrinfo* entry = found; entry; entry = entry->ai_next)
            if (entry->ai_family == family && entry->ai_addrlen <= sizeof address) list.push_back(entry);

    size_t index = 0;
    if (addressIndex) {
        // An index past the end, possible when a later lookup returns fewer addresses, fails once
        // and starts the walk over. An empty list fails here too.
        if (*addressIndex < 0 || static_cast<size_t>(*addressIndex) >= list.size()) {
            *addressIndex = 0;
            freeaddrinfo(found);
            return false;
        }
        // With three addresses, successive calls hand out 0, 1 and 2 and leave 1, 2 and 0 behind,
        // so a 0 after success means the last address was given.
        index = static_cast<size_t>(*addressIndex);
        *addressIndex = index + 1 < list.size() ? static_cast<int>(index + 1) : 0;
    }
    const bool ok = index < list.size();
    if (ok) {
        // Copied out before freeaddrinfo, which frees the memory the list points into.
        std::memcpy(&address, list[index]->ai_addr, list[index]->ai_addrlen);
        length = list[index]->ai_addrlen;
        SetPort(address, port);
    }
    freeaddrinfo(found);
    return ok;
}

void CFtpConnection::SetNameResolver(NameResolver resolver) {
    sNameResolver.store(resolver);
}

// Assumes FtpConnErr from the start; a stop replaces it and success clears it. On -1 errno holds
// the reason, which ConnectSocket stores. The socket gets its blocking mode back on every return
// after the change and is never closed here.
int CFtpConnection::ConnectWithTimeout(int socket, const sockaddr* address, socklen_t length) {
    iLastError = FtpConnErr;
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0) return -1;
    const bool wasBlocking = (flags & O_NONBLOCK) == 0;
    if (wasBlocking) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    auto restore = [&] {
        if (wasBlocking) fcntl(socket, F_SETFL, flags);
    };

    if (connect(socket, address, length) != 0) {
        // Both codes mean that the connect goes on in the background; after EINTR it must be
        // waited for, not started again.
        if (errno != EINPROGRESS && errno != EINTR) {
            restore();
            return -1;
        }
        const double start = Now();
        for (;;) {
            pollfd entry{socket, POLLIN | POLLOUT, 0};
            // Short slices let a stop end the wait early; an interrupted poll simply goes on to
            // the stop and time checks.
            const int ready = poll(&entry, 1, kSliceMs);
            if (ready < 0 && errno != EINTR) {
                restore();
                return -1;
            }
            if (ready > 0) break;
            if (const int stop = CheckStops()) {
                restore();
                return stop;
            }
            // Not the system's two minutes of retries: a host that drops the opening is told
            // as timed out after our own limit.
            if (Now() - start >= kConnectSeconds) {
                restore();
                errno = ETIMEDOUT;
                return -1;
            }
        }
    }
    int pending = 0;
    socklen_t size = sizeof pending;
    // poll reports a failed connect as ready too, so only SO_ERROR tells whether the connection
    // was made.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
    restore();
    // A stop wins even over a finished connect. errno is set only after this check, so that
    // nothing called in between can change it.
    if (const int stop = CheckStops()) return stop;
    if (pending != 0) {
        errno = pending;
        return -1;
    }
    iLastError = FtpNoErr;
    return 0;
}

// --- Closing, transcript, messages -----------------------------------------------------------

bool CFtpConnection::Quit(bool readReply) {
    if (iControlSocket >= 0 && iConnected.Get()) {
        // Set before anything is written, as both QUIT and the TLS close in CloseControl could
        // otherwise be held up by a stalled server.
        SetSocketTimeouts(iControlSocket, readReply ? kQuitSendTimeoutMs : kQuitNowSendTimeoutMs, false);
        if (IsSocketAlive(iControlSocket) > 0) {
            static const char kQuit[] = "QUIT\r\n";
            // After a failed handshake there is no way to say it: the server waits for TLS.
            bool sent = false;
            if (iTlsOn && iControlTls)
                sent = iControlTlsReady && SendCore(iControlSocket, kQuit, sizeof kQuit - 1, 0, false) > 0;
            else
                sent = send(iControlSocket, kQuit, sizeof kQuit - 1, MSG_NOSIGNAL) > 0;
            if (sent) Log("QUIT\r", kStyleCommand);
            if (sent && readReply) {
                // Gives up after 3 idle slices of 0.8 s, about 2.4 s of silence.
                ReadReply(3);
                // Servers may hang up instead of answering QUIT, so a failed read counts as a
                // closed connection.
                if (iLastError == FtpRecvErr) iLastError = FtpClosedErr;
            }
        }
        Log("Disconnected\r", kStyleNotice);
    }
    CloseControl();
    CloseDataConnection();
    iConnected.Set(false);
    iAddressText[0] = '\0';
    return true;
}

void CFtpConnection::CloseControl() {
    if (iControlTls) {
        // Sends the TLS close notice without waiting for the server's. It needs a finished
        // handshake and an open socket, hence its place before SSL_free and close.
        if (iControlTlsReady) SSL_shutdown(iControlTls);
        SSL_free(iControlTls);
        // OpenSSL queues errors per thread; leftovers could be taken for a failure of another
        // connection on this thread.
        FtpTls::ClearErrors();
        iControlTls = nullptr;
    }
    iControlTlsReady = false;
    if (iControlSocket >= 0) close(iControlSocket);
    iControlSocket = -1;
    iCarryLength = 0;
    // Nothing more comes on a closed connection, owed or not.
    iRepliesOwed = 0;
    iPassiveAhead = false;
    iLineCut = false;
}

void CFtpConnection::Log(const char* text, TranscriptStyle style, size_t length) {
    if (iTraceLevel.load() == 0 || !text) return;
    if (length == 0) length = std::strlen(text);
    char prefix[16];
    // Serial 10 gives "[0A] "; the largest serial takes 11 characters and still fits.
    const int prefixLength = std::snprintf(prefix, sizeof prefix, "[%02X] ", iSerial);

    char piece[1 + kLogPiece];
    piece[0] = static_cast<char>(style);
    size_t fill = 0;
    // Fills pieces across the prefix and the text. With a 5-byte prefix, 2,000 bytes of text go
    // out as pieces of 1,022 and 983 bytes, each behind the style byte. A piece that fills exactly
    // is sent at once, so no empty one follows.
    auto put = [&](const char* bytes, size_t count) {
        while (count > 0) {
            const size_t take = std::min(count, kLogPiece - fill);
            std::memcpy(piece + 1 + fill, bytes, take);
            fill += take;
            bytes += take;
            count -= take;
            if (fill == kLogPiece) {
                CPortComm::SendData(kMsgTranscript, piece, 1 + fill);
                fill = 0;
            }
        }
    };
    put(prefix, static_cast<size_t>(std::max(prefixLength, 0)));
    put(text, length);
    if (fill > 0) CPortComm::SendData(kMsgTranscript, piece, 1 + fill);
}

void CFtpConnection::LogFormat(TranscriptStyle style, const char* format, ...) {
    if (iTraceLevel.load() == 0 || !format) return;
    char text[kLogFormatSize];
    va_list arguments;
    va_start(arguments, format);
    // Text over 1,023 characters is cut here, unlike text given to Log directly, which is split.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Log(text, style);
}

void CFtpConnection::GetErrorMessage(CString& out) const {
    if (iLastError == FtpReplyErr) {
        // A server's reply is in the site's character set, so it is decoded with the site's
        // converter.
        DecodeTextToCString(iReply.GetText(), out, iSiteToUnicode.get(), iPercentDecode);
        return;
    }
    if (iLastError == FtpClosedErr && iIdleLimitEnded > 0) {
        // Our own limit ended it, not the server.
        out.SetLocalized(QStringLiteral(MLOC("FtpIdleLimitEnded")));
        out.FormatWith2(QString::fromUtf8(iHost.CStr()), QString::number(iIdleLimitEnded));
        return;
    }
    // A name no server has fails before the connection (FtpSrvErr), with the same words.
    if ((iLastError == FtpConnErr && iConnectFailure != 0) ||
        (iLastError == FtpSrvErr && iConnectFailure == kConnectNameNotFound)) {
        out.SetLocalized(QStringLiteral(MLOC("FtpConnWhy")));
        out.FormatWith3(QString::fromUtf8(iHost.CStr()), QString::number(iConnectPort),
                        ConnectFailureText(iConnectFailure));
        return;
    }
    out.SetLocalized(QString::fromLatin1(FtpErrorKey(iLastError)));
    // Only texts with a placeholder take the host.
    if (out.Value().contains(QLatin1Char('%'))) out.FormatWithText(iHost.CStr());
}

QString CFtpConnection::ConnectFailureText(int failure) {
    switch (failure) {
    case kConnectNameNotFound:
        return Localization::Text(QStringLiteral(MLOC("ConnNameNotFound")));
    case ECONNREFUSED:
        return Localization::Text(QStringLiteral(MLOC("ConnRefused")));
    case ETIMEDOUT:
        return Localization::Text(QStringLiteral(MLOC("ConnTimedOut")));
    case ENETUNREACH:
    case EHOSTUNREACH:
        return Localization::Text(QStringLiteral(MLOC("ConnUnreachable")));
    default:
        return QString::fromLocal8Bit(std::strerror(failure));
    }
}

// Puts a local reason where a server's reply would be, so that GetErrorMessage shows it under
// FtpReplyErr. The caller sets iLastError itself.
void CFtpConnection::SetLocalizedReply(const char* key, const char* detail) {
    CString text;
    text.SetLocalized(QString::fromUtf8(key));
    if (detail) text.FormatWithText(detail);
    iReply.Clear();
    iReply.SetText(text.ToXString().CStr());
}
