/*
 * Runs one FTP control connection and the data connections that belong to it. Commands and data
 * share one path: SendCore and ReceiveCore loop over TryIo, which makes one TLS or plain attempt,
 * and CheckIoResult, which turns a stop into a result code. Data connections lean on the control
 * connection: they use the peer recorded by ConnectSocket and, under TLS, offer its session.
 * OpenDataConnection sets the order of passive or active mode, REST, command, accept and TLS. The
 * reason for a failure is left in iLastError, which callers read to choose the next step.
 */
#include "engine/CFtpConnection.h"

#include "engine/AppBridge.h"
#include "engine/EngineClock.h"
#include "engine/EngineHelpers.h"
#include "engine/FtpTls.h"
#include "engine/ServerUrl.h"
#include "engine/TextEncoding.h"
#include "engine/TextTokenizer.h"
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

namespace {

// The longest single wait of a blocking send or receive, and so the time a stop request may go
// unnoticed in the transfer loops.
constexpr int kSocketTimeoutMs = 800;
constexpr int kQuitSendTimeoutMs = 3000;
constexpr int kSliceMs = 1000;
// One transcript message holds a style byte and at most this much text; Log splits longer lines
// over several messages.
constexpr size_t kLogPiece = 1022;
constexpr size_t kLogFormatSize = 1024;
constexpr size_t kReplyLogSize = 16394;
constexpr std::int64_t kStopSliceMicroseconds = 500000;
// The handshake and the accept are waits for the server like the first line of a reply.
constexpr double kHandshakeIdleSeconds = 60;
// How long closing a TLS data connection waits for the server's end of it.
constexpr double kCloseWaitSeconds = 2;

std::mutex gSerialLock;
uint32_t gNextSerial = 0;

// One counter serves all connections, so the lock keeps two threads from taking the same number.
uint32_t NextSerial() {
    std::lock_guard lock(gSerialLock);
    return gNextSerial++;
}

double Now() {
    return EngineClock::Now();
}

void SetSocketTimeouts(int socket, int milliseconds, bool receive = true) {
    // 800 ms becomes 0 seconds and 800000 microseconds. With receive false the receive limit stays
    // as it was, which Quit uses to change the sending side alone.
    timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
    if (receive) setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

bool IsNonBlocking(int socket) {
    const int flags = fcntl(socket, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

// A blocking socket has already waited its time-out when it says "again"; a non-blocking one
// waits here. True when a whole slice passed without the socket becoming ready (TLS records
// that carry no data, such as session tickets, end a wait early and do not count).
bool WaitForSocket(int socket, bool forWrite) {
    if (!IsNonBlocking(socket)) return true;
    pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    return poll(&entry, 1, kSocketTimeoutMs) == 0;
}

// EINTR belongs here as well: a signal ended the call before a byte moved, so it can simply be
// made again.
bool IsRetryableErrno(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Tells a numeric address from a host name for ResolveAddress. An IPv6 address with hex letters
// counts as a name there, which works because getaddrinfo takes numeric addresses too.
bool HasLetter(const char* text) {
    for (; *text; ++text)
        if ((*text >= 'a' && *text <= 'z') || (*text >= 'A' && *text <= 'Z')) return true;
    return false;
}

bool HasLineBreakOrNul(std::string_view text) {
    // The length 3 is needed: a view made from the bare literal would end before the NUL, and NUL
    // would then not be searched for.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsPassCommand(std::string_view name) {
    if (name.size() < 4) return false;
    // Clearing bit 0x20 turns small letters into capitals, so "pass" matches. The test after the
    // loop also catches a whole line such as "PASS word" given as the name, but not a longer word
    // that starts with the same letters.
    for (size_t i = 0; i < 4; ++i)
        if ((name[i] & ~0x20) != "PASS"[i]) return false;
    return name.size() == 4 || name[4] == ' ';
}

void SetPort(sockaddr_storage& address, uint16_t port) {
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    else if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
}

void AddressText(const sockaddr_storage& address, char* text, size_t size) {
    // Other address families leave the text empty, so a caller can print it in any case.
    text[0] = '\0';
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  static_cast<socklen_t>(size));
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  static_cast<socklen_t>(size));
}

// Ports are left out of the comparison on purpose: the server opens a data connection from another
// port than that of its control connection.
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
    // AF_UNSPEC equals no resolved peer's family, so ConnectSocket replaces a socket that cannot
    // be asked.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return AF_UNSPEC;
    return local.ss_family;
}

// The trailing run of decimal digits of a token.
std::string TrailingDigits(const char* token) {
    // Reading from the end drops the words before the first number: the token "Passive Mode (12"
    // gives "12". A token that does not end in a digit gives an empty string.
    const size_t length = std::strlen(token);
    size_t start = length;
    while (start > 0 && token[start - 1] >= '0' && token[start - 1] <= '9')
        --start;
    return std::string(token + start, length - start);
}

// 0-255 from a token of digits (blanks around allowed); -1 when it is not one.
int ByteValue(const char* token) {
    while (*token == ' ' || *token == '\t')
        ++token;
    int value = 0;
    int digits = 0;
    for (; *token >= '0' && *token <= '9'; ++token, ++digits) {
        value = value * 10 + (*token - '0');
        // Leaving at the first value above 255 also keeps a long run of digits from overflowing
        // the int.
        if (value > 255) return -1;
    }
    while (*token == ' ' || *token == '\t')
        ++token;
    return digits > 0 && *token == '\0' ? value : -1;
}

// The address and port a PASV reply names: "h1,h2,h3,h4,p1,p2" after any text.
bool ParsePassiveReply(const char* text, std::string& address, uint16_t& port) {
    TextTokenizer tokens(text);
    address.clear();
    for (int i = 0; i < 4; ++i) {
        const char* token = tokens.NextToken(",.");
        if (!token) return false;
        std::string kept = TrailingDigits(token);
        // Leading zeros are taken as decimal, so "012" becomes 12 and not an octal 10. A lone "0"
        // stays; "000" becomes empty. The address is text to compare with the peer, so an odd one
        // leads to a warning, not to another host.
        if (kept.size() > 1 && kept[0] == '0') {
            const long value = std::strtol(kept.c_str(), nullptr, 10);
            kept = value >= 1 && value <= 255 ? std::to_string(value) : std::string();
        } else if (kept.size() > 3) {
            kept.resize(3);
        }
        if (i > 0) address += '.';
        address += kept;
    }
    // The closing bracket joins the separators here, so that the last number ends before it and
    // ByteValue sees digits alone.
    const char* high = tokens.NextToken(",.)");
    const char* low = high ? tokens.NextToken(",.)") : nullptr;
    if (!high || !low) return false;
    const int highByte = ByteValue(high);
    const int lowByte = ByteValue(low);
    if (highByte < 0 || lowByte < 0 || (highByte | lowByte) == 0) return false;
    // The high byte comes first: 195 and 80 give 195 * 256 + 80 = 50000. Port 0 was refused above
    // because nothing can be connected to it.
    port = static_cast<uint16_t>(highByte * 256 + lowByte);
    return true;
}

} // namespace

CFtpConnection::CFtpConnection() : CPortComm(kPortCommServer), iSerial(NextSerial()) {
    iAbort.Set(false);
    iConnected.Set(false);
}

CFtpConnection::~CFtpConnection() {
    iUploadBuffer.reset();
    // Destroying a connected object can block for a while: Quit sends QUIT and waits for the
    // answer before it closes the sockets.
    Quit(true);
}

bool CFtpConnection::RetryConnect(bool) {
    // No second connection is tried here. StartTls asks this after a failed AUTH exchange or
    // handshake, and false makes it return 0 instead of 2.
    return false;
}

// --- Connecting ---------------------------------------------------------------------------

bool CFtpConnection::ConnectSocket(const char* address, int* dataSlot, uint16_t port, int socket,
                                   int* addressIndex, bool sftp) {
    // A call with a data slot is about a data connection: it goes to the recorded peer, so the
    // address text is not used, and a socket handed in is closed in favour of a new one.
    if (dataSlot) {
        if (socket >= 0) close(socket);
        return ConnectDataSocket(dataSlot, port);
    }

    XString text(address ? address : "");
    text.Trim();
    iHost = text;
    iConnected.Set(false);
    iAbort.Set(false);

    XString host, user, password, path, portText;
    bool isSftp = sftp;
    if (DecomposeServerUrl(text.CStr(), &host, &isSftp, &user, &password, &path, &portText)) {
        iHost = host;
    } else {
        // Never keep a password of the text in the host, which messages show.
        const long at = iHost.FindLastChar('@');
        // The last @ counts, because a password may contain one: user:a@b@host leaves host.
        if (at >= 0) iHost = iHost.MidToEnd(at + 1);
    }
    // A user or password set beforehand wins over the one in the address text.
    if (iUser.IsEmpty()) iUser = user;
    if (iPassword.IsEmpty()) iPassword = password;
    iInitialPath = path;
    iPortText = portText;

    long textPort = 0;
    // Five digits at most keep the number small; an empty text or one with another character
    // leaves 0, which means no port given.
    if (!portText.IsEmpty() && portText.Length() <= 5 &&
        std::all_of(portText.View().begin(), portText.View().end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        textPort = std::strtol(portText.CStr(), nullptr, 10);
    // The port in the text comes first, then the argument, then the protocol's usual port. A text
    // port of 70000 is out of range and is passed over like a missing one.
    const uint16_t usePort = textPort >= 1 && textPort <= 65534 ? static_cast<uint16_t>(textPort)
                             : port != 0                        ? port
                             : isSftp                           ? 22
                                                                : 21;

    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    // A socket handed in belongs to this call from the start, so the failures from here on close
    // it; the caller must not close it again.
    if (!ResolveAddress(peer, peerLength, iHost.CStr(), usePort, addressIndex)) {
        if (socket >= 0) close(socket);
        iLastError = FtpSrvErr;
        return false;
    }
    // A socket keeps the family it was made with, so one for IPv4 cannot reach an IPv6 peer and is
    // replaced.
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

    if (ConnectWithTimeout(socket, reinterpret_cast<const sockaddr*>(&peer), peerLength) != 0) {
        close(socket);
        return false;
    }

    // PORT announces iLocalAddress and the listening socket is bound to it, so it is read from
    // this connection, which shows the interface that reaches the server. The address from
    // AppHelpGetMyIPAddress is the second choice.
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    std::memset(iLocalAddress, 0, sizeof iLocalAddress);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        local.ss_family == AF_INET) {
        std::memcpy(iLocalAddress, &reinterpret_cast<const sockaddr_in&>(local).sin_addr, 4);
    } else {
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
    // The former control connection goes only now that the new one stands. Its TLS object and
    // carried-over bytes go with it, or the new server's first reply would be read behind
    // leftovers of the old one.
    CloseControl();
    // The peer is kept for later: passive connections go to it, and active ones are accepted from
    // it alone. iVerifyHost keeps the name that certificates are checked against.
    iPeerAddress = peer;
    iPeerAddressLength = peerLength;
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
    // An IPv6 address in a URL stands in square brackets, which the address functions do not
    // accept.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);

    if (!HasLetter(name.c_str())) {
        // A numeric address is the only candidate, so the index goes back to 0, as it does after
        // the last entry of a list.
        if (addressIndex) *addressIndex = 0;
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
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
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    // IPv4 first, as servers are reached over it; IPv6 addresses follow.
    std::vector<const addrinfo*> list;
    for (int family : {AF_INET, AF_INET6})
        for (const addrinfo* entry = found; entry; entry = entry->ai_next)
            if (entry->ai_family == family && entry->ai_addrlen <= sizeof address) list.push_back(entry);

    size_t index = 0;
    if (addressIndex) {
        // The index comes from an earlier lookup, and this one may have found fewer addresses. The
        // call then fails and starts the count again at 0.
        if (*addressIndex < 0 || static_cast<size_t>(*addressIndex) >= list.size()) {
            *addressIndex = 0;
            freeaddrinfo(found);
            return false;
        }
        // The index is read and moved on in one step: with three addresses, calls in a row use 0,
        // 1 and 2 and leave 1, 2 and 0. A 0 left behind thus tells that the list is used up.
        index = static_cast<size_t>(*addressIndex);
        *addressIndex = index + 1 < list.size() ? static_cast<int>(index + 1) : 0;
    }
    const bool ok = index < list.size();
    if (ok) {
        std::memcpy(&address, list[index]->ai_addr, list[index]->ai_addrlen);
        length = list[index]->ai_addrlen;
        // The lookup was made without a service name, so the addresses found carry no port until
        // now.
        SetPort(address, port);
    }
    freeaddrinfo(found);
    return ok;
}

int CFtpConnection::ConnectWithTimeout(int socket, const sockaddr* address, socklen_t length) {
    // The error is set in advance so that the early returns below need not name it; CheckStops
    // replaces it for a stop, and success clears it.
    iLastError = FtpConnErr;
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0) return -1;
    // Non-blocking for the connect alone, so that the wait can be cut into slices; restore gives
    // the socket its former flags on the way out.
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    auto restore = [&] { fcntl(socket, F_SETFL, flags); };

    if (connect(socket, address, length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            restore();
            return -1;
        }
        // The loop has no limit of its own. When the system gives up on the connection the socket
        // becomes ready with an error, and until then a stop is looked for after each slice of a
        // second.
        for (;;) {
            pollfd entry{socket, POLLIN | POLLOUT, 0};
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
        }
    }
    int pending = 0;
    socklen_t size = sizeof pending;
    // Being ready means that the attempt has ended, not that it worked; SO_ERROR holds how it
    // ended.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
    restore();
    if (const int stop = CheckStops()) return stop;
    if (pending != 0) {
        // errno is set last because restore and CheckStops run before it and may change it.
        errno = pending;
        return -1;
    }
    iLastError = FtpNoErr;
    return 0;
}

// --- Commands and replies ------------------------------------------------------------------

int CFtpConnection::SendCommand(const char* name, const char* argument) {
    if (!name) name = "";
    if (!argument) return SendCommandLine(name, nullptr);
    const std::string_view view(argument);
    return SendCommandLine(name, &view);
}

int CFtpConnection::SendCommand(const char* name, const XString& argument) {
    if (!name) name = "";
    const std::string_view view = argument.View();
    return SendCommandLine(name, &view);
}

int CFtpConnection::SendCommandLine(std::string_view name, const std::string_view* argument) {
    // A line break or NUL would let a name from a listing or an address smuggle in a second
    // command: refuse the line before anything leaves.
    if (name.empty() || HasLineBreakOrNul(name) || (argument && HasLineBreakOrNul(*argument))) {
        // The message goes into iReply because FtpReplyErr makes GetErrorMessage show the reply's
        // text. The result 0 says that nothing was sent.
        SetLocalizedReply(MLOC("FtpCmdBadChar"), nullptr);
        Log(iReply.GetText(), kStyleWarning);
        iLastError = FtpReplyErr;
        return 0;
    }
    const bool isPass = IsPassCommand(name);
    // An empty argument is dropped together with its blank, except after PASS: an empty password
    // still goes out as "PASS " so that the server sees a password was given.
    const bool withArgument = (argument && !argument->empty()) || isPass;
    const size_t argumentLength = argument ? argument->size() : 0;
    if (name.size() + argumentLength > kMaxCommandLength) {
        iLastError = FtpCmdTooLong;
        return 0;
    }

    // The length test above bounds name and argument; the ten spare bytes hold the blank, CR, LF
    // and NUL.
    char line[kMaxCommandLength + 10];
    size_t length = 0;
    std::memcpy(line, name.data(), name.size());
    length = name.size();
    if (withArgument) {
        line[length++] = ' ';
        if (argumentLength) std::memcpy(line + length, argument->data(), argumentLength);
        length += argumentLength;
    }
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = '\0';

    // The password must not reach the transcript, so a fixed line stands in for it. Other commands
    // are logged without their final line feed.
    if (isPass)
        Log("PASS ********\r", kStyleCommand);
    else
        Log(line, kStyleCommand, length - 1);

    const double start = Now();
    // Outside the connecting phase a thread stop does not cut a command short, which would leave
    // half a line at the server. A user abort still ends it.
    long sent = SendCore(iControlSocket, line, length, 0, !iConnecting);
    if (sent <= 0) {
        iLastError = FtpSendErr;
        // 0 is kept for lines refused before sending, so a send that moved nothing is reported as
        // negative.
        sent = sent == 0 ? -1 : sent;
    }
    AddControlTime(start);
    return static_cast<int>(sent);
}

int CFtpConnection::ReadControlLine(int retryLimit) {
    // -1 stands for no limit on silent slices; the idle time in ReceiveCore still ends the wait.
    int slices = retryLimit > 0 ? retryLimit : -1;
    // One receive can bring several lines, so what followed the last line was kept and comes first
    // now.
    size_t length = iCarryLength;
    std::memmove(iLineBuffer, iCarryOver, length);
    iCarryLength = 0;
    size_t scanned = 0;
    for (;;) {
        if (const void* lf = std::memchr(iLineBuffer + scanned, '\n', length - scanned)) {
            const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - iLineBuffer) + 1;
            size_t rest = end;
            // NUL bytes after the line feed are skipped, because a next line that began with one
            // would read as an empty string.
            while (rest < length && iLineBuffer[rest] == '\0')
                ++rest;
            iCarryLength = static_cast<uint32_t>(length - rest);
            std::memcpy(iCarryOver, iLineBuffer + rest, iCarryLength);
            // The line feed may be the last byte that fits, so iLineBuffer has to hold one byte
            // more than kLineLimit for this NUL.
            iLineBuffer[end] = '\0';
            return static_cast<int>(end);
        }
        // What has been searched is not searched again when the next piece arrives.
        scanned = length;
        // A line longer than the buffer keeps its start; the last 100 bytes take what follows
        // until its end arrives.
        if (length >= kLineLimit) length = scanned = kLineKeep;
        const long got = ReceiveCore(iControlSocket, iLineBuffer + length, kLineLimit - length, 0,
                                     slices > 0 ? &slices : nullptr, !iConnecting);
        if (got <= 0) {
            iLineBuffer[length] = '\0';
            return static_cast<int>(got);
        }
        length += static_cast<size_t>(got);
    }
}

int CFtpConnection::ReadReplyLines(int retryLimit) {
    const double start = Now();
    // Sorts the ways a read can end: 0 is a connection closed by the server, the two stops keep
    // their codes, and other failures are reported as the idle limit, since callers treat them
    // alike.
    auto fail = [&](int result) {
        AddControlTime(start);
        if (result == 0) {
            iLastError = FtpClosedErr;
            return 0;
        }
        return result == kIoThreadStop || result == kIoUserStop ? result : static_cast<int>(kIoIdleLimit);
    };

    iReply.Clear();
    // The shorter or longer wait for a server that has yet to answer applies to the first line;
    // following lines are waited for under the transfer limit.
    iAwaitingReply = true;
    int result = ReadControlLine(retryLimit);
    iAwaitingReply = false;
    if (result <= 0) return fail(result);
    iReply.Parse(iLineBuffer);

    // "230-Welcome" opens a reply that goes on until "230 Done"; the lines between are added to
    // the same text.
    if (iReply.iMultiLine) {
        const int code = iReply.iCode;
        for (;;) {
            result = ReadControlLine(retryLimit);
            if (result <= 0) return fail(result);
            iLineReply.Clear();
            iLineReply.Parse(iLineBuffer);
            // The last line starts with the code itself; a middle line that merely begins with a
            // blank and the same number does not end the reply, and is kept whole like every
            // middle line that is not "ddd-text".
            const bool startsWithDigit = iLineBuffer[0] >= '0' && iLineBuffer[0] <= '9';
            const bool last =
                iLineReply.iCode == code && !iLineReply.iMultiLine && !iLineReply.iNoText && startsWithDigit;
            iReply.AddText(last || iLineReply.iMultiLine ? iLineReply.GetText() : iLineBuffer);
            if (last) break;
        }
    }

    char text[kReplyLogSize];
    std::snprintf(text, sizeof text, "%d %s\r", iReply.iCode, iReply.GetText());
    Log(text, iReply.iClass == 5 ? kStyleWarning : kStyleReply);
    AddControlTime(start);
    // 421 means that the server is closing the connection. The reply was read in full, but it is
    // returned as a failure so that the caller does not send another command.
    if (iReply.iCode == 421) {
        iLastError = FtpClosedErr;
        return kIoIdleLimit;
    }
    return result;
}

int CFtpConnection::ReadReply(int retryLimit) {
    int result;
    // Class 1 replies announce that more will follow, so they are passed over. OpenDataConnection
    // must not use this for its command: there the preliminary reply is the signal to go on.
    do {
        result = ReadReplyLines(retryLimit);
    } while (result > 0 && iReply.iClass == 1);
    return result;
}

// Recognises replies left over from an aborted transfer. For the second reply fewer codes count,
// because 221, 451 or 500 in that place is taken as the answer to the command itself.
bool CFtpConnection::IsStaleReply(bool second) const {
    const int code = iReply.iCode;
    const char* text = iReply.GetText();
    if (code == 426 || code == 226) return true;
    if (code == 225 && std::strstr(text, "ABOR")) return true;
    if (second) return false;
    return code == 221 || code == 451 || (code == 500 && std::strstr(text, "no command to abort"));
}

bool CFtpConnection::ReadCommandReply() {
    // A failed read is a failure, whatever the cleared reply's class says.
    if (ReadReply(0) <= 0) return false;
    // After an abort the server may still send 426 and then 226. Both are read and dropped here,
    // so that the third reply is matched with the command just sent.
    if (IsStaleReply(false)) {
        if (ReadReply(kStaleReplyRetries) <= 0) return false;
        if (IsStaleReply(true) && ReadReply(kStaleReplyRetries) <= 0) return false;
    }
    // A class 3 reply counts as a failure here; code that expects one, such as REST in
    // OpenDataConnection, reads the reply itself.
    if (iReply.iClass < 3) return true;
    // A closed connection is kept as the reason, since it tells more than a refused command.
    if (iLastError != FtpClosedErr) iLastError = FtpReplyErr;
    return false;
}

// --- Moving bytes --------------------------------------------------------------------------

ssl_st* CFtpConnection::TlsFor(int socket) const {
    // Null means plain bytes. Until the handshake is done the ready flags are false, so AUTH goes
    // out in clear although iTlsOn is already set; a data connection under PROT C stays plain as
    // well.
    if (!iTlsOn || socket < 0) return nullptr;
    if (socket == iControlSocket && iControlTls && iControlTlsReady) return iControlTls;
    if (socket == iDataSocket && !iClearData && iDataTls && iDataTlsReady) return iDataTls;
    return nullptr;
}

long CFtpConnection::TryIo(Direction direction, int socket, ssl_st* tls, char* buffer, size_t size, int flags,
                           bool* wouldBlock, bool* idleSlice) {
    *wouldBlock = false;
    *idleSlice = false;
    if (tls) {
        // SSL_get_error looks at the thread's error queue, so an entry left by another call would
        // make a harmless wait look like a failure.
        FtpTls::ClearErrors();
        const int count = static_cast<int>(std::min<size_t>(size, INT_MAX));
        const int result =
            direction == Direction::Receive ? SSL_read(tls, buffer, count) : SSL_write(tls, buffer, count);
        if (result > 0) return result;
        // errno is saved at once because the OpenSSL calls that follow may change it.
        const int savedErrno = errno;
        const int kind = SSL_get_error(tls, result);
        FtpTls::ClearErrors();
        // TLS may need the other direction first: a read can ask for writing and a write for
        // reading. The wait therefore follows what OpenSSL wants and not the direction of this
        // call.
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE ||
            (kind == SSL_ERROR_SYSCALL && IsRetryableErrno(savedErrno))) {
            *idleSlice = WaitForSocket(socket, kind == SSL_ERROR_WANT_WRITE);
            *wouldBlock = true;
            return kIoFailed;
        }
        // The other side ended TLS properly, which is reported as 0 like the end of a plain
        // stream. A TLS stream that breaks off without this is a failure.
        if (kind == SSL_ERROR_ZERO_RETURN && direction == Direction::Receive) return 0;
        return kIoFailed;
    }
    const ssize_t result = direction == Direction::Receive ? recv(socket, buffer, size, flags)
                                                           : send(socket, buffer, size, flags | MSG_NOSIGNAL);
    if (result >= 0) return result;
    // On a blocking socket the time-out arrives as EAGAIN, so both kinds of socket end up in the
    // caller's loop with wouldBlock set.
    if (IsRetryableErrno(errno)) {
        *idleSlice = WaitForSocket(socket, direction == Direction::Send);
        *wouldBlock = true;
    }
    return kIoFailed;
}

long CFtpConnection::CheckIoResult(long result, bool wouldBlock) {
    const bool userStop = iAbort.Get();
    const bool threadStop = !userStop && StopRequested();
    if (userStop)
        iLastError = FtpDiscErr;
    else if (threadStop)
        iLastError = FtpUserErr;
    // A stop replaces nothing but an attempt that would have blocked. Bytes that did move are
    // still returned and counted, with iLastError already naming the stop, and the next empty
    // attempt ends the loop.
    if (result >= 0 || !wouldBlock) return result;
    if (userStop) return kIoUserStop;
    if (threadStop) return kIoThreadStop;
    return kIoWouldBlock;
}

long CFtpConnection::ReceiveWithTimeout(int socket, char* buffer, size_t size, int flags) {
    return ReceiveCore(socket, buffer, size, flags, nullptr, false);
}

long CFtpConnection::ReceiveCore(int socket, char* buffer, size_t size, int flags, int* slicesLeft,
                                 bool retryThreadStop) {
    // Returns the number of bytes, 0 when the other side has closed, or a negative code. It waits
    // in slices of at most about a second, so stops, limits and progress are looked at between
    // them.
    const double start = std::floor(Now());
    double lastRefresh = start;
    for (;;) {
        bool wouldBlock = false;
        bool idleSlice = false;
        long result = kIoFailed;
        if (socket >= 0)
            result = TryIo(Direction::Receive, socket, TlsFor(socket), buffer, size, flags, &wouldBlock,
                           &idleSlice);
        result = CheckIoResult(result, wouldBlock);
        // For commands and replies a thread stop is treated as no data yet, so that the reply is
        // still read and the next command does not meet it.
        if (result == kIoThreadStop && retryThreadStop) result = kIoWouldBlock;
        if (result != kIoWouldBlock) {
            if (result == kIoFailed) iLastError = FtpRecvErr;
            return result;
        }
        // Only slices of silence use up the limit: with 3 of them and 800 ms each the wait ends
        // after about 2.4 seconds. A TLS record without data wakes the socket early and costs
        // nothing.
        if (slicesLeft && idleSlice && --*slicesLeft <= 0) {
            iLastError = FtpRecvErr;
            return kIoFailed;
        }
        const double now = Now();
        const int limit = iAwaitingReply ? kReplyIdleSeconds : kTransferIdleSeconds;
        if (now - start > limit) {
            LogFormat(kStyleNotice, "No data received in last %d seconds. Morlu FTP is disconnecting.\r",
                      static_cast<int>(now - start));
            iLastError = FtpClosedErr;
            return kIoIdleLimit;
        }
        if (now - lastRefresh >= 4) {
            SendProgress(0, 0, false);
            lastRefresh = now;
        }
    }
}

long CFtpConnection::SendAll(int socket, const char* bytes, size_t count, int flags) {
    return SendCore(socket, bytes, count, flags, false);
}

long CFtpConnection::SendCore(int socket, const char* bytes, size_t count, int flags, bool retryThreadStop) {
    // Returns count once all bytes have left, or a negative code; a part that was sent before a
    // failure is not reported.
    double start = std::floor(Now());
    double lastRefresh = start;
    size_t sent = 0;
    while (sent < count) {
        bool wouldBlock = false;
        bool idleSlice = false;
        long result = kIoFailed;
        if (socket >= 0) {
            ssl_st* tls = TlsFor(socket);
            // A plain socket is first asked for a pending error. With a dead or missing socket the
            // result stays kIoFailed and the loop ends below.
            if (tls || IsSocketAlive(socket) > 0)
                result = TryIo(Direction::Send, socket, tls, const_cast<char*>(bytes + sent), count - sent,
                               flags, &wouldBlock, &idleSlice);
        }
        result = CheckIoResult(result, wouldBlock);
        if (result == kIoThreadStop && retryThreadStop) result = kIoWouldBlock;
        if (result > 0) {
            sent += static_cast<size_t>(result);
            // The idle limit counts from the last byte that left, not from the call.
            start = std::floor(Now());
            continue;
        }
        // The next round passes the same pointer and count again, which SSL_write requires after
        // it asked to wait; the buffer must not change in between.
        if (result == kIoWouldBlock) {
            const double now = Now();
            if (now - start > kTransferIdleSeconds) {
                LogFormat(kStyleNotice,
                          "Couldn't send any data in last %d seconds. Morlu FTP is disconnecting.\r",
                          static_cast<int>(now - start));
                iLastError = FtpClosedErr;
                return kIoIdleLimit;
            }
            if (now - lastRefresh >= 4) {
                SendProgress(0, 0, false);
                lastRefresh = now;
            }
            continue;
        }
        // An attempt that neither moved a byte nor asked to wait would be repeated for ever, so 0
        // is a failure when sending.
        if (result == 0) result = kIoFailed;
        if (result == kIoFailed) iLastError = FtpSendErr;
        return result;
    }
    return static_cast<long>(sent);
}

int CFtpConnection::IsSocketAlive(int socket) {
    // Tells of an error the system has already noted, and reading SO_ERROR clears it. A server
    // that has silently gone still passes this test.
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
        errno = EPIPE;
        return -1;
    }
    return 1;
}

