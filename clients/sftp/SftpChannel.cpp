/*
 * Cuts the byte stream of one libssh channel into whole SFTP messages and matches each reply to
 * the request it answers. Requests go out through Send, and what libssh does not take at once is
 * queued in iOut. Replies come in while Pump polls: libssh calls OnData, Arrived finds the message
 * borders, and Take routes, stores or drops each message by its id. Open has to succeed before
 * requests are made, and a caller that wants replies has to keep pumping. The first failure is
 * recorded by Lose and is final: Send and Pump return false from then on.
 */
#include "clients/sftp/SftpChannel.h"

#include "clients/sftp/SftpProtocol.h"
#include "clients/sftp/SshSession.h"
#include "engine/core/EngineClock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <libssh/libssh.h>

namespace {

// SFTP numbers are big-endian: the bytes 00 00 01 02 give 258. Reading byte by byte works at any
// alignment, and the unsigned type keeps bytes above 0x7F from being sign-extended. Four readable
// bytes are required.
std::uint32_t ReadUint32(const char* at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

} // namespace

// The type is compared too, because a handle or data reply leaves status at 0, which is also
// SFTP's code for success.
bool SftpChannel::Reply::IsStatus(std::uint32_t code) const {
    return type == sftp::kStatus && status == code;
}

SftpChannel::SftpChannel(SshSession& session) : iSession(session) {}

SftpChannel::~SftpChannel() {
    if (!iChannel) return;
    // The session must outlive this object. The order below matters: the session leaves the event
    // before the event is freed, and the callbacks are taken off before the channel is freed,
    // because libssh holds a pointer to iCallbacks, a member that is about to vanish.
    SshSocketGuard::Call call(iSession.Guard());
    if (iEvent) {
        ssh_event_remove_session(iEvent, iSession.Get());
        ssh_event_free(iEvent);
    }
    ssh_remove_channel_callbacks(iChannel, &iCallbacks);
    ssh_channel_free(iChannel);
}

int SftpChannel::OnData(ssh_session, ssh_channel, void* data, std::uint32_t length, int isStderr,
                        void* self) {
    // What the server's SFTP program writes to its error stream is no reply.
    if (isStderr) return static_cast<int>(length);
    // The count returned tells libssh how much was consumed; it keeps the remainder in its own
    // buffer.
    return static_cast<int>(static_cast<SftpChannel*>(self)->Arrived(static_cast<char*>(data), length));
}

bool SftpChannel::Sized(std::uint32_t size) {
    // One byte is the least, since every message has a type. The check comes before any reserve,
    // so an absurd length cannot cause a huge allocation.
    if (size >= 1 && size <= sftp::kMaxIncomingMessage) return true;
    Lose(QStringLiteral("The SFTP server sent a message of %1 bytes").arg(size));
    return false;
}

// Messages may be split or joined at any byte. Say 11 bytes come: a length of 5, its 5 bytes, and
// 2 bytes of the next length field. The first message is read in place and used becomes 9; the
// last 2 bytes go to iPartial with iPartialLength still 0. The next call takes 2 more bytes to
// complete the length, then gathers the body.
std::size_t SftpChannel::Arrived(char* bytes, std::size_t length) {
    iCame = true;
    // Take may run a receiver that sends new requests; this flag makes Send queue them.
    iInLibrary = true;
    std::size_t used = 0;
    while (!iLost && used < length) {
        if (!iPartial.empty()) {
            // A message whose start came before: first its length, then the rest of it.
            if (iPartialLength == 0) {
                const std::size_t take = std::min(4 - iPartial.size(), length - used);
                iPartial.append(bytes + used, take);
                used += take;
                if (iPartial.size() < 4) break;
                const std::uint32_t size = ReadUint32(iPartial.data());
                if (!Sized(size)) break;
                iPartialLength = 4 + std::size_t(size);
                iPartial.reserve(iPartialLength);
            }
            const std::size_t take = std::min(iPartialLength - iPartial.size(), length - used);
            iPartial.append(bytes + used, take);
            used += take;
            // Here the input is used up, since take was limited only by it; the gathered bytes
            // stay for the next call.
            if (iPartial.size() < iPartialLength) break;
            // The message is read where it lies in iPartial, so the buffer may be cleared only
            // after Take returns.
            Take(iPartial.data() + 4, iPartialLength - 4);
            iPartial.clear();
            iPartialLength = 0;
            continue;
        }
        const std::size_t left = length - used;
        if (left >= 4) {
            const std::uint32_t size = ReadUint32(bytes + used);
            if (!Sized(size)) break;
            if (left - 4 >= size) {
                // Whole: read where the library holds it.
                used += 4 + std::size_t(size);
                // used is already past the message, so going back by size gives its first byte
                // after the length field: with size 5 and a start at 0, used is 9 and the message
                // begins at 4.
                Take(bytes + used - size, size);
                continue;
            }
            iPartialLength = 4 + std::size_t(size);
            iPartial.reserve(iPartialLength);
        }
        // The start of a message is gathered here: the library keeps nothing of ours, so its
        // window stays open and its next poll reads the socket.
        iPartial.assign(bytes + used, left);
        used = length;
    }
    iInLibrary = false;
    // A lost channel takes nothing more.
    return iLost ? length : used;
}

void SftpChannel::Lose(const QString& reason) {
    // Later failures are often consequences of the first, so its reason is the one kept.
    if (iLost) return;
    iLost = true;
    iLostReason = reason;
}

// Repeats a non-blocking libssh call until it stops answering SSH_AGAIN. The result is written
// only on failure. The rule gets the fixed start time, so it measures the whole wait for this
// step.
bool SftpChannel::WaitForChannel(const std::function<int()>& call, const WaitRule& wait, Result* result) {
    const double since = EngineClock::Monotonic();
    for (;;) {
        int rc;
        {
            // The guard covers the library call alone and ends before the wait rule and the socket
            // wait run.
            SshSocketGuard::Call guard(iSession.Guard());
            rc = call();
        }
        if (rc == SSH_OK) return true;
        if (rc != SSH_AGAIN) {
            Lose(iSession.Error("The SFTP subsystem could not be started"));
            *result = Result::Lost;
            return false;
        }
        if (!wait(since)) {
            *result = Result::Stopped;
            return false;
        }
        iSession.WaitSocket(kSliceMs);
    }
}

SftpChannel::Result SftpChannel::Open(const WaitRule& wait) {
    iChannel = ssh_channel_new(iSession.Get());
    if (!iChannel) {
        Lose(iSession.Error("No SSH channel could be made"));
        return Result::Lost;
    }
    Result result = Result::Done;
    // The second step runs only if the first succeeded: a subsystem can be requested only on an
    // open channel. On failure iChannel stays set and the destructor frees it.
    if (!WaitForChannel([this] { return ssh_channel_open_session(iChannel); }, wait, &result) ||
        !WaitForChannel([this] { return ssh_channel_request_subsystem(iChannel, "sftp"); }, wait, &result))
        return result;

    // This sets the size field by which libssh tells which callbacks the structure holds. The
    // callbacks are in place before INIT goes out, so the version reply reaches OnData.
    ssh_callbacks_init(&iCallbacks);
    iCallbacks.userdata = this;
    iCallbacks.channel_data_function = &SftpChannel::OnData;
    ssh_set_channel_callbacks(iChannel, &iCallbacks);
    iEvent = ssh_event_new();
    if (iEvent && ssh_event_add_session(iEvent, iSession.Get()) != SSH_OK) {
        ssh_event_free(iEvent);
        iEvent = nullptr;
    }
    if (!iEvent) {
        Lose(QStringLiteral("No SSH event could be made"));
        return Result::Lost;
    }

    SftpMessage init = SftpMessage::Init(sftp::kVersion);
    const std::string& bytes = init.Bytes();
    // Id 0 is free for this, because NewId starts at 1.
    if (!Send(bytes.data(), bytes.size(), 0, nullptr)) return Result::Lost;
    // INIT has no id: the entry made for it is not a request in flight.
    iPending.erase(0);
    const double since = EngineClock::Monotonic();
    while (iVersion == 0) {
        if (!Pump(kSliceMs)) return Result::Lost;
        if (iVersion != 0) break;
        // The later of the two times counts: iLastActivity is 0 before the first bytes come, and
        // that alone would look like an endless silence.
        if (!wait(std::max(since, iLastActivity))) return Result::Stopped;
    }
    if (iVersion < sftp::kVersion) {
        Lose(QStringLiteral("The server speaks SFTP version %1 only").arg(iVersion));
        return Result::Lost;
    }
    return Result::Done;
}

bool SftpChannel::Send(SftpMessage& request, Receiver* receiver) {
    const std::string& bytes = request.Bytes();
    return Send(bytes.data(), bytes.size(), request.Id(), receiver);
}

// True means written or queued, not that the server has it. The id must not belong to a request
// still in flight, whose entry would be overwritten.
bool SftpChannel::Send(const char* bytes, std::size_t length, std::uint32_t id, Receiver* receiver) {
    if (iLost) return false;
    iPending[id] = Pending{receiver ? Mode::Route : Mode::Drop, receiver};
    // With bytes still queued, new ones must go behind them; writing directly could put this
    // request into the middle of a half-sent one.
    if (!iOut.empty() || iInLibrary || iHeld) {
        iOut.append(bytes, length);
        // The library is not called from its own callback: the pump sends it.
        if (iInLibrary || iHeld) return true;
        return Flush();
    }
    int written;
    {
        SshSocketGuard::Call call(iSession.Guard());
        written = ssh_channel_write(iChannel, bytes, static_cast<std::uint32_t>(length));
    }
    // SSH_AGAIN is itself negative, so it is sorted out before the error test. After a partial
    // write, say 100 of 300 bytes, the other 200 are queued and go first next time.
    if (written == SSH_AGAIN) written = 0;
    if (written < 0) {
        Lose(iSession.Error("The SSH connection was lost"));
        return false;
    }
    if (static_cast<std::size_t>(written) < length) iOut.append(bytes + written, length - written);
    return true;
}

bool SftpChannel::Release() {
    iHeld = false;
    // Inside the callback nothing is written here; the Flush at the end of Pump does it.
    return !iLost && (iInLibrary || Flush());
}

// True means the channel still works, not that iOut is empty: when libssh takes no more for now,
// the rest waits for a later call.
bool SftpChannel::Flush() {
    while (!iOut.empty()) {
        int written;
        {
            SshSocketGuard::Call call(iSession.Guard());
            written = ssh_channel_write(iChannel, iOut.data(), static_cast<std::uint32_t>(iOut.size()));
        }
        if (written == SSH_AGAIN || written == 0) return true;
        if (written < 0) {
            Lose(iSession.Error("The SSH connection was lost"));
            return false;
        }
        iOut.erase(0, static_cast<std::size_t>(written));
    }
    return true;
}

void SftpChannel::Forget(std::uint32_t id) {
    const auto it = iPending.find(id);
    // The entry stays, in Drop mode, so that Drain still waits for the reply. The receiver pointer
    // is cleared, so the receiver may be destroyed once its ids are forgotten. A reply that had
    // already come is removed from iStored instead.
    if (it != iPending.end()) it->second = Pending{Mode::Drop, nullptr};
    iStored.erase(id);
}

bool SftpChannel::TakeIn(int waitMs) {
    iCame = false;
    // What has come already, without waiting.
    const int now = ssh_channel_poll(iChannel, 0);
    // iCame decides, not the poll's count, because OnData may have consumed the bytes already. It
    // is tested before error and end of stream, so replies that came just before a close are still
    // handed out.
    if (iCame) return true;
    if (now == SSH_ERROR) {
        Lose(iSession.Error("The SSH connection was lost"));
        return false;
    }
    if (now == SSH_EOF) {
        Lose(QStringLiteral("The server closed the SFTP channel"));
        return false;
    }
    // False without Lose means only that nothing came; Pump tells the two apart by iLost.
    if (waitMs <= 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The event can wake for traffic that is not channel data, so the wait resumes with the time
    // left: woken after 30 of 100 ms, it polls for 70 more.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return false;
        const int polled = ssh_event_dopoll(iEvent, static_cast<int>(left));
        if (iCame) return true;
        if (polled == SSH_ERROR) {
            Lose(iSession.Error("The SSH connection was lost"));
            return false;
        }
        if (ssh_channel_is_eof(iChannel) || ssh_channel_is_closed(iChannel)) {
            Lose(QStringLiteral("The server closed the SFTP channel"));
            return false;
        }
    }
}

bool SftpChannel::Pump(int waitMs) {
    if (iLost || !iChannel) return false;
    bool got = false;
    {
        // One mark for the library's calls of this pump: marking each woke the watcher too often.
        SshSocketGuard::Call call(iSession.Guard());
        // Queued requests go out before the wait, or the pump could sit waiting for replies to
        // requests never sent.
        if (!Flush()) return false;
        got = TakeIn(waitMs);
        // The requests the replies just handed out made go now.
        if (!iLost) Flush();
    }
    // Part of a message counts as activity too, so a large reply arriving slowly keeps a wait
    // alive. Error stream output does not count, as it never reaches Arrived.
    if (got) iLastActivity = EngineClock::Monotonic();
    return !iLost;
}

// Gets one message without its length field. It runs inside libssh's callback, and the packet
// memory is valid only until it returns. The type byte needs no check, since Sized refused empty
// messages.
void SftpChannel::Take(const char* packet, std::size_t length) {
    SftpReader body(packet, length);
    std::uint8_t type = 0;
    body.Uint8(&type);
    // A version reply carries no id, so it is handled before one is read. Only one is accepted; a
    // second, or version 0, loses the channel.
    if (type == sftp::kVersionReply) {
        std::uint32_t version = 0;
        if (!body.Uint32(&version) || version == 0 || iVersion != 0) {
            Lose(QStringLiteral("The SFTP server sent a version it was not asked for"));
            return;
        }
        iVersion = version;
        return;
    }
    std::uint32_t id = 0;
    if (!body.Uint32(&id)) {
        Lose(QStringLiteral("The SFTP server sent a message without an id"));
        return;
    }
    const auto it = iPending.find(id);
    // A reply to nothing that was asked is passed over.
    if (it == iPending.end()) return;
    // The entry is copied and erased first: OnReply may send further requests, and inserting them
    // into iPending can invalidate the iterator.
    const Pending pending = it->second;
    iPending.erase(it);
    switch (pending.mode) {
    case Mode::Drop:
        return;
    case Mode::Route:
        pending.receiver->OnReply(id, type, body);
        return;
    case Mode::Store: {
        Reply& reply = iStored[id];
        if (!Parse(type, body, &reply))
            Lose(QStringLiteral("The SFTP server sent a reply that cannot be read"));
        return;
    }
    }
}

// False means the body is too short or breaks a limit. Texts are copied into the reply because the
// views point into the packet, which is gone by the time the caller reads them. Types not listed
// pass with only their type set, for the caller to judge.
bool SftpChannel::Parse(std::uint8_t type, SftpReader& body, Reply* reply) {
    *reply = Reply{};
    reply->type = type;
    std::string_view text;
    switch (type) {
    case sftp::kStatus:
        if (!body.Uint32(&reply->status)) return false;
        // Servers of the first drafts send neither words nor language.
        if (body.Left() > 0 && body.String(&text)) reply->message.assign(text);
        return true;
    case sftp::kHandle:
        if (!body.String(&text) || text.size() > sftp::kMaxHandleLength) return false;
        reply->handle.assign(text);
        return true;
    case sftp::kData:
        if (!body.String(&text)) return false;
        reply->data.assign(text);
        return true;
    case sftp::kAttrs:
        return body.Attributes(&reply->attributes);
    case sftp::kName: {
        std::uint32_t count = 0;
        if (!body.Uint32(&count)) return false;
        // Each name takes at least its two lengths and its flags.
        if (count > body.Left() / 12) return false;
        reply->names.resize(count);
        for (Name& name : reply->names) {
            std::string_view longName;
            if (!body.String(&text) || !body.String(&longName) || !body.Attributes(&name.attributes))
                return false;
            name.name.assign(text);
            name.longName.assign(longName);
        }
        return true;
    }
    default:
        return true;
    }
}

SftpChannel::Result SftpChannel::Call(SftpMessage& request, Reply* reply, const WaitRule& wait) {
    const std::uint32_t id = request.Id();
    if (!Send(request, nullptr)) return Result::Lost;
    // Send without a receiver files the id under Drop; without this change Take would discard the
    // reply.
    iPending[id] = Pending{Mode::Store, nullptr};
    const double since = EngineClock::Monotonic();
    for (;;) {
        const auto stored = iStored.find(id);
        if (stored != iStored.end()) {
            *reply = std::move(stored->second);
            iStored.erase(stored);
            return Result::Done;
        }
        // Looked at after iStored, so a reply that came before the connection broke still reaches
        // the caller.
        if (iLost) return Result::Lost;
        Pump(kSliceMs);
        if (iStored.count(id) != 0) continue;
        if (iLost) return Result::Lost;
        if (!wait(std::max(since, iLastActivity))) {
            // Otherwise a late reply would stay in iStored with nobody to collect it.
            Forget(id);
            return Result::Stopped;
        }
    }
}

void SftpChannel::Drain(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!iPending.empty() && !iLost) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return;
        // The last slice is cut to the time left: 250 ms gives waits of at most 100, 100 and 50.
        Pump(static_cast<int>(std::min<long long>(left, kSliceMs)));
    }
}

QString SftpChannel::StatusText(const Reply& reply) {
    if (reply.type != sftp::kStatus && !reply.message.empty())
        return QString::fromUtf8(reply.message.data(), qsizetype(reply.message.size()));
    if (reply.type != sftp::kStatus)
        return QStringLiteral("The SFTP server sent an unexpected reply (%1)").arg(reply.type);
    const char* words = sftp::StatusText(reply.status);
    const QString name = words ? QString::fromLatin1(words) : QStringLiteral("status %1").arg(reply.status);
    const QString message =
        QString::fromUtf8(reply.message.data(), qsizetype(reply.message.size())).trimmed();
    // A server that merely repeats the standard words, in whatever case, is not quoted twice.
    // Otherwise its text follows, cut to 1000 characters: a code without words, say 99, with the
    // message "disk full" reads "status 99: disk full".
    if (message.isEmpty() || message.compare(name, Qt::CaseInsensitive) == 0) return name;
    return name + QStringLiteral(": ") + message.left(1000);
}
