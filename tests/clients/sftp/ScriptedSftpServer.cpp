/*
 * Runs an SSH server on one thread of its own and answers SFTP requests from files held in a map.
 * Start makes the key, binds a port and starts the thread; Run then accepts one connection at a
 * time and gives it to Serve, which sees it through key exchange, log-in and the opening of the
 * subsystem. After that Serve gathers incoming bytes, Answer cuts them into whole requests and
 * Reply sends what the script allows. iLock guards the script, the files and the log of reads,
 * which the test's thread and the server's thread share, while a Session belongs to the server's
 * thread alone.
 */
#include "tests/clients/sftp/ScriptedSftpServer.h"

#include "clients/sftp/SftpMessage.h"
#include "clients/sftp/SftpProtocol.h"
#include "clients/sftp/SftpReader.h"

#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

// The message API's password reading is all the test server needs of a log-in.
#define SSH_SUPPRESS_DEPRECATED
#include <libssh/libssh.h>
#include <libssh/server.h>

namespace sftptest {

namespace {

constexpr char kHandlePrefix[] = "h:";
constexpr std::size_t kReverseBatch = 8;

std::uint32_t ReadUint32(const char* at) {
    // SFTP numbers are big-endian: 00 00 01 05 reads as 261. The unsigned bytes keep a value of
    // 0x80 or more from being sign-extended into the higher bits.
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

// The id must be that of the request, since it is how a client matches replies that arrive out of
// order. The last, empty string is the language tag.
std::string Status(std::uint32_t id, std::uint32_t status, const char* words) {
    SftpMessage message(sftp::kStatus, id);
    message.Uint32(status).String(words).String("");
    return message.Bytes();
}

// "/name" or "name" in the root folder; "" for the root itself.
std::string NameOf(std::string_view path) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    // So "", "/", "." and "/." all mean the root.
    if (path == ".") return {};
    return std::string(path);
}

} // namespace

// What is remembered about one connection. Serve makes a fresh one each time, so counts, handles
// and silence do not carry over to the next log-in.
struct ScriptedSftpServer::Session {
    ssh_channel channel = nullptr;
    std::vector<std::string> heldReads;
    // Counts bytes taken from files, without the surplus that oversizedData adds.
    std::int64_t dataSent = 0;
    int writes = 0;
    // Requests are still carried out while silent; Reply just drops the answers. When stalled,
    // Serve stops reading from the channel altogether.
    bool silent = false;
    bool stalled = false;
    std::size_t pieces = 0;
    // Open handles: the file's name ("" for the folder) and whether its listing was read.
    std::map<std::string, std::pair<std::string, bool>> handles;
    int nextHandle = 1;
};

ScriptedSftpServer::ScriptedSftpServer() = default;

// The order matters: the flag is set first so that the loops end, the shutdown then wakes a libssh
// call blocked on the socket, and the bind is freed only after the join because Run polls it. An
// idle thread notices the flag within its 100 ms poll.
ScriptedSftpServer::~ScriptedSftpServer() {
    iStop = true;
    const int fd = iSessionFd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (iThread.joinable()) iThread.join();
    if (iBind) ssh_bind_free(static_cast<ssh_bind>(iBind));
}

bool ScriptedSftpServer::Start(QString* error) {
    ssh_key key = nullptr;
    const QByteArray keyPath = QFile::encodeName(iDir.path() + QStringLiteral("/host_key"));
    if (!iDir.isValid() || ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
        ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, keyPath.constData()) != SSH_OK) {
        // The key is still null here when the temporary folder is invalid, which ssh_key_free
        // accepts.
        ssh_key_free(key);
        *error = QStringLiteral("no host key");
        return false;
    }
    ssh_key_free(key);
    ssh_bind bind = ssh_bind_new();
    // Stored before anything can fail, so that the destructor frees the bind after an early return
    // too.
    iBind = bind;
    // Port 0 lets the system choose a free port; getsockname below finds out which one it was.
    const unsigned int port = 0;
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1") != SSH_OK ||
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port) != SSH_OK ||
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, keyPath.constData()) != SSH_OK ||
        ssh_bind_listen(bind) != SSH_OK) {
        *error = QString::fromUtf8(ssh_get_error(bind));
        return false;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(ssh_bind_get_fd(bind), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = QStringLiteral("no port");
        return false;
    }
    iPort = ntohs(address.sin_port);
    // Started last: iBind and iPort are set by now and do not change while the thread runs, so
    // they need no lock.
    iThread = std::thread([this] { Run(); });
    return true;
}