int CFtpConnection::CheckStops() {
    // The user's abort is looked at first, so it decides the error when both stops are set. A
    // result other than 0 means stop, and iLastError is then already set.
    if (iAbort.Get()) {
        iLastError = FtpDiscErr;
        return -3;
    }
    if (StopRequested()) {
        iLastError = FtpUserErr;
        return -2;
    }
    return 0;
}

int CFtpConnection::SleepWithStopChecks(double seconds) {
    const double start = Now();
    for (;;) {
        if (const int stop = CheckStops()) return stop;
        const double left = seconds - (Now() - start);
        if (left <= 0) return 0;
        // Slices of half a second at most keep a long pause open to stops; the last slice is cut
        // to the time that is left.
        SleepMicroseconds(std::min<std::int64_t>(kStopSliceMicroseconds, std::llround(left * 1e6)));
    }
}

void CFtpConnection::AddControlTime(double since) {
    // Moves the start forward by the time spent on commands, so that time measured from iStartTime
    // leaves it out. Five seconds into a transfer, a two second command leaves three.
    if (iCountControlTime) iStartTime += Now() - since;
}

// --- Closing, transcript, messages -----------------------------------------------------------

bool CFtpConnection::Quit(bool readReply) {
    if (iControlSocket >= 0 && iConnected.Get()) {
        // A shorter limit than the usual idle time, so that a stuck connection does not delay the
        // closing for long; the receive limit is not touched.
        SetSocketTimeouts(iControlSocket, kQuitSendTimeoutMs, false);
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
                // Three silent slices are enough: the connection is closed with or without an
                // answer, and a server that says nothing more is recorded as closed, not as a
                // receive error.
                ReadReply(3);
                if (iLastError == FtpRecvErr) iLastError = FtpClosedErr;
            }
        }
        Log("Disconnected\r", kStyleNotice);
    }
    // The sockets are closed even when no QUIT could be sent. The handles are then null or -1, so
    // a second call, as from the destructor, finds nothing left to close.
    CloseControl();
    CloseDataConnection();
    iConnected.Set(false);
    iAddressText[0] = '\0';
    return true;
}

