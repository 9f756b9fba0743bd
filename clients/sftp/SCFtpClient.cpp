// The SFTP client's frame: the process-wide start of libssh2, the wait rule every libssh2 call
// goes through, errors, connecting with the host-key check, the end of a session, the server
// test and the small operations.
#include "clients/sftp/SCFtpClient.h"

#include "clients/sftp/SftpCallbacks.h"
#include "clients/sftp/SshKnownHosts.h"
#include "engine/core/EngineClock.h"
#include "platform/Localization.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

std::atomic<bool> gSshLibraryActive{false};

constexpr int kSocketWaitMs = 800;
// Ending a session never waits long for each of its steps.
constexpr long kTeardownTimeoutMs = 500;
constexpr long kOwnerTeardownTimeoutMs = 50;

const char* SftpStatusText(unsigned long status) {
    switch (status) {
    case LIBSSH2_FX_EOF:
        return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE:
        return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED:
        return "permission denied";
    case LIBSSH2_FX_FAILURE:
        return "failure";
    case LIBSSH2_FX_BAD_MESSAGE:
        return "bad message";
    case LIBSSH2_FX_NO_CONNECTION:
        return "no connection";
    case LIBSSH2_FX_CONNECTION_LOST:
        return "connection lost";
    case LIBSSH2_FX_OP_UNSUPPORTED:
        return "operation unsupported";
    case LIBSSH2_FX_INVALID_HANDLE:
        return "invalid handle";
    case LIBSSH2_FX_NO_SUCH_PATH:
        return "no such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
        return "file already exists";
    case LIBSSH2_FX_WRITE_PROTECT:
        return "write protected";
    case LIBSSH2_FX_NO_MEDIA:
        return "no media";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
        return "no space on the file system";
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return "quota exceeded";
    case LIBSSH2_FX_UNKNOWN_PRINCIPAL:
        return "unknown principal";
    case LIBSSH2_FX_LOCK_CONFLICT:
        return "lock conflict";
    case LIBSSH2_FX_DIR_NOT_EMPTY:
        return "folder not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY:
        return "not a folder";
    case LIBSSH2_FX_INVALID_FILENAME:
        return "invalid file name";
    case LIBSSH2_FX_LINK_LOOP:
        return "link loop";
    default:
        return nullptr;
    }
}

} // namespace

// ===== The library and the object ====================================================================

void SCFtpClient::SetSshLibraryActive(bool on) {
    if (on) {
        if (libssh2_init(0) != 0) std::printf("SSH init error.\n");
    } else {
        libssh2_exit();
    }
    gSshLibraryActive = on;
}

bool SCFtpClient::SshLibraryActive() {
    return gSshLibraryActive;
}

SCFtpClient::SCFtpClient() : iKeyBridge(std::make_unique<CSshKeyBridge>()) {
    iIsFtp = false;
    iCurrentPathKnown = false;
    std::strcpy(iResolveBuffer, ".");
    // Clients are made on the owner's thread, one at a time.
    if (!gSshLibraryActive) SetSshLibraryActive(true);
}

SCFtpClient::~SCFtpClient() {
    // No worker holds the client any more: what is left of a session goes now.
    FreeSession(true);
    if (iPromptAnswer.size() > 0)
        explicit_bzero(iPromptAnswer.data(), static_cast<size_t>(iPromptAnswer.size()));
}

int SCFtpClient::GetClientType() {
    return kClientSftp;
}

long SCFtpClient::SendData(size_t count) {
    const long sent = CFtpConnection::SendData(count);
    if (iLastError == FtpSendErr) iLastError = FtpSendDataErr;
    return sent;
}

char* SCFtpClient::TransferBuffer() {
    if (!iTransferBuffer) iTransferBuffer = std::make_unique<char[]>(kTransferBufferSize + 1);
    return iTransferBuffer.get();
}

// ===== The wait rule ================================================================================

bool SCFtpClient::IsStopError() const {
    return iLastError == FtpDiscErr || iLastError == FtpUserErr;
}

void SCFtpClient::WaitSocket() {
    if (!iSshSession || iControlSocket < 0) return;
    const int directions = libssh2_session_block_directions(iSshSession);
    pollfd entry{};
    entry.fd = iControlSocket;
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) entry.events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) entry.events |= POLLOUT;
    // Nothing to wait for: the call only needs another turn.
    if (entry.events == 0) return;
    ::poll(&entry, 1, kSocketWaitMs);
}