void ScriptedSftpServer::DropSession() {
    const int fd = iSessionFd.load();
    // This shuts the connection down but does not close the descriptor, which still belongs to the
    // libssh session and is released by Run. Without a session the value is -1 and nothing
    // happens.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void ScriptedSftpServer::SetScript(const Script& script) {
    // Answer copies the script when it starts, so a change made in the middle of a session counts
    // from the next batch of input.
    std::lock_guard lock(iLock);
    iScript = script;
}

void ScriptedSftpServer::PutFile(const std::string& name, const QByteArray& bytes) {
    std::lock_guard lock(iLock);
    // Replacing a file's bytes keeps its mtime; a new entry starts with the default one.
    iFiles[name].bytes = bytes;
}

QByteArray ScriptedSftpServer::FileBytes(const std::string& name) const {
    std::lock_guard lock(iLock);
    const auto it = iFiles.find(name);
    // An unknown name and an empty file both give an empty array.
    return it == iFiles.end() ? QByteArray() : it->second.bytes;
}

std::vector<std::pair<std::uint64_t, std::uint32_t>> ScriptedSftpServer::Reads() const {
    std::lock_guard lock(iLock);
    return iReads;
}

void ScriptedSftpServer::Run() {
    const auto bind = static_cast<ssh_bind>(iBind);
    while (!iStop) {
        pollfd entry{ssh_bind_get_fd(bind), POLLIN, 0};
        // The timeout brings the loop back to iStop ten times a second; without it a server that
        // nobody connects to could not be stopped.
        if (::poll(&entry, 1, 100) <= 0) continue;
        ssh_session session = ssh_new();
        if (ssh_bind_accept(bind, session) == SSH_OK) {
            iSessionFd = ssh_get_fd(session);
            ++iSessions;
            Serve(session);
            // Reset before the session is freed, since the system may give the same descriptor
            // number to something else afterwards.
            iSessionFd = -1;
        }
        ssh_disconnect(session);
        ssh_free(session);
    }
}

void ScriptedSftpServer::Serve(void* handle) {
    const auto session = static_cast<ssh_session>(handle);
    if (ssh_handle_key_exchange(session) != SSH_OK) return;
    Session state;
    bool subsystem = false;
    // Handles log-in, channel and subsystem requests as they come, until "sftp" is asked for. A
    // null message means that the connection ended or failed.
    while (!subsystem && !iStop) {
        ssh_message message = ssh_message_get(session);
        if (!message) return;
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD &&
            User() == QString::fromUtf8(ssh_message_auth_user(message)) &&
            Password() == QString::fromUtf8(ssh_message_auth_password(message))) {
            ssh_message_auth_reply_success(message, 0);
        } else if (type == SSH_REQUEST_AUTH) {
            // A refused log-in names password as the method to use, which is what a client that
            // first tries "none" or a key learns from it.
            ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
            ssh_message_reply_default(message);
        } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && !state.channel) {
            // One channel per connection: with state.channel set, a second request falls through
            // to the default refusal.
            state.channel = ssh_message_channel_request_open_reply_accept(message);
        } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
                   std::strcmp(ssh_message_channel_request_subsystem(message), "sftp") == 0) {
            ssh_message_channel_request_reply_success(message);
            subsystem = true;
        } else {
            ssh_message_reply_default(message);
        }
        ssh_message_free(message);
    }
    // Keeps an unfinished request from one read to the next, as a read may end anywhere inside a
    // message.
    std::string input;
    std::vector<char> buffer(256 * 1024);
    while (!iStop && state.channel) {
        // Sleeping without reading lets the client's writes fill the channel window, while iStop
        // is still looked at every 50 ms.
        if (state.stalled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const int got = ssh_channel_read_timeout(state.channel, buffer.data(),
                                                 static_cast<uint32_t>(buffer.size()), 0, 100);
        // Zero bytes alone mean that the 100 ms ran out; together with end of file they mean that
        // the client is done.
        if (got < 0 || (got == 0 && ssh_channel_is_eof(state.channel))) break;
        if (got == 0) continue;
        input.append(buffer.data(), static_cast<std::size_t>(got));
        Answer(state, input);
    }
}