void CFtpConnection::CloseControl() {
    if (iControlTls) {
        // The closing message needs a finished handshake and an open socket, so it comes before
        // the object is freed and the descriptor closed.
        if (iControlTlsReady) SSL_shutdown(iControlTls);
        SSL_free(iControlTls);
        FtpTls::ClearErrors();
        iControlTls = nullptr;
    }
    iControlTlsReady = false;
    if (iControlSocket >= 0) close(iControlSocket);
    iControlSocket = -1;
    // Bytes of a reply that was never read belong to this connection and must not open the next
    // one's first line.
    iCarryLength = 0;
}

void CFtpConnection::Log(const char* text, TranscriptStyle style, size_t length) {
    if (iTraceLevel.load() == 0 || !text) return;
    // A length of 0 asks for the whole string; SendCommandLine passes its own length to leave off
    // the line feed.
    if (length == 0) length = std::strlen(text);
    char prefix[16];
    const int prefixLength = std::snprintf(prefix, sizeof prefix, "[%02X] ", iSerial);

    char piece[1 + kLogPiece];
    // The style goes first in each piece, so the receiver can draw a continued line like its
    // start.
    piece[0] = static_cast<char>(style);
    size_t fill = 0;
    // Fills the piece and sends it whenever it is full. With the five characters of "[0A] " a text
    // of 2000 bytes makes 2005, sent as 1022 and 983.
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
    // A longer text is cut to 1023 characters and still ends in a NUL.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Log(text, style);
}