bool SCFtpClient::MayWaitOn(Wait kind, double started) {
    if (iAbort.Get()) {
        iLastError = FtpDiscErr;
        return false;
    }
    const double waited = EngineClock::Monotonic() - started;
    if (StopRequested() && (kind != Wait::Folder || waited >= kFolderStopGrace)) {
        iLastError = FtpUserErr;
        return false;
    }
    const double limit = kind == Wait::Data ? kTransferIdleSeconds : kRequestIdleSeconds;
    if (waited >= limit) {
        SetReplyText(MLOC("SftpServerSilent"));
        iLastError = FtpTimeoutErr;
        return false;
    }
    return true;
}

long SCFtpClient::Await(const std::function<long()>& call, Wait kind) {
    const double started = EngineClock::Monotonic();
    for (;;) {
        const long result = call();
        if (result != LIBSSH2_ERROR_EAGAIN) return result;
        if (!MayWaitOn(kind, started)) return kStopped;
        WaitSocket();
    }
}

void* SCFtpClient::AwaitHandle(const std::function<void*()>& call, Wait kind) {
    const double started = EngineClock::Monotonic();
    for (;;) {
        void* handle = call();
        if (handle) return handle;
        if (!iSshSession || libssh2_session_last_errno(iSshSession) != LIBSSH2_ERROR_EAGAIN) return nullptr;
        // Opening a handle honours a stop at once.
        if (!MayWaitOn(kind == Wait::Folder ? Wait::Request : kind, started)) return nullptr;
        WaitSocket();
    }
}

void SCFtpClient::SetLibraryError() {
    if (IsStopError() || iLastError == FtpTimeoutErr) return;
    if (!iSshSession) {
        iLastError = FtpAbortErr;
        return;
    }
    char* message = nullptr;
    int length = 0;
    const int code = libssh2_session_last_error(iSshSession, &message, &length, 0);
    XString text = message && length > 0 ? XString::FromBytes(message, static_cast<size_t>(length))
                                         : XString("The SSH session failed");
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && iSftpSession) {
        const unsigned long status = libssh2_sftp_last_error(iSftpSession);
        char detail[64];
        const char* name = SftpStatusText(status);
        if (name)
            std::snprintf(detail, sizeof detail, ": %s", name);
        else
            std::snprintf(detail, sizeof detail, ": status %lu", status);
        text.Append(detail);
    }
    iReply.Clear();
    iReply.Parse(text.CStr());
    iLastError = FtpReplyErr;
}

bool SCFtpClient::UsablePath(const XString& path) {
    if (path.View().find('\0') == std::string_view::npos) return true;
    SetReplyText(MLOC("SftpNameHasNul"));
    Log(XString(iReply.GetText()).ConcatText("\n").CStr(), kStyleWarning);
    return false;
}

bool SCFtpClient::ReadyFor(const XString& path) {
    if (iSftpSession) return UsablePath(path);
    iLastError = FtpAbortErr;
    return false;
}

XString SCFtpClient::RemotePath(const XString& name) const {
    if (name.CharAt(0) == '/') return name;
    XString path = iCurrentPath.IsEmpty() ? XString(".") : iCurrentPath;
    path.AppendPathComponent(name, kPathUnix, false);
    return path;
}

long SCFtpClient::ResolvePath(const XString& path, Wait kind) {
    const XString target = path.IsEmpty() ? XString(".") : path;
    return Await(
        [&]() -> long {
            return libssh2_sftp_symlink_ex(iSftpSession, target.CStr(),
                                           static_cast<unsigned>(target.Length()), iResolveBuffer,
                                           sizeof iResolveBuffer - 1, LIBSSH2_SFTP_REALPATH);
        },
        kind);
}

long SCFtpClient::StatPath(const XString& path, bool followLinks, LIBSSH2_SFTP_ATTRIBUTES* attributes,
                           Wait kind) {
    return Await(
        [&]() -> long {
            return libssh2_sftp_stat_ex(iSftpSession, path.CStr(), static_cast<unsigned>(path.Length()),
                                        followLinks ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, attributes);
        },
        kind);
}

LIBSSH2_SFTP_HANDLE* SCFtpClient::OpenHandle(const XString& path, unsigned long flags, long mode, int type) {
    return static_cast<LIBSSH2_SFTP_HANDLE*>(AwaitHandle(
        [&]() -> void* {
            return iSftpSession
                       ? libssh2_sftp_open_ex(iSftpSession, path.CStr(), static_cast<unsigned>(path.Length()),
                                              flags, mode, type)
                       : nullptr;
        },
        Wait::Request));
}

int SCFtpClient::CloseHandle(LIBSSH2_SFTP_HANDLE* handle) {
    if (!handle) return 0;
    // A stop gives the server a moment to answer, so that the handle is not left open there.
    const double started = EngineClock::Monotonic();
    int result;
    while ((result = libssh2_sftp_close_handle(handle)) == LIBSSH2_ERROR_EAGAIN) {
        const double limit = iAbort.Get() || StopRequested() ? kCloseGrace : kRequestIdleSeconds;
        if (EngineClock::Monotonic() - started >= limit) break;
        WaitSocket();
    }
    return result;
}

