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

constexpr size_t kReplyLogSize = 16394;
constexpr std::int64_t kStopSliceMicroseconds = 500000;

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsPassCommand(std::string_view name) {
    if (name.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if ((name[i] & ~0x20) != "PASS"[i]) return false;
    return name.size() == 4 || name[4] == ' ';
}

} // namespace

using namespace ftpsocket;

// --- Commands and replies ------------------------------------------------------------------

CFtpConnection::ReplyScope::ReplyScope(CFtpConnection& connection)
    : iConnection(connection), iOutermost(connection.iReplyDepth++ == 0) {
    if (!iOutermost) return;
    iConnection.iReplyLines = 0;
    iConnection.iReplyBytes = 0;
    iConnection.iReplyUntil = Now() + kMaxReplySeconds;
}

int CFtpConnection::SendCommand(const char* name, const char* argument) {
    if (!name) name = "";
    if (!argument) return SendCommandLine(name, nullptr, true);
    const std::string_view view(argument);
    return SendCommandLine(name, &view, true);
}

int CFtpConnection::SendCommand(const char* name, const XString& argument) {
    if (!name) name = "";
    const std::string_view view = argument.View();
    return SendCommandLine(name, &view, true);
}

int CFtpConnection::SendCommandLine(std::string_view name, const std::string_view* argument, bool settle) {
    // A line break or NUL would let a name from a listing or an address smuggle in a second
    // command: refuse the line before anything leaves.
    if (name.empty() || HasLineBreakOrNul(name) || (argument && HasLineBreakOrNul(*argument))) {
        SetLocalizedReply(MLOC("FtpCmdBadChar"), nullptr);
        Log(iReply.GetText(), kStyleWarning);
        iLastError = FtpReplyErr;
        return 0;
    }
    const bool isPass = IsPassCommand(name);
    const bool withArgument = (argument && !argument->empty()) || isPass;
    const size_t argumentLength = argument ? argument->size() : 0;
    if (name.size() + argumentLength > kMaxCommandLength) {
        iLastError = FtpCmdTooLong;
        return 0;
    }
    if (settle && iControlSocket >= 0 && !SettleBeforeCommand()) return -1;
    // A passive request sent ahead was answered above, as an owed reply.
    if (settle) iPassiveAhead = false;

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

    if (isPass)
        Log("PASS ********\r", kStyleCommand);
    else
        Log(line, kStyleCommand, length - 1);

    const double start = Now();
    long sent = SendCore(iControlSocket, line, length, 0, !iConnecting);
    if (sent <= 0) {
        iLastError = FtpSendErr;
        sent = sent == 0 ? -1 : sent;
    }
    AddControlTime(start);
    return static_cast<int>(sent);
}

bool CFtpConnection::SettleBeforeCommand() {
    // What earlier commands are still owed answers them, not this one.
    while (iRepliesOwed > 0) {
        const int read = ReadReply(kStaleReplyRetries);
        if (read > 0) continue;
        if (read == kIoUserStop || read == kIoThreadStop) return false;
        if (iControlSocket < 0 || iLastError == FtpClosedErr) return false;
        AbandonConnection(MLOC("FtpReplyOwed"), nullptr);
        return false;
    }
    return DiscardUnaskedText();
}