void CFtpConnection::GetErrorMessage(CString& out) const {
    // For a refused command the server's own words are the message. Code here that sets
    // FtpReplyErr for a reason of its own therefore first puts a text into iReply.
    if (iLastError == FtpReplyErr) {
        DecodeTextToCString(iReply.GetText(), out, iSiteToUnicode.get(), iPercentDecode);
        return;
    }
    out.SetLocalized(QString::fromLatin1(FtpErrorKey(iLastError)));
    // A placeholder in the translated text is filled with the host name; texts without one are
    // left as they are.
    if (out.Value().contains(QLatin1Char('%'))) out.FormatWithText(iHost.CStr());
}

// Puts a message of our own where a server's reply would stand, which clears the reply's former
// code and text. With a null detail the text is used unfilled.
void CFtpConnection::SetLocalizedReply(const char* key, const char* detail) {
    CString text;
    text.SetLocalized(QString::fromUtf8(key));
    if (detail) text.FormatWithText(detail);
    iReply.Clear();
    iReply.SetText(text.ToXString().CStr());
}

// --- TLS ---------------------------------------------------------------------------------------

const char* CFtpConnection::VerifyHost() const {
    // The name recorded when the connection was made comes first, so data connections are checked
    // against the same name even if iHost has been set anew.
    return iVerifyHost.IsEmpty() ? iHost.CStr() : iVerifyHost.CStr();
}