// ===== Connecting ===================================================================================

int SCFtpClient::ServerPort() const {
    const std::string_view text = iPortText.IsNull() ? std::string_view() : iPortText.View();
    if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos) {
        const long port = std::strtol(std::string(text).c_str(), nullptr, 10);
        if (port >= 1 && port <= 65534) return static_cast<int>(port);
    }
    return 22;
}

void SCFtpClient::FreeSession(bool goodbye) {
    if (!iSshSession) {
        iSftpSession = nullptr;
        return;
    }
    // Blocking from here on, with a short limit, so that a dead server cannot hold the thread;
    // the owner's (main) thread, ending a connection no worker holds, waits for it least.
    const QCoreApplication* application = QCoreApplication::instance();
    const bool onOwner = application && QThread::currentThread() == application->thread();
    libssh2_session_set_timeout(iSshSession, onOwner ? kOwnerTeardownTimeoutMs : kTeardownTimeoutMs);
    libssh2_session_set_blocking(iSshSession, 1);
    if (iSftpSession) libssh2_sftp_shutdown(iSftpSession);
    iSftpSession = nullptr;
    if (goodbye && iControlSocket >= 0)
        libssh2_session_disconnect_ex(iSshSession, SSH_DISCONNECT_BY_APPLICATION, kGoodbye, "");
    libssh2_session_free(iSshSession);
    iSshSession = nullptr;
}

void SCFtpClient::EndConnection(bool) {
    FreeSession(true);
    const bool wasUp = iConnected.Get();
    // The SSH disconnect has ended the conversation: no QUIT, only the socket is closed.
    iConnected.Set(false);
    CFtpClient::EndConnection(false);
    if (wasUp) {
        Log("Disconnected\n", kStyleNotice);
        iLastError = FtpNoErr;
    }
}

bool SCFtpClient::Connect(int socket) {
    iHost = iCmdPath;
    iLastError = FtpConnErr;
    iConnecting = true;
    iAbort.Set(false);
    iConnected.Set(false);
    std::strcpy(iResolveBuffer, ".");
    iUploadPermMode = -1;
    // A session left from before (a reconnect) goes first.
    FreeSession(false);

    iSshSession = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!iSshSession) {
        if (socket >= 0) ::close(socket);
        iLastError = FtpConnErr;
        iConnecting = false;
        return false;
    }
    libssh2_session_set_blocking(iSshSession, 0);
    libssh2_session_callback_set(iSshSession, LIBSSH2_CALLBACK_SEND,
                                 reinterpret_cast<void*>(&SftpCallbacks::Send));
    libssh2_session_callback_set(iSshSession, LIBSSH2_CALLBACK_RECV,
                                 reinterpret_cast<void*>(&SftpCallbacks::Receive));

    if (!ConnectSocket(iCmdPath.CStr(), nullptr, 0, socket, nullptr, true)) {
        const int error = iLastError;
        FreeSession(false);
        iLastError = error;
        iConnecting = false;
        return false;
    }

    // SFTP sends many small requests, each waiting for its answer: none may wait for the
    // acknowledgement of the one before.
    const int noDelay = 1;
    ::setsockopt(iControlSocket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    // A server the known-hosts file holds keys for is asked for a key of those types first, so
    // that its key can be checked instead of being asked about as new.
    const QByteArray known = SshKnownHosts::KnownMethods(iSshSession, QByteArray(iHost.CStr()), ServerPort());
    if (!known.isEmpty()) {
        const char* supported = nullptr;
        QByteArray preference = known;
        const char** algorithms = nullptr;
        const int count = libssh2_session_supported_algs(iSshSession, LIBSSH2_METHOD_HOSTKEY, &algorithms);
        for (int i = 0; i < count; ++i) {
            supported = algorithms[i];
            if (!known.split(',').contains(QByteArray(supported))) preference += ',' + QByteArray(supported);
        }
        if (algorithms) libssh2_free(iSshSession, algorithms);
        libssh2_session_method_pref(iSshSession, LIBSSH2_METHOD_HOSTKEY, preference.constData());
    }

    const long handshake = Await(
        [&]() -> long { return libssh2_session_handshake(iSshSession, iControlSocket); }, Wait::Request);
    if (handshake == 0) {
        if (!CheckHostKey()) {
            const int error = iLastError;
            const FtpReply reply = iReply;
            FreeSession(true);
            Quit(false);
            iLastError = error;
            iReply = reply;
            iConnecting = false;
            return false;
        }
        iLastError = FtpNoErr;
        iConnected.Set(true);
        iConnecting = false;
        OnConnected();
        return true;
    }

    char* message = nullptr;
    int length = 0;
    libssh2_session_last_error(iSshSession, &message, &length, 0);
    XString line = message && length > 0 ? XString::FromBytes(message, static_cast<size_t>(length))
                                         : XString("SSH handshake failed");
    line.Append("\n");
    Log(line.CStr(), kStyleReply);
    const int error = handshake == kStopped ? iLastError : FtpConnErr;
    Quit(false);
    FreeSession(false);
    iLastError = IsStopError() ? iLastError : error == FtpTimeoutErr ? FtpTimeoutErr : FtpConnErr;
    iConnecting = false;
    return false;
}

