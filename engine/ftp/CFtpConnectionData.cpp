#include "engine/core/AppBridge.h"
#include "engine/core/EngineClock.h"
#include "engine/core/EngineHelpers.h"
#include "engine/ftp/CFtpConnection.h"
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

namespace {

// How long closing a TLS data connection waits for the server's end of it.
constexpr double kCloseWaitSeconds = 2;
// The slice of a wait for a transfer's data, between looks at the stops.
constexpr int kStopPollMs = 200;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The address and port of a PASV reply: the first run of six numbers parted by commas (or
// dots) in the text, "h1,h2,h3,h4,p1,p2", each 0-255, leading zeros allowed. A first run
// with a number above 255 makes the reply unreadable; no other run is guessed at.
bool ParsePassiveReply(const char* text, std::string& address, uint16_t& port) {
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length; ++i) {
        if (!IsDigit(text[i]) || (i > 0 && IsDigit(text[i - 1]))) continue;
        int values[6] = {};
        size_t at = i;
        int count = 0;
        bool tooLarge = false;
        for (; count < 6; ++count) {
            if (count > 0) {
                if (at + 1 >= length || (text[at] != ',' && text[at] != '.') || !IsDigit(text[at + 1])) break;
                ++at;
            }
            int value = 0;
            while (at < length && IsDigit(text[at])) {
                value = std::min(value * 10 + (text[at] - '0'), 1000);
                ++at;
            }
            tooLarge = tooLarge || value > 255;
            values[count] = value;
        }
        if (count < 6) continue;
        // A seventh number would make the six something else.
        if (tooLarge || (at + 1 < length && (text[at] == ',' || text[at] == '.') && IsDigit(text[at + 1])))
            return false;
        address = std::to_string(values[0]) + '.' + std::to_string(values[1]) + '.' +
                  std::to_string(values[2]) + '.' + std::to_string(values[3]);
        port = static_cast<uint16_t>(values[4] * 256 + values[5]);
        return port != 0;
    }
    return false;
}

// The port of an EPSV reply: "(|||port|)", where "|" stands for whatever printable character
// follows "(" (RFC 2428). The protocol and address fields should be empty; whatever they say
// is never followed (`named` tells that they said something), the peer is.
bool ParseExtendedPassiveReply(const char* text, uint16_t& port, bool& named) {
    const char* open = std::strchr(text, '(');
    if (!open) return false;
    const char mark = open[1];
    if (mark < 33 || mark > 126 || IsDigit(mark)) return false;
    const char* at = open + 2;
    named = false;
    for (int field = 0; field < 2; ++field) {
        const char* end = std::strchr(at, mark);
        if (!end) return false;
        named = named || end > at;
        at = end + 1;
    }
    long value = 0;
    int digits = 0;
    for (; IsDigit(*at) && digits <= 5; ++at, ++digits)
        value = value * 10 + (*at - '0');
    if (digits == 0 || digits > 5 || at[0] != mark || at[1] != ')' || value < 1 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

using namespace ftpsocket;

// --- Data connections ----------------------------------------------------------------------------

bool CFtpConnection::ConnectDataSocket(int* slot, uint16_t port) {
    if (iPeerAddressLength == 0 || port == 0) {
        iLastError = FtpInitErr;
        return false;
    }
    sockaddr_storage peer = iPeerAddress;
    SetPort(peer, port);
    // A clear data connection is non-blocking from the start: every wait on it is a poll in
    // slices anyway, and a file's worth of time-out and mode switches is saved per connection.
    const bool clear = !iTlsOn || iClearData;
    const int socket = ::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC | (clear ? SOCK_NONBLOCK : 0), 0);
    if (socket < 0) {
        iLastError = FtpSockErr;
        return false;
    }
    if (!clear) SetSocketTimeouts(socket, kSocketTimeoutMs);
    if (ConnectWithTimeout(socket, reinterpret_cast<const sockaddr*>(&peer), iPeerAddressLength) != 0) {
        close(socket);
        return false;
    }
    if (iAbort.Get()) {
        iLastError = FtpDiscErr;
        close(socket);
        return false;
    }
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
    if (SendCommand("PRET", text) <= 0) return false;
    return ReadCommandReply();
}

bool CFtpConnection::EnterPassiveMode() {
    // PASV can only name an IPv4 address (pure-ftpd answers it over IPv6 with "Use EPSV
    // instead"); EPSV names only a port, on the control connection's peer.
    const bool extended = iPeerAddress.ss_family == AF_INET6;
    const char* command = extended ? "EPSV" : "PASV";
    for (int attempt = 0; attempt < 4; ++attempt) {
        const bool ahead = iPassiveAhead;
        iPassiveAhead = false;
        if ((!ahead && SendCommand(command) <= 0) || ReadReply(0) <= 0) return false;
        if (iReply.iCode != (extended ? 229 : 227)) {
            iLastError = iReply.iClass == 5 ? FtpSrvErr : FtpReplyErr;
            return false;
        }
        std::string named;
        bool namesAddress = false;
        uint16_t port = 0;
        const bool readable = extended ? ParseExtendedPassiveReply(iReply.GetText(), port, namesAddress)
                                       : ParsePassiveReply(iReply.GetText(), named, port);
        if (!readable) {
            const std::string reply(iReply.GetText());
            SetLocalizedReply(extended ? MLOC("FtpEpsvUnreadable") : MLOC("FtpPasvUnreadable"),
                              reply.c_str());
            XString line(iReply.GetText());
            line.AppendChar('\r');
            Log(line.CStr(), kStyleWarning);
            iLastError = FtpInitErr;
            return false;
        }
        // The data connection goes to the control connection's peer whatever the reply names,
        // so that a server cannot send us to a third host.
        if (extended) {
            if (namesAddress) Log("Server address for EPSV mode has been changed!\n", kStyleWarning);
        } else {
            char peerText[INET6_ADDRSTRLEN] = {};
            AddressText(iPeerAddress, peerText, sizeof peerText);
            if (named != peerText) Log("Server address for PASV mode has been changed!\n", kStyleWarning);
        }
        iDataPort = port;
        if (ConnectDataSocket(&iDataSocket, port)) return true;
        if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
        if (ConnectDataSocket(&iDataSocket, port)) return true;
        if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
    }
    return false;
}

bool CFtpConnection::SendPassiveAhead() {
    if (!iPassive || iPassiveAhead) return false;
    if (SendCommand(iPeerAddress.ss_family == AF_INET6 ? "EPSV" : "PASV") <= 0) return false;
    ++iRepliesOwed;
    iPassiveAhead = true;
    return true;
}

bool CFtpConnection::CreateListenSocket() {
    if (iListenSocket >= 0) close(iListenSocket);
    const bool v6 = iPeerAddress.ss_family == AF_INET6;
    iListenSocket = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (iListenSocket < 0) {
        iLastError = FtpSockErr;
        return false;
    }
    // Bound to the address PORT or EPRT announces, not to every interface.
    sockaddr_storage local{};
    socklen_t length = 0;
    if (v6) {
        if (iControlLocal.ss_family != AF_INET6) {
            close(iListenSocket);
            iListenSocket = -1;
            iLastError = FtpSockErr;
            return false;
        }
        local = iControlLocal;
        length = sizeof(sockaddr_in6);
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(local);
        v4.sin_family = AF_INET;
        std::memcpy(&v4.sin_addr, iLocalAddress, 4);
        length = sizeof(sockaddr_in);
    }
    SetPort(local, 0);
    socklen_t named = sizeof local;
    if (bind(iListenSocket, reinterpret_cast<const sockaddr*>(&local), length) != 0 ||
        getsockname(iListenSocket, reinterpret_cast<sockaddr*>(&local), &named) != 0) {
        close(iListenSocket);
        iListenSocket = -1;
        iLastError = FtpSockErr;
        return false;
    }
    // Network order while PORT or EPRT is built.
    iDataPort = v6 ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                   : reinterpret_cast<const sockaddr_in&>(local).sin_port;
    if (listen(iListenSocket, 1) != 0) {
        close(iListenSocket);
        iListenSocket = -1;
        iLastError = FtpInitErr;
        return false;
    }
    return true;
}

bool CFtpConnection::EnterActiveMode() {
    // PORT can only name an IPv4 address; over IPv6 EPRT names ours. Either way the server
    // is the one that must connect.
    if (iPeerAddress.ss_family == AF_INET6) return EnterExtendedActiveMode();
    if (iPeerAddress.ss_family != AF_INET) {
        Log(LocalizedXString(MLOC("ActiveNeedsIPv4")).CStr(), kStyleWarning);
        iLastError = FtpSockErr;
        return false;
    }
    if (!CreateListenSocket()) return false;
    const uint16_t port = ntohs(iDataPort);
    char argument[64];
    std::snprintf(argument, sizeof argument, "%d,%d,%d,%d,%d,%d", iLocalAddress[0], iLocalAddress[1],
                  iLocalAddress[2], iLocalAddress[3], port >> 8, port & 0xFF);
    if (SendCommand("PORT", argument) <= 0 || ReadReply(0) <= 0) {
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

bool CFtpConnection::EnterExtendedActiveMode() {
    if (!CreateListenSocket()) return false;
    char address[INET6_ADDRSTRLEN] = {};
    AddressText(iControlLocal, address, sizeof address);
    char argument[INET6_ADDRSTRLEN + 16];
    std::snprintf(argument, sizeof argument, "|2|%s|%d|", address, ntohs(iDataPort));
    if (SendCommand("EPRT", argument) <= 0 || ReadReply(0) <= 0) {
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

bool CFtpConnection::AcceptAfterReply() {
    if (ReadTransferReply() <= 0) return false;
    // A refusal: no connection will come.
    if (iTransferRefused) {
        iLastError = FtpReplyErr;
        return false;
    }
    return true;
}

int CFtpConnection::WaitAndAccept() {
    if (iListenSocket < 0) return -1;
    const double start = Now();
    for (;;) {
        // The server may answer the transfer instead of connecting: a refusal, or a success
        // with nothing to send.
        const bool watchControl = !iTransferAnswered && iRepliesOwed > 0 && iControlSocket >= 0;
        if (watchControl && ControlBytesWaiting()) {
            if (!AcceptAfterReply()) return -1;
            continue;
        }
        pollfd entries[2] = {{iListenSocket, POLLIN, 0}, {iControlSocket, POLLIN, 0}};
        const int ready = poll(entries, watchControl ? 2 : 1, kSliceMs);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready > 0 && entries[0].revents != 0) {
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
        } else if (ready > 0 && watchControl && entries[1].revents != 0) {
            if (!AcceptAfterReply()) return -1;
            continue;
        }
        if (const int stop = CheckStops()) return stop;
        // Answered with success and no connection came: the transfer had nothing to send.
        if (iTransferAnswered && Now() - iTransferAnsweredAt >= kFinalReplyGraceSeconds) {
            iLastError = FtpNoErr;
            return -1;
        }
        if (Now() - start > kReplyIdleSeconds) {
            LogIdleLimit(true, Now() - start);
            return -1;
        }
    }
}

bool CFtpConnection::AcceptDataConnection() {
    const int socket = WaitAndAccept();
    if (socket < 0) {
        // A transfer the server ended with success without connecting: there is nothing to read.
        if (iTransferAnswered && iLastError == FtpNoErr) {
            if (iListenSocket >= 0) close(iListenSocket);
            iListenSocket = -1;
            return true;
        }
        if (iLastError != FtpDiscErr && iLastError != FtpUserErr && iLastError != FtpReplyErr &&
            iLastError != FtpClosedErr)
            iLastError = FtpInitErr;
        return false;
    }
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
    iCountControlTime = false;
    iTransferAnswered = false;
    iTransferRefused = false;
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
            if (iLastError != FtpSrvErr) return finish(false);
            iPassive = false;
            iLastError = FtpNoErr;
            if (!EnterActiveMode()) return finish(false);
        }
    } else if (!EnterActiveMode()) {
        return finish(false);
    }

    if (restartOffset > 0) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(restartOffset));
        if (SendCommand("REST", offset) <= 0 || ReadReplyLines(0) <= 0) return finish(false);
        if (iReply.iClass != 3) iLastError = FtpRESTNotSupp;
    }

    if (SendCommand(command, argument) <= 0 || ReadReplyLines(0) <= 0) return finish(false);
    if (iReply.iClass >= 3) {
        iLastError = FtpReplyErr;
        return finish(false);
    }
    // Accepted with 1xx: the transfer's final reply is owed, whatever happens to the data
    // connection from here on. Answered at once with 2xx: that was the final reply.
    if (iReply.iClass == 1) {
        ++iRepliesOwed;
    } else {
        iTransferAnswered = true;
        iTransferAnsweredAt = Now();
    }
    if (!iPassive && !AcceptDataConnection()) return finish(false);
    if (iDataSocket >= 0 && iTlsOn && !iClearData && !StartDataTls()) return finish(false);
    return finish(true);
}

bool CFtpConnection::ControlBytesWaiting() const {
    if (iCarryLength > 0) return true;
    ssl_st* tls = TlsFor(iControlSocket);
    return tls && SSL_pending(tls) > 0;
}

long CFtpConnection::ReadTransferReply() {
    const int read = ReadReplyLines(0);
    if (read <= 0) {
        if (read == 0) iLastError = FtpClosedErr;
        return read == 0 ? static_cast<long>(kIoFailed) : static_cast<long>(read);
    }
    if (iReply.iClass == 1) return 1;
    // The final reply: what the data connection still holds is read to its end (a short
    // grace), and the transfer is judged by this reply afterwards (FinishDataTransfer).
    iTransferAnswered = true;
    iTransferRefused = iReply.iClass > 2;
    iTransferAnsweredAt = Now();
    return 1;
}

long CFtpConnection::AwaitTransferData() {
    if (iDataSocket < 0) return 1; // the receive reports it
    ssl_st* dataTls = TlsFor(iDataSocket);
    const double start = Now();
    double lastRefresh = start;
    for (;;) {
        if (dataTls && SSL_pending(dataTls) > 0) return 1;
        const bool watchControl = !iTransferAnswered && iRepliesOwed > 0 && iControlSocket >= 0;
        const bool controlWaiting = watchControl && ControlBytesWaiting();
        pollfd entries[2] = {{iDataSocket, POLLIN, 0}, {iControlSocket, POLLIN, 0}};
        // Short slices: a stop is seen well within a second. The data comes first, so that
        // nothing it holds is lost to a final reply that overtook it.
        const int ready = poll(entries, watchControl ? 2 : 1, controlWaiting ? 0 : kStopPollMs);
        if (ready < 0 && errno != EINTR) return 1; // the receive reports it
        if (ready > 0 && entries[0].revents != 0) return 1;
        if (controlWaiting || (ready > 0 && watchControl && entries[1].revents != 0)) {
            const long read = ReadTransferReply();
            if (read <= 0) return read;
            continue;
        }
        if (const int stop = CheckStops()) return stop;
        const double now = Now();
        if (iTransferAnswered && now - iTransferAnsweredAt >= kFinalReplyGraceSeconds) return 0;
        if (now - std::floor(start) > kTransferIdleSeconds) return EndAtIdleLimit(true, now - start);
        if (now - lastRefresh >= 4) {
            SendProgress(0, 0, false);
            lastRefresh = now;
        }
    }
}

long CFtpConnection::SendData(size_t count) {
    if (count > kDataBufferSize) {
        iLastError = FtpMemErr;
        return kIoFailed;
    }
    const long result = SendAll(iDataSocket, iDataBuffer, count);
    if (result < 0 && iLastError == FtpSendErr) iLastError = FtpSendDataErr;
    return result;
}

long CFtpConnection::SendBufferData(size_t count) {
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
    // An active transfer the server ended without connecting: its data is empty.
    if (iDataSocket < 0 && iTransferAnswered && iLastError == FtpNoErr) return 0;
    const long ready = AwaitTransferData();
    if (ready <= 0) {
        if (ready == kIoIdleLimit) DropConnection();
        return ready;
    }
    const long result = ReceiveWithTimeout(iDataSocket, iDataBuffer + offset, kDataBufferSize - offset);
    if (result == kIoFailed && iLastError == FtpRecvErr) iLastError = FtpRecvDataErr;
    // The notice said it: after the idle limit nothing more is waited for on this connection.
    if (result == kIoIdleLimit) DropConnection();
    if (result > 0) iDataBuffer[offset + static_cast<size_t>(result)] = '\0';
    return result;
}

long CFtpConnection::ReadFileChunk(int fileDescriptor, size_t offset) {
    if (offset >= kDataBufferSize) {
        iLastError = FtpMemErr;
        return kIoFailed;
    }
    ssize_t result;
    do {
        result = read(fileDescriptor, iDataBuffer + offset, kDataBufferSize - offset);
    } while (result < 0 && errno == EINTR);
    iDataBuffer[offset + static_cast<size_t>(std::max<ssize_t>(result, 0))] = '\0';
    return static_cast<long>(result);
}

int CFtpConnection::SendAbort(bool interrupt) {
    if (iControlSocket < 0) {
        iLastError = FtpSendErr;
        return -1;
    }
    // The Telnet interrupt cannot travel inside a TLS stream.
    if (interrupt && !(iTlsOn && iControlTls)) {
        static const unsigned char kIac = 255, kIp = 244, kDm = 242;
        send(iControlSocket, &kIac, 1, MSG_OOB | MSG_NOSIGNAL);
        send(iControlSocket, &kIp, 1, MSG_NOSIGNAL);
        send(iControlSocket, &kIac, 1, MSG_OOB | MSG_NOSIGNAL);
        send(iControlSocket, &kDm, 1, MSG_NOSIGNAL);
    }
    // Goes out at once, ahead of the replies the transfer still owes, and owes one of its own.
    const int sent = SendCommandLine("ABOR", nullptr, false);
    if (sent > 0) ++iRepliesOwed;
    return sent;
}

void CFtpConnection::CutDataConnection() {
    if (iDataTls) {
        // No close_notify goes out, but the session counts as shut down, so that freeing it
        // does not mark it spent.
        SSL_set_shutdown(iDataTls, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(iDataTls);
        FtpTls::ClearErrors();
        iDataTls = nullptr;
    }
    iDataTlsReady = false;
    if (iDataSocket >= 0) {
        const linger reset{1, 0};
        setsockopt(iDataSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    CloseDataConnection();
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
                for (size_t drained = 0; drained < kDataBufferSize && !iAbort.Get();) {
                    const int left = static_cast<int>((until - Now()) * 1000);
                    pollfd entry{iDataSocket, POLLIN, 0};
                    if (left <= 0 || poll(&entry, 1, std::min(left, kSocketTimeoutMs)) <= 0) break;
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
    iDataTlsReady = false;
    if (iDataSocket >= 0) close(iDataSocket);
    iDataSocket = -1;
    if (iListenSocket >= 0) close(iListenSocket);
    iListenSocket = -1;
}