ssl_st* CFtpConnection::CreateTlsSession(int socket) {
    std::string host = VerifyHost();
    // Certificates name an IPv6 address without the brackets of a URL.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return FtpTls::CreateSession(socket, host.c_str());
}

// Returns 1 when TLS stands, 0 for a failed handshake or no answer, -1 for a refused certificate
// and -3 for the user's abort. StartTls tries to reconnect only after 0.
int CFtpConnection::Handshake(ssl_st* tls, int socket) {
    const double start = Now();
    for (;;) {
        FtpTls::ClearErrors();
        const int result = SSL_connect(tls);
        if (result == 1) return 1;
        const int savedErrno = errno;
        const int kind = SSL_get_error(tls, result);
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE ||
            kind == SSL_ERROR_WANT_X509_LOOKUP ||
            (kind == SSL_ERROR_SYSCALL && IsRetryableErrno(savedErrno))) {
            FtpTls::ClearErrors();
            if (iAbort.Get()) {
                iLastError = FtpDiscErr;
                return -3;
            }
            // A server that never answers the handshake must not hold the worker for ever.
            if (Now() - start > kHandshakeIdleSeconds) {
                SetLocalizedReply(MLOC("TlsHandshakeErr"), "no answer from the server");
                Log(iReply.GetText(), kStyleWarning);
                return 0;
            }
            WaitForSocket(socket, kind == SSL_ERROR_WANT_WRITE);
            continue;
        }
        // OpenSSL may have changed errno since; the failure text is to be made from the value the
        // handshake left.
        errno = savedErrno;
        const std::string why = FtpTls::FailureText(tls, result);
        // The check of the certificate has a result of its own, which tells a refused certificate
        // from a handshake that failed for another reason.
        const bool certificate = SSL_get_verify_result(tls) != X509_V_OK;
        SetLocalizedReply(certificate ? MLOC("TlsCertificateErr") : MLOC("TlsHandshakeErr"), why.c_str());
        Log(iReply.GetText(), kStyleWarning);
        return certificate ? -1 : 0;
    }
}