void ScriptedSftpServer::Reply(Session& session, std::string message) {
    if (session.silent) return;
    std::size_t done = 0;
    while (done < message.size()) {
        std::size_t piece = message.size() - done;
        // With pieces at 10, a message of 25 bytes goes out as 10, 10 and 5.
        if (session.pieces > 0) piece = std::min(piece, session.pieces);
        const int written =
            ssh_channel_write(session.channel, message.data() + done, static_cast<uint32_t>(piece));
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

void ScriptedSftpServer::Answer(Session& session, std::string& input) {
    Script script;
    {
        std::lock_guard lock(iLock);
        script = iScript;
    }
    session.pieces = script.pieces;
    std::size_t start = 0;
    // A message starts with a four-byte length that does not count itself: a length of 5 takes 9
    // bytes of input. If fewer have arrived, the loop stops and the rest waits for the next read.
    while (input.size() - start >= 4) {
        const std::uint32_t length = ReadUint32(input.data() + start);
        if (input.size() - start - 4 < length) break;
        SftpReader body(input.data() + start + 4, length);
        // Moved on before the request is looked at, so that each way out of the switch leaves
        // start at the next request.
        start += 4 + length;
        std::uint8_t type = 0;
        std::uint32_t id = 0;
        body.Uint8(&type);
        body.Uint32(&id);
        // The opening message has no id: its second field is the client's version, which was read
        // into id above. The reply likewise carries the version where others carry the id.
        if (type == sftp::kInit) {
            SftpMessage version(sftp::kVersionReply, sftp::kVersion);
            Reply(session, version.Bytes());
            continue;
        }
        std::string_view path;
        switch (type) {
        case sftp::kRealpath: {
            body.String(&path);
            if (script.hugeMessage && path == "/hostile") {
                // The length bytes say 0x40000000, but a single type byte follows them.
                std::string hostile("\x40\x00\x00\x00", 4);
                hostile.push_back(static_cast<char>(sftp::kName));
                Reply(session, hostile);
                break;
            }
            const std::string name = NameOf(path);
            SftpMessage reply(sftp::kName, id);
            // One name, with no check that it exists, so a realpath succeeds for files that are
            // not there.
            reply.Uint32(1).String("/" + name).String("").Attributes({});
            Reply(session, reply.Bytes());
            break;
        }
        case sftp::kStat:
        case sftp::kLstat: {
            body.String(&path);
            const std::string name = NameOf(path);
            // Held until the case ends, because the iterator below points into iFiles. There are
            // no links here, so stat and lstat answer alike.
            std::lock_guard lock(iLock);
            SftpAttributes attributes;
            attributes.flags = SftpAttributes::kPermissions | SftpAttributes::kSize | SftpAttributes::kTimes;
            if (name.empty()) {
                // These are whole Unix modes, type bits included: 040000 marks a folder, 0100000 a
                // regular file.
                attributes.permissions = 040755;
            } else if (const auto it = iFiles.find(name); it != iFiles.end()) {
                attributes.permissions = 0100644;
                attributes.size = static_cast<std::uint64_t>(it->second.bytes.size());
                attributes.mtime = attributes.atime = it->second.mtime;
            } else {
                Reply(session, Status(id, sftp::kNoSuchFile, "No such file"));
                break;
            }
            SftpMessage reply(sftp::kAttrs, id);
            reply.Attributes(attributes);
            Reply(session, reply.Bytes());
            break;
        }
        case sftp::kOpen:
        case sftp::kOpendir: {
            body.String(&path);
            std::uint32_t flags = 0;
            // Only an open request has flags after its path.
            if (type == sftp::kOpen) body.Uint32(&flags);
            const std::string name = NameOf(path);
            {
                std::lock_guard lock(iLock);
                // Create takes an existing file as it is and empties it only if truncate is set
                // too. Without create, a missing file is refused.
                if (type == sftp::kOpen && (flags & sftp::kOpenCreate)) {
                    File& file = iFiles[name];
                    if (flags & sftp::kOpenTruncate) file.bytes.clear();
                } else if (type == sftp::kOpen && iFiles.count(name) == 0) {
                    Reply(session, Status(id, sftp::kNoSuchFile, "No such file"));
                    break;
                }
            }
            // The number goes up with each open and is not used twice in a session: "h:1", "h:2"
            // and so on.
            const std::string handle = kHandlePrefix + std::to_string(session.nextHandle++);
            session.handles[handle] = {type == sftp::kOpendir ? std::string() : name, false};
            SftpMessage reply(sftp::kHandle, id);
            reply.String(handle);
            Reply(session, reply.Bytes());
            break;
        }
        case sftp::kReaddir: {
            body.String(&path);
            auto& handle = session.handles[std::string(path)];
            if (script.hugeNameCount) {
                SftpMessage reply(sftp::kName, id);
                reply.Uint32(0x80000000u);
                Reply(session, reply.Bytes());
                break;
            }
            // The first reading gives the whole folder in one reply and the second ends the
            // listing, which is how a client learns that there is no more.
            if (handle.second) {
                Reply(session, Status(id, sftp::kEof, "End of file"));
                break;
            }
            handle.second = true;
            std::lock_guard lock(iLock);
            SftpMessage reply(sftp::kName, id);
            reply.Uint32(static_cast<std::uint32_t>(iFiles.size()));
            for (const auto& [name, file] : iFiles) {
                SftpAttributes attributes;
                attributes.flags =
                    SftpAttributes::kPermissions | SftpAttributes::kSize | SftpAttributes::kTimes;
                attributes.permissions = 0100644;
                attributes.size = static_cast<std::uint64_t>(file.bytes.size());
                attributes.mtime = attributes.atime = file.mtime;
                // Shaped like a line of "ls -l". Its date is fixed text that fits the default
                // mtime; the exact time travels in the attributes.
                const std::string longForm = "-rw-r--r--    1 0        0        " +
                                             std::to_string(file.bytes.size()) + " Nov 14  2023 " + name;
                reply.String(name).String(longForm).Attributes(attributes);
            }
            Reply(session, reply.Bytes());
            break;
        }
        case sftp::kRead: {
            std::uint64_t offset = 0;
            std::uint32_t asked = 0;
            body.String(&path);
            body.Uint64(&offset);
            body.Uint32(&asked);
            QByteArray bytes;
            {
                std::lock_guard lock(iLock);
                // Logged before the handle is looked up, so Reads() also shows requests at or past
                // the end of a file.
                iReads.emplace_back(offset, asked);
                const auto handle = session.handles.find(std::string(path));
                if (handle != session.handles.end()) bytes = iFiles[handle->second.first].bytes;
            }
            std::string reply;
            if (offset >= static_cast<std::uint64_t>(bytes.size())) {
                reply = Status(id, sftp::kEof, "End of file");
            } else {
                // Asking for 100 bytes at offset 950 of a 1000-byte file gives 50, or 20 with
                // maxRead at 20. The offset is below the size here, so the subtraction cannot
                // wrap.
                std::size_t count = std::min<std::uint64_t>(asked, bytes.size() - offset);
                if (script.maxRead > 0) count = std::min(count, script.maxRead);
                std::string data(bytes.constData() + offset, count);
                // Pads to exactly one byte more than was asked: for 100 asked and 50 there, 51 are
                // added, making 101.
                if (script.oversizedData)
                    data.append(asked + 1 - std::min<std::size_t>(asked, data.size()), 'x');
                SftpMessage message(sftp::kData, id);
                message.String(data);
                reply = message.Bytes();
                session.dataSent += static_cast<std::int64_t>(count);
            }
            if (script.reverseReads) {
                session.heldReads.push_back(std::move(reply));
                // Leaving here skips the silence check below, so with reversed replies that check
                // runs only when a batch of eight is sent.
                if (session.heldReads.size() < kReverseBatch) break;
                for (auto held = session.heldReads.rbegin(); held != session.heldReads.rend(); ++held)
                    Reply(session, std::move(*held));
                session.heldReads.clear();
            } else {
                Reply(session, std::move(reply));
            }
            // Checked after the reply has gone, so the read that reaches the limit is still
            // answered and the next request is the first to get nothing.
            if (script.silentAfter >= 0 && session.dataSent >= script.silentAfter) session.silent = true;
            break;
        }
        case sftp::kWrite: {
            std::uint64_t offset = 0;
            std::string_view data;
            body.String(&path);
            body.Uint64(&offset);
            body.String(&data);
            ++session.writes;
            // Stops Serve from reading more; this write, and requests already in the input, still
            // go through the code below.
            if (script.stallAfterWrites > 0 && session.writes >= script.stallAfterWrites)
                session.stalled = true;
            // With a value of 3, writes 1 and 2 are stored and the third gets the failure. The
            // count runs over the whole session, not per file.
            if (script.refuseWritesFrom > 0 && session.writes >= script.refuseWritesFrom) {
                Reply(session, Status(id, sftp::kFailure, "No space left on device"));
                break;
            }
            {
                std::lock_guard lock(iLock);
                const auto handle = session.handles.find(std::string(path));
                if (handle != session.handles.end()) {
                    QByteArray& bytes = iFiles[handle->second.first].bytes;
                    // The file grows but never shrinks: 5 bytes at offset 20 of a 10-byte file
                    // make it 25 long.
                    if (static_cast<std::uint64_t>(bytes.size()) < offset + data.size())
                        bytes.resize(static_cast<qsizetype>(offset + data.size()));
                    std::memcpy(bytes.data() + offset, data.data(), data.size());
                }
            }
            Reply(session, Status(id, sftp::kOk, "Success"));
            break;
        }
        case sftp::kClose:
            body.String(&path);
            session.handles.erase(std::string(path));
            Reply(session, Status(id, sftp::kOk, "Success"));
            break;
        default:
            // An operation this server lacks still gets a status with its id, so the client need
            // not wait for a timeout.
            Reply(session, Status(id, sftp::kOpUnsupported, "Unsupported"));
            break;
        }
    }
    // Removed only after the loop, because the string views read from each request point into this
    // buffer.
    input.erase(0, start);
    // Replies held back for reversing go once no more requests wait behind them.
    if (!session.heldReads.empty()) {
        // Eleven reads arriving together are answered 8 down to 1 by the batch above, then 11 down
        // to 9 here. Without this, a client waiting for its last replies would hang.
        for (auto held = session.heldReads.rbegin(); held != session.heldReads.rend(); ++held)
            Reply(session, std::move(*held));
        session.heldReads.clear();
    }
}

} // namespace sftptest