// Bytes that arrived before a command is sent cannot answer it: the rest of a reply that had
// more lines than it said (a folder name with a line break in a PWD reply), or a reply to
// nothing. They are shown and passed over, so that the command reads its own reply.
bool CFtpConnection::DiscardUnaskedText() {
    std::string text(iCarryOver, iCarryLength);
    iCarryLength = 0;
    ssl_st* tls = TlsFor(iControlSocket);
    for (;;) {
        if (text.size() > kMaxReplyBytes) {
            ReplyLimit(MLOC("FtpReplyTooLong"), static_cast<long long>(kMaxReplyBytes));
            return false;
        }
        if (!tls || SSL_pending(tls) <= 0) {
            pollfd entry{iControlSocket, POLLIN, 0};
            if (poll(&entry, 1, 0) <= 0) break;
        }
        char chunk[4096];
        long got;
        if (tls) {
            // The socket is non-blocking under TLS: a record without data (a session ticket)
            // ends the look at once.
            FtpTls::ClearErrors();
            got = SSL_read(tls, chunk, sizeof chunk);
            FtpTls::ClearErrors();
        } else {
            got = recv(iControlSocket, chunk, sizeof chunk, MSG_DONTWAIT);
        }
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
    }
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        CString note;
        note.SetLocalized(QStringLiteral(MLOC("FtpUnaskedText")));
        std::string shown = line;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
            shown.pop_back();
        note.FormatWithText(shown.c_str());
        XString noteText = note.ToXString();
        noteText.AppendChar('\r');
        Log(noteText.CStr(), kStyleWarning);
        // The server's notice that it closes the connection still counts.
        if (FtpReply::IsReplyLine(line.c_str()) && line.compare(0, 3, "421") == 0) {
            iReply.Parse(line.c_str());
            iLastError = FtpClosedErr;
            return false;
        }
    }
    return true;
}

int CFtpConnection::ControlStop() {
    if (iAbort.Get()) {
        iLastError = FtpDiscErr;
        return kIoUserStop;
    }
    if (iReadThroughStop == 0 && StopRequested()) {
        iLastError = FtpUserErr;
        return kIoThreadStop;
    }
    return 0;
}

void CFtpConnection::AbandonConnection(const char* key, const char* detail) {
    SetLocalizedReply(key, detail);
    XString line(iReply.GetText());
    line.AppendChar('\r');
    Log(line.CStr(), kStyleWarning);
    if (iConnected.Get() || iControlSocket >= 0) Log("Disconnected\r", kStyleNotice);
    CloseDataConnection();
    CloseControl();
    iConnected.Set(false);
    iLastError = FtpReplyErr;
    iEndedByClient = true;
}

int CFtpConnection::ReplyLimit(const char* key, long long bound) {
    const std::string text = std::to_string(bound);
    AbandonConnection(key, text.c_str());
    return kIoReplyLimit;
}

void CFtpConnection::DropConnection() {
    if (iConnected.Get() || iControlSocket >= 0) Log("Disconnected\r", kStyleNotice);
    CloseDataConnection();
    CloseControl();
    iConnected.Set(false);
}