int CFtpConnection::StartTls(bool implicit) {
    // Returns 1 when the control connection is protected, 0 on failure and 2 when RetryConnect
    // made a new connection instead. iTlsOn is set even if the rest fails, so a later step does
    // not take this for a plain session.
    iTlsOn = true;
    iImplicitTls = implicit;
    if (iControlSocket < 0) {
        iLastError = FtpConnErr;
        return 0;
    }
    const int flags = fcntl(iControlSocket, F_GETFL);
    // The handshake then waits in slices and can be aborted. The socket stays non-blocking
    // afterwards, which is why TryIo waits through WaitForSocket.
    if (flags >= 0) fcntl(iControlSocket, F_SETFL, flags | O_NONBLOCK);

    if (iControlTls) SSL_free(iControlTls);
    iControlTls = CreateTlsSession(iControlSocket);
    iControlTlsReady = false;
    if (!iControlTls) {
        iLastError = FtpConnErr;
        return 0;
    }

    // With implicit TLS the server expects the handshake at once; otherwise AUTH must first be
    // agreed in clear. "SSL" is asked for when the server refuses "TLS".
    if (!implicit) {
        auto failed = [&] {
            iConnecting = false;
            return RetryConnect(false) ? 2 : 0;
        };
        if (SendCommand("AUTH", "TLS") <= 0 || ReadReply(0) <= 0) return failed();
        if (iReply.iClass > 2) {
            if (SendCommand("AUTH", "SSL") <= 0 || ReadReply(0) <= 0) return failed();
            if (iReply.iClass > 2) {
                iLastError = FtpReplyErr;
                return 0;
            }
        }
    }

    const int done = Handshake(iControlTls, iControlSocket);
    if (done == -3) return 0;
    if (done <= 0) {
        // A refused certificate stays refused: trying again would only ask the same question.
        if (done == 0 && RetryConnect(false)) return 2;
        iLastError = FtpReplyErr;
        return 0;
    }
    // From here on TlsFor returns this session, so later commands and replies are encrypted.
    iControlTlsReady = true;
    return 1;
}

int CFtpConnection::ProtectDataChannel(bool allowClear) {
    // Returns 1 when the protection is settled, 0 when the server refuses and -1 when a command or
    // reply fails. Without TLS there is nothing to settle.
    if (!iTlsOn) return 1;
    // PBSZ has to come before PROT, and over TLS its value is 0.
    if (SendCommand("PBSZ", "0") <= 0 || ReadReply(0) <= 0) return -1;
    if (iReply.iClass != 2) {
        iLastError = FtpReplyErr;
        return 0;
    }
    if (SendCommand("PROT", "P") <= 0 || ReadReply(0) <= 0) return -1;
    if (iReply.iClass == 2) {
        iClearData = false;
        return 1;
    }
    // Falling back to clear data needs the caller's consent; without it the refusal of PROT P ends
    // the attempt.
    if (!allowClear) {
        iLastError = FtpReplyErr;
        return 0;
    }
    if (SendCommand("PROT", "C") <= 0 || ReadReply(0) <= 0) return -1;
    if (iReply.iClass == 2) {
        // This one flag makes OpenDataConnection leave out the data handshake and TlsFor hand out
        // no session for the data socket.
        iClearData = true;
        return 1;
    }
    iLastError = FtpReplyErr;
    return 0;
}

bool CFtpConnection::StartDataTls() {
    if (!iControlTls || iDataSocket < 0) {
        iLastError = FtpReplyErr;
        return false;
    }
    if (iSavedSession) SSL_SESSION_free(iSavedSession);
    // SSL_get1_session gives us a reference of our own, which is freed before the next one is
    // taken or in CloseDataConnection.
    iSavedSession = SSL_get1_session(iControlTls);
    if (iDataTls) SSL_free(iDataTls);
    iDataTls = CreateTlsSession(iDataSocket);
    iDataTlsReady = false;
    if (!iDataTls) {
        SetLocalizedReply(MLOC("TlsHandshakeErr"), "no TLS object");
        iLastError = FtpReplyErr;
        return false;
    }
    // Servers require the data connection to resume the control connection's session. A
    // TLS 1.3 session counts as spent once it has been resumed, so each data connection
    // offers a copy and the control connection's own stays fresh for the next one.
    if (iSavedSession) {
        SSL_SESSION* copy = SSL_SESSION_dup(iSavedSession);
        // SSL_set_session takes its own reference, so our copy can be freed right after. If no
        // copy could be made, the saved session itself is offered.
        SSL_set_session(iDataTls, copy ? copy : iSavedSession);
        if (copy) SSL_SESSION_free(copy);
    }
    const int done = Handshake(iDataTls, iDataSocket);
    if (done == -3) return false;
    if (done <= 0) {
        iLastError = FtpReplyErr;
        return false;
    }
    iDataTlsReady = true;
    return true;
}

// --- Data connections ----------------------------------------------------------------------------