bool SCFtpClient::CheckHostKey() {
    SshKnownHosts::HostKey key;
    if (!SshKnownHosts::ServerKey(iSshSession, &key)) {
        SetReplyText(MLOC("SftpHostKeyMissing"));
        Log(XString(iReply.GetText()).ConcatText("\n").CStr(), kStyleWarning);
        return false;
    }
    const QByteArray host(iHost.CStr());
    const int port = ServerPort();
    const QString server = QString::fromUtf8(SshKnownHosts::EntryName(host, port));
    QString why;
    const SshKnownHosts::Verdict verdict = SshKnownHosts::Check(iSshSession, host, port, key, &why);
    auto refuse = [&](const char* textKey, const QString& detail) {
        CString text;
        text.SetLocalized(QString::fromUtf8(textKey));
        text.FormatWith3(server, key.typeName, detail);
        iReply.Clear();
        iReply.SetText(text.ToXString().CStr());
        iLastError = FtpReplyErr;
        Log(XString(iReply.GetText()).ConcatText("\n").CStr(), kStyleWarning);
        return false;
    };
    switch (verdict) {
    case SshKnownHosts::Verdict::Known:
        return true;
    case SshKnownHosts::Verdict::Changed:
        return refuse(MLOC("SftpHostKeyChanged"), key.fingerprint);
    case SshKnownHosts::Verdict::Failed:
        return refuse(MLOC("SftpKnownHostsUnreadable"), why);
    case SshKnownHosts::Verdict::Unknown:
        break;
    }

    // First contact: the user decides, and only a yes is remembered.
    CString question;
    question.SetLocalized(QStringLiteral(MLOC("SftpHostKeyUnknown")));
    question.FormatWith3(server, key.typeName, key.fingerprint);
    const QByteArray text = question.Value().toUtf8();
    LogFormat(kStyleNotice, "%s key of %s: %s\n", key.typeName.toUtf8().constData(),
              server.toUtf8().constData(), key.fingerprint.toUtf8().constData());
    const int answer = Ask(FtpSftpIntro, kAnswerYes | kAnswerStop, text.constData());
    iButtons = kDefaultButtons;
    if (answer != kAnswerYes) return refuse(MLOC("SftpHostKeyDeclined"), key.fingerprint);
    if (!SshKnownHosts::Remember(iSshSession, host, port, key, &why)) {
        // The user accepted the key for this connection; it is asked again next time.
        LogFormat(kStyleWarning, "%s\n", why.toUtf8().constData());
    }
    iLastError = FtpNoErr;
    return true;
}

bool SCFtpClient::TestServer() {
    iConnecting = true;
    iAbort.Set(false);
    XString address = iCmdPath;
    if (address.FindChar(':') < 0) address.Append(":22");
    const bool reached = ConnectSocket(address.CStr(), nullptr, 0, -1, nullptr, true);
    // Nothing is said over it: the socket only shows that a server listens.
    Quit(false);
    if (reached && iLastError == FtpNoErr) return true;
    if (reached) iLastError = FtpConnErr;
    iConnecting = false;
    return false;
}

// ===== Small operations =============================================================================

bool SCFtpClient::KeepAlive() {
    const bool ok = GetCurrentDir(nullptr);
    // The current folder usually comes from memory: the session itself says it is alive.
    if (ok && iSshSession) {
        libssh2_keepalive_config(iSshSession, 0, 2);
        int next = 0;
        if (libssh2_keepalive_send(iSshSession, &next) != 0) {
            SetLibraryError();
            return false;
        }
    }
    return ok;
}

bool SCFtpClient::GetSystemType(XString* out) {
    if (out) *out = XString("*");
    // Text files are never sent as binary on the strength of a Unix system type.
    iUnixServer = false;
    return true;
}

bool SCFtpClient::FinishDataTransfer(bool, int, bool) {
    if (iLastError == FtpNoErr) return true;
    iLastError = FtpClosedErr;
    return false;
}