bool CFtpConnection::ControlConnectionGone() const {
    if (iControlSocket < 0) return true;
    char byte = 0;
    const ssize_t got = recv(iControlSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return false;
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void CFtpConnection::LogLine(const char* line, TranscriptStyle style) {
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    std::string text(line, length);
    text.push_back('\r');
    Log(text.c_str(), style, text.size());
}

int CFtpConnection::ReadControlLine(int retryLimit) {
    ReplyScope scope(*this);
    int slices = retryLimit > 0 ? retryLimit : -1;
    WaitLimits limits;
    limits.slicesLeft = slices > 0 ? &slices : nullptr;
    limits.retryUntil = retryLimit > 0 ? Now() + retryLimit * (kSocketTimeoutMs / 1000.0) : 0;
    limits.replyUntil = iReplyUntil;
    iLineCut = false;
    size_t length = iCarryLength;
    std::memmove(iLineBuffer, iCarryOver, length);
    iCarryLength = 0;
    size_t scanned = 0;
    bool received = false;
    for (;;) {
        if (const void* lf = std::memchr(iLineBuffer + scanned, '\n', length - scanned)) {
            const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - iLineBuffer) + 1;
            size_t rest = end;
            while (rest < length && iLineBuffer[rest] == '\0')
                ++rest;
            iCarryLength = static_cast<uint32_t>(length - rest);
            std::memcpy(iCarryOver, iLineBuffer + rest, iCarryLength);
            iLineBuffer[end] = '\0';
            return static_cast<int>(end);
        }
        scanned = length;
        // A line longer than the buffer keeps its start; the last 100 bytes take what follows
        // until its end arrives.
        if (length >= kLineLimit) {
            length = scanned = kLineKeep;
            iLineCut = true;
        }
        // A server that keeps sending never lets a read wait, where stops are noticed: look
        // between reads. What came stays for the next read.
        if (received) {
            if (const int stop = ControlStop()) {
                std::memcpy(iCarryOver, iLineBuffer, length);
                iCarryLength = static_cast<uint32_t>(length);
                iLineBuffer[0] = '\0';
                return stop;
            }
            if (Now() > iReplyUntil) {
                iLineBuffer[0] = '\0';
                return ReplyLimit(MLOC("FtpReplyTooSlow"), kMaxReplySeconds);
            }
        }
        const long got = ReceiveCore(iControlSocket, iLineBuffer + length, kLineLimit - length, 0, &limits,
                                     iReadThroughStop > 0);
        if (got <= 0) {
            iLineBuffer[length] = '\0';
            if (got == kIoReplyLimit) return ReplyLimit(MLOC("FtpReplyTooSlow"), kMaxReplySeconds);
            // The notice said it: the connection is given up.
            if (got == kIoIdleLimit) DropConnection();
            return static_cast<int>(got);
        }
        received = true;
        iReplyBytes += static_cast<size_t>(got);
        if (iReplyBytes > kMaxReplyBytes) {
            iLineBuffer[0] = '\0';
            return ReplyLimit(MLOC("FtpReplyTooLong"), static_cast<long long>(kMaxReplyBytes));
        }
        length += static_cast<size_t>(got);
    }
}

int CFtpConnection::ReadReplyLines(int retryLimit) {
    ReplyScope scope(*this);
    const double start = Now();
    // Each reply must be whole in its time, even inside a longer ReadReply.
    iReplyUntil = start + kMaxReplySeconds;
    auto fail = [&](int result) {
        AddControlTime(start);
        iAwaitingReply = false;
        // A reply not read whole is still to come: the next command reads it first.
        if (result != 0 && iControlSocket >= 0 && iRepliesOwed == 0) iRepliesOwed = 1;
        if (result == 0) {
            iLastError = FtpClosedErr;
            return 0;
        }
        return result == kIoThreadStop || result == kIoUserStop ? result : static_cast<int>(kIoIdleLimit);
    };

    iReply.Clear();
    bool first = true;
    char code[4] = {};
    int lines = 0;
    int result = 0;
    for (;;) {
        // Lines that keep coming never let a read wait, where stops and time are noticed.
        if (lines > 0) {
            if (const int stop = ControlStop()) return fail(stop);
            if (Now() > iReplyUntil) return fail(ReplyLimit(MLOC("FtpReplyTooSlow"), kMaxReplySeconds));
        }
        iAwaitingReply = first;
        result = ReadControlLine(retryLimit);
        iAwaitingReply = false;
        if (result <= 0) return fail(result);
        ++lines;
        if (++iReplyLines > kMaxReplyLines)
            return fail(ReplyLimit(MLOC("FtpReplyTooManyLines"), kMaxReplyLines));
        if (first) {
            if (!FtpReply::IsReplyLine(iLineBuffer)) {
                // Text without a reply code answers no command; the transcript shows it.
                LogLine(iLineBuffer, kStyleReply);
                continue;
            }
            iReply.Parse(iLineBuffer);
            if (iLineCut) iReply.iCut = true;
            if (!iReply.iMultiLine) break;
            std::memcpy(code, iLineBuffer, 3);
            first = false;
            continue;
        }
        // The last line starts with the code itself and a blank; a middle line that merely
        // begins with a blank and the same number does not end the reply, and is kept whole
        // like every middle line that is not "ddd-text".
        const char after = iLineBuffer[3];
        const bool last = std::memcmp(iLineBuffer, code, 3) == 0 &&
                          (after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '\0');
        if (last || (FtpReply::IsReplyLine(iLineBuffer) && after == '-')) {
            iLineReply.Clear();
            iLineReply.Parse(iLineBuffer);
            iReply.AddText(iLineReply.GetText());
        } else {
            iReply.AddText(iLineBuffer);
        }
        if (iLineCut) iReply.iCut = true;
        if (last) break;
    }

    char text[kReplyLogSize];
    std::snprintf(text, sizeof text, "%d %s\r", iReply.iCode, iReply.GetText());
    Log(text, iReply.iClass == 5 ? kStyleWarning : kStyleReply);
    AddControlTime(start);
    if (iReply.iClass != 1 && iRepliesOwed > 0) --iRepliesOwed;
    if (iReply.iCode == 421) {
        iLastError = FtpClosedErr;
        return kIoIdleLimit;
    }
    return result;
}

int CFtpConnection::ReadReply(int retryLimit) {
    ReplyScope scope(*this);
    for (int preliminary = 0;; ++preliminary) {
        const int result = ReadReplyLines(retryLimit);
        if (result <= 0 || iReply.iClass != 1) return result;
        if (preliminary >= kMaxPreliminaryReplies) {
            ReplyLimit(MLOC("FtpReplyTooManyPreliminary"), kMaxPreliminaryReplies);
            return kIoIdleLimit;
        }
        // The final reply is still due when a stop ends the wait for it.
        if (const int stop = ControlStop()) {
            if (iRepliesOwed == 0) iRepliesOwed = 1;
            return stop;
        }
    }
}

bool CFtpConnection::ReadCommandReply() {
    // A failed read is a failure, whatever the cleared reply's class says.
    if (ReadReply(0) <= 0) return false;
    if (iReply.iClass == 1 || iReply.iClass == 2) return true;
    if (iLastError != FtpClosedErr) iLastError = FtpReplyErr;
    return false;
}

// --- Moving bytes --------------------------------------------------------------------------

ssl_st* CFtpConnection::TlsFor(int socket) const {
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
        FtpTls::ClearErrors();
        const int count = static_cast<int>(std::min<size_t>(size, INT_MAX));
        const int result =
            direction == Direction::Receive ? SSL_read(tls, buffer, count) : SSL_write(tls, buffer, count);
        if (result > 0) return result;
        const int savedErrno = errno;
        const int kind = SSL_get_error(tls, result);
        FtpTls::ClearErrors();
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE ||
            (kind == SSL_ERROR_SYSCALL && IsRetryableErrno(savedErrno))) {
            *idleSlice = WaitForSocket(socket, kind == SSL_ERROR_WANT_WRITE);
            *wouldBlock = true;
            return kIoFailed;
        }
        if (kind == SSL_ERROR_ZERO_RETURN && direction == Direction::Receive) return 0;
        return kIoFailed;
    }
    if (direction == Direction::Receive) {
        // The wait happens in poll, not inside the receive: a receive that sleeps takes the
        // socket's lock again on waking, against the packets still arriving, and on a loaded
        // machine that spinning costs more than the reply itself. A reply is rarely there
        // before it is waited for, so the control connection is not asked first.
        ssize_t result = -1;
        if (socket != iControlSocket) {
            result = recv(socket, buffer, size, flags | MSG_DONTWAIT);
            if (result >= 0 || !IsRetryableErrno(errno)) return result >= 0 ? result : kIoFailed;
        }
        pollfd entry{socket, POLLIN, 0};
        const int ready = poll(&entry, 1, kSocketTimeoutMs);
        // What the wait brought is taken at once, as a receive that slept would have.
        if (ready > 0) {
            result = recv(socket, buffer, size, flags | MSG_DONTWAIT);
            if (result >= 0 || !IsRetryableErrno(errno)) return result >= 0 ? result : kIoFailed;
        }
        *idleSlice = ready == 0;
        *wouldBlock = true;
        return kIoFailed;
    }
    const ssize_t result = send(socket, buffer, size, flags | MSG_NOSIGNAL);
    if (result >= 0) return result;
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
    if (result >= 0 || !wouldBlock) return result;
    if (userStop) return kIoUserStop;
    if (threadStop) return kIoThreadStop;
    return kIoWouldBlock;
}