bool CFtpConnection::ConnectDataSocket(int* slot, uint16_t port) {
    // Without a recorded peer there was no control connection, and so no host to go to.
    if (iPeerAddressLength == 0 || port == 0) {
        iLastError = FtpInitErr;
        return false;
    }
    sockaddr_storage peer = iPeerAddress;
    // Only the port differs from the control connection; the peer itself stays as recorded because
    // this works on a copy.
    SetPort(peer, port);
    const int socket = ::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        iLastError = FtpSockErr;
        return false;
    }
    SetSocketTimeouts(socket, kSocketTimeoutMs);
    if (ConnectWithTimeout(socket, reinterpret_cast<const sockaddr*>(&peer), iPeerAddressLength) != 0) {
        close(socket);
        return false;
    }
    if (iAbort.Get()) {
        iLastError = FtpDiscErr;
        close(socket);
        return false;
    }
    // The old data socket is closed once its successor stands, so after a failure the slot still
    // holds what it held before.
    if (*slot >= 0) close(*slot);
    *slot = socket;
    return true;
}

bool CFtpConnection::SendPret(const char* command, const char* argument) {
    XString text(command ? command : "");
    if (argument) {
        text.AppendChar(' ');
        text.Append(argument);
    }
    // PRET tells the server which command is coming before PASV asks for a port.
    // OpenDataConnection does not look at the result, so a server that does not know PRET is still
    // used.
    if (SendCommand("PRET", text) <= 0) return false;
    return ReadCommandReply();
}

bool CFtpConnection::EnterPassiveMode() {
    // Up to four ports are asked for and each is tried twice, at most eight connects. A stop ends
    // the series at once, since another try would go against it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (SendCommand("PASV") <= 0 || ReadReply(0) <= 0) return false;
        if (iReply.iCode != 227 && iReply.iCode != 27) {
            // FtpSrvErr is a signal here: OpenDataConnection answers it with active mode, while
            // other errors end the attempt.
            iLastError = iReply.iClass == 5 ? FtpSrvErr : FtpReplyErr;
            return false;
        }
        std::string named;
        uint16_t port = 0;
        if (!ParsePassiveReply(iReply.GetText(), named, port)) {
            iLastError = FtpInitErr;
            return false;
        }
        // The data connection goes to the control connection's peer whatever the reply names,
        // so that a server cannot send us to a third host.
        char peerText[INET6_ADDRSTRLEN] = {};
        AddressText(iPeerAddress, peerText, sizeof peerText);
        if (named != peerText) Log("Server address for PASV mode has been changed!\n", kStyleWarning);
        iDataPort = port;
        if (ConnectDataSocket(&iDataSocket, port)) return true;
        if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
        if (ConnectDataSocket(&iDataSocket, port)) return true;
        if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
    }
    return false;
}

bool CFtpConnection::CreateListenSocket() {
    if (iListenSocket >= 0) close(iListenSocket);
    // Non-blocking because a waiting client can vanish between poll and accept; accept would
    // otherwise hang with no stop checks.
    iListenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (iListenSocket < 0) {
        iLastError = FtpSockErr;
        return false;
    }
    // Bound to the address PORT announces, not to every interface.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    std::memcpy(&local.sin_addr, iLocalAddress, 4);
    // Port 0 lets the system choose a free one, which getsockname then reads back.
    local.sin_port = 0;
    socklen_t length = sizeof local;
    if (bind(iListenSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(iListenSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(iListenSocket);
        iListenSocket = -1;
        iLastError = FtpSockErr;
        return false;
    }
    iDataPort = local.sin_port; // network order while PORT is built
    if (listen(iListenSocket, 1) != 0) {
        close(iListenSocket);
        iListenSocket = -1;
        iLastError = FtpInitErr;
        return false;
    }
    return true;
}

bool CFtpConnection::EnterActiveMode() {
    // PORT can only name an IPv4 address, and the server must be the one that connects.
    if (iPeerAddress.ss_family != AF_INET) {
        Log(LocalizedXString(MLOC("ActiveNeedsIPv4")).CStr(), kStyleWarning);
        iLastError = FtpSockErr;
        return false;
    }
    if (!CreateListenSocket()) return false;
    // PORT carries the port as two decimal bytes, high byte first: 50000 goes out as 195,80.
    const uint16_t port = ntohs(iDataPort);
    char argument[64];
    std::snprintf(argument, sizeof argument, "%d,%d,%d,%d,%d,%d", iLocalAddress[0], iLocalAddress[1],
                  iLocalAddress[2], iLocalAddress[3], port >> 8, port & 0xFF);
    if (SendCommand("PORT", argument) <= 0 || ReadReply(0) <= 0) {
        // Closes the listening socket too, so that a refused PORT leaves no open port behind.
        CloseDataConnection();
        return false;
    }
    if (iReply.iClass == 2) {
        iLastError = FtpNoErr;
        return true;
    }
    CloseDataConnection();
    iLastError = FtpReplyErr;
    return false;
}

int CFtpConnection::WaitAndAccept() {
    // Returns the accepted socket or a negative number. The listening socket stays open either
    // way; AcceptDataConnection closes it after success, CloseDataConnection after a failure.
    if (iListenSocket < 0) return -1;
    const double start = Now();
    for (;;) {
        pollfd entry{iListenSocket, POLLIN, 0};
        const int ready = poll(&entry, 1, kSliceMs);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready > 0) {
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const int socket =
                accept4(iListenSocket, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
            if (socket >= 0) {
                if (SameHost(from, iPeerAddress)) return socket;
                // Someone else got in first: turn it away and keep waiting for the server.
                char fromText[INET6_ADDRSTRLEN] = {};
                AddressText(from, fromText, sizeof fromText);
                CString note;
                note.SetLocalized(QStringLiteral(MLOC("DataPeerRefused")));
                note.FormatWithText(fromText);
                Log(note.ToXString().CStr(), kStyleWarning);
                close(socket);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                return -1;
            }
        }
        // Checked after a refused peer as well, so connections from other hosts neither lengthen
        // the wait nor hide a stop.
        if (const int stop = CheckStops()) return stop;
        if (Now() - start > kReplyIdleSeconds) {
            LogFormat(kStyleNotice, "No data received in last %d seconds. Morlu FTP is disconnecting.\r",
                      static_cast<int>(Now() - start));
            return -1;
        }
    }
}

bool CFtpConnection::AcceptDataConnection() {
    const int socket = WaitAndAccept();
    if (socket < 0) {
        // A stop keeps its own error, so the caller does not take it for a connection that failed.
        if (iLastError != FtpDiscErr && iLastError != FtpUserErr) iLastError = FtpInitErr;
        return false;
    }
    // One connection is expected per command, so the port is closed as soon as it has arrived.
    if (iListenSocket >= 0) close(iListenSocket);
    iListenSocket = -1;
    if (iDataSocket >= 0) close(iDataSocket);
    iDataSocket = socket;
    SetSocketTimeouts(socket, kSocketTimeoutMs);
    return true;
}

bool CFtpConnection::OpenDataConnection(const char* command, const char* argument, bool withPret,
                                        uint64_t restartOffset) {
    const double start = Now();
    // Each command below would add its own time to iStartTime; that is switched off, and finish
    // adds the whole span once. Every return from here must go through finish, or the counting
    // stays off.
    iCountControlTime = false;
    auto finish = [&](bool ok) {
        iCountControlTime = true;
        if (ok)
            iStartTime += Now() - start;
        else
            CloseDataConnection();
        return ok;
    };

    if (withPret && iPassive) SendPret(command, argument);
    if (iPassive) {
        if (!EnterPassiveMode()) {
            // The server refused PASV itself, so active mode is tried. iPassive stays false, which
            // spares later transfers the refused command.
            if (iLastError != FtpSrvErr) return finish(false);
            iPassive = false;
            iLastError = FtpNoErr;
            if (!EnterActiveMode()) return finish(false);
        }
    } else if (!EnterActiveMode()) {
        return finish(false);
    }

    // REST applies to the command that follows it, so it comes directly before that one.
    // ReadReplyLines is used because its expected answer is of class 3.
    if (restartOffset > 0) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(restartOffset));
        if (SendCommand("REST", offset) <= 0 || ReadReplyLines(0) <= 0) return finish(false);
        // The command still goes out after a refused REST; iLastError tells the caller that the
        // offset was not taken, even though the connection opens.
        if (iReply.iClass != 3) iLastError = FtpRESTNotSupp;
    }

    // Reads one reply and no further: a 150 must be returned at once. ReadReply would pass over it
    // and wait for the closing reply, which comes only after the data has moved.
    if (SendCommand(command, argument) <= 0 || ReadReplyLines(0) <= 0) return finish(false);
    if (iReply.iClass >= 3) {
        iLastError = FtpReplyErr;
        return finish(false);
    }
    // In active mode the server connects after it has received the command, so accepting earlier
    // would wait in vain. A passive connection is already open here.
    if (!iPassive && !AcceptDataConnection()) return finish(false);
    // The data handshake comes last, when both sides know of the transfer and the socket exists in
    // either mode.
    if (iTlsOn && !iClearData && !StartDataTls()) return finish(false);
    return finish(true);
}

long CFtpConnection::SendData(size_t count) {
    if (count > kDataBufferSize) {
        iLastError = FtpMemErr;
        return kIoFailed;
    }
    const long result = SendAll(iDataSocket, iDataBuffer, count);
    // Gives a failed data send its own error, so it can be told from a failed command; stops and
    // the idle limit keep theirs.
    if (result < 0 && iLastError == FtpSendErr) iLastError = FtpSendDataErr;
    return result;
}

long CFtpConnection::SendBufferData(size_t count) {
    // The upload buffer may not exist, which is reported like a count that does not fit.
    if (!iUploadBuffer || count > kUploadBufferSize) {
        iLastError = FtpMemErr;
        return kIoFailed;
    }
    const long result = SendAll(iDataSocket, iUploadBuffer.get(), count);
    if (result < 0 && iLastError == FtpSendErr) iLastError = FtpSendDataErr;
    return result;
}

long CFtpConnection::ReceiveData(size_t offset) {
    if (offset >= kDataBufferSize) {
        iLastError = FtpMemErr;
        return kIoFailed;
    }
    // An offset lets the caller keep unfinished bytes at the front and append to them.
    const long result = ReceiveWithTimeout(iDataSocket, iDataBuffer + offset, kDataBufferSize - offset);
    if (result == kIoFailed && iLastError == FtpRecvErr) iLastError = FtpRecvDataErr;
    // A full read puts this NUL just behind the buffer's stated size, so iDataBuffer has to be one
    // byte longer than kDataBufferSize.
    if (result > 0) iDataBuffer[offset + static_cast<size_t>(result)] = '\0';
    return result;
}

long CFtpConnection::ReadFileChunk(int fileDescriptor, size_t offset) {
    if (offset >= kDataBufferSize) {
        iLastError = FtpMemErr;
        return kIoFailed;
    }
    ssize_t result;
    // A signal is not the end of the file, so the read is made again; 0 is the end and a negative
    // result a real error.
    do {
        result = read(fileDescriptor, iDataBuffer + offset, kDataBufferSize - offset);
    } while (result < 0 && errno == EINTR);
    // After an error the NUL goes to the offset itself, so earlier bytes still end properly.
    iDataBuffer[offset + static_cast<size_t>(std::max<ssize_t>(result, 0))] = '\0';
    return static_cast<long>(result);
}

int CFtpConnection::SendAbort() {
    if (iControlSocket < 0) {
        iLastError = FtpSendErr;
        return -1;
    }
    // The Telnet interrupt cannot travel inside a TLS stream.
    if (!(iTlsOn && iControlTls)) {
        static const unsigned char kIac = 255, kIp = 244, kDm = 242;
        // Sends the Telnet interrupt and synch, parts of them as urgent data so that a server busy
        // with the transfer notices them. Their results are not looked at; what counts is whether
        // ABOR leaves.
        send(iControlSocket, &kIac, 1, MSG_OOB | MSG_NOSIGNAL);
        send(iControlSocket, &kIp, 1, MSG_NOSIGNAL);
        send(iControlSocket, &kIac, 1, MSG_OOB | MSG_NOSIGNAL);
        send(iControlSocket, &kDm, 1, MSG_NOSIGNAL);
    }
    // The replies to ABOR are not read here. Those that turn up before the next command's answer
    // are dropped by ReadCommandReply.
    return SendCommand("ABOR");
}

void CFtpConnection::CloseDataConnection() {
    if (iSavedSession) {
        SSL_SESSION_free(iSavedSession);
        iSavedSession = nullptr;
    }
    if (iDataTls) {
        if (iDataTlsReady) {
            SSL_shutdown(iDataTls);
            // TLS 1.3 servers send session tickets on the data connection that an upload never
            // reads; closing over unread bytes would reset the connection, and the server would
            // count the upload as failed. So the close is a graceful one: our FIN, then the
            // server's end, read away within a short, bounded wait.
            if (iDataSocket >= 0 && !iAbort.Get()) {
                shutdown(iDataSocket, SHUT_WR);
                const double until = Now() + kCloseWaitSeconds;
                char scrap[4096];
                // The wait is bounded twice: by two seconds, and by one buffer's worth of bytes in
                // case the server keeps sending.
                for (size_t drained = 0; drained < kDataBufferSize;) {
                    const int left = static_cast<int>((until - Now()) * 1000);
                    pollfd entry{iDataSocket, POLLIN, 0};
                    if (left <= 0 || poll(&entry, 1, std::min(left, kSocketTimeoutMs)) <= 0) break;
                    // Readiness reported by poll can be mistaken, and MSG_DONTWAIT keeps such a
                    // case from blocking. 0 is the server's end, which is what the loop waits for.
                    const ssize_t got = recv(iDataSocket, scrap, sizeof scrap, MSG_DONTWAIT);
                    if (got <= 0) break;
                    drained += static_cast<size_t>(got);
                }
            }
        }
        SSL_free(iDataTls);
        FtpTls::ClearErrors();
        iDataTls = nullptr;
    }
    // Cleared here so that the next data socket is not taken for a protected one before its own
    // handshake.
    iDataTlsReady = false;
    if (iDataSocket >= 0) close(iDataSocket);
    iDataSocket = -1;
    // An active connection that never came leaves this socket open, so it is closed together with
    // the data socket.
    if (iListenSocket >= 0) close(iListenSocket);
    iListenSocket = -1;
}