long CFtpConnection::ReceiveWithTimeout(int socket, char* buffer, size_t size, int flags) {
    return ReceiveCore(socket, buffer, size, flags, nullptr, false);
}

long CFtpConnection::ReceiveCore(int socket, char* buffer, size_t size, int flags, const WaitLimits* limits,
                                 bool retryThreadStop) {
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
        if (result == kIoThreadStop && retryThreadStop) result = kIoWouldBlock;
        if (result != kIoWouldBlock) {
            if (result == kIoFailed) iLastError = FtpRecvErr;
            return result;
        }
        const double now = Now();
        if (limits) {
            const bool slicesUsed = limits->slicesLeft && idleSlice && --*limits->slicesLeft <= 0;
            if (slicesUsed || (limits->retryUntil > 0 && now >= limits->retryUntil)) {
                iLastError = FtpRecvErr;
                return kIoFailed;
            }
            if (limits->replyUntil > 0 && now > limits->replyUntil) return kIoReplyLimit;
        }
        const int limit = iAwaitingReply ? kReplyIdleSeconds : kTransferIdleSeconds;
        if (now - start > limit) return EndAtIdleLimit(true, now - start);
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
    double start = std::floor(Now());
    double lastRefresh = start;
    size_t sent = 0;
    while (sent < count) {
        bool wouldBlock = false;
        bool idleSlice = false;
        long result = kIoFailed;
        if (socket >= 0) {
            ssl_st* tls = TlsFor(socket);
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
            // A peer that takes a few bytes at a time never lets a send wait, where stops are
            // noticed: look between the pieces.
            if (sent < count) {
                if (iAbort.Get()) return kIoUserStop;
                if (!retryThreadStop && StopRequested()) return kIoThreadStop;
            }
            continue;
        }
        if (result == kIoWouldBlock) {
            const double now = Now();
            if (now - start > kTransferIdleSeconds) return EndAtIdleLimit(false, now - start);
            if (now - lastRefresh >= 4) {
                SendProgress(0, 0, false);
                lastRefresh = now;
            }
            continue;
        }
        if (result == 0) result = kIoFailed;
        if (result == kIoFailed) iLastError = FtpSendErr;
        return result;
    }
    return static_cast<long>(sent);
}

void CFtpConnection::LogIdleLimit(bool receiving, double seconds) {
    LogFormat(kStyleNotice,
              receiving ? "No data received in last %d seconds. Morlu FTP is disconnecting.\r"
                        : "Couldn't send any data in last %d seconds. Morlu FTP is disconnecting.\r",
              static_cast<int>(seconds));
}

long CFtpConnection::EndAtIdleLimit(bool receiving, double seconds) {
    LogIdleLimit(receiving, seconds);
    iLastError = FtpClosedErr;
    iIdleLimitEnded = std::max(1, static_cast<int>(seconds));
    iEndedByClient = true;
    return kIoIdleLimit;
}

int CFtpConnection::IsSocketAlive(int socket) {
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
        errno = EPIPE;
        return -1;
    }
    return 1;
}

int CFtpConnection::CheckStops() {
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
        // At least a microsecond: what rounding leaves of a wait must still move the clock on.
        SleepMicroseconds(std::clamp<std::int64_t>(std::llround(left * 1e6), 1, kStopSliceMicroseconds));
    }
}

void CFtpConnection::AddControlTime(double since) {
    if (iCountControlTime) iStartTime += Now() - since;
}
