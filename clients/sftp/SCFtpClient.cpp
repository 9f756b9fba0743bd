// The SFTP client's frame: the process-wide start of libssh, the wait rule every wait goes
// through, errors, connecting with the host-key check, the end of a session, the server test
// and the small operations.
#include "clients/sftp/SCFtpClient.h"

#include "clients/sftp/SftpProtocol.h"
#include "clients/sftp/SshKnownHosts.h"
#include "engine/core/EngineClock.h"
#include "platform/Localization.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

std::atomic<bool> gSshLibraryActive{false};

// Ending a session never waits long for its goodbye; the owner's (main) thread least.
constexpr int kTeardownMs = 500;
constexpr int kOwnerTeardownMs = 50;

} // namespace

// ===== The library and the object ====================================================================

void SCFtpClient::SetSshLibraryActive(bool on) {
    if (on) {
        if (ssh_init() != SSH_OK) std::printf("SSH init error.\n");
    } else {
        ssh_finalize();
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
}

int SCFtpClient::GetClientType() {
    return kClientSftp;
}

long SCFtpClient::SendData(size_t count) {
    const long sent = CFtpConnection::SendData(count);
    if (iLastError == FtpSendErr) iLastError = FtpSendDataErr;
    return sent;
}

ssh_session SCFtpClient::Session() const {
    return iSsh ? iSsh->Get() : nullptr;
}

// ===== The wait rule ================================================================================

bool SCFtpClient::IsStopError() const {
    return iLastError == FtpDiscErr || iLastError == FtpUserErr;
}

bool SCFtpClient::StopSeen() {
    if (iAbort.Get()) {
        iLastError = FtpDiscErr;
        return true;
    }
    if (StopRequested()) {
        iLastError = FtpUserErr;
        return true;
    }
    return false;
}

bool SCFtpClient::MayWaitOn(Wait kind, double started, double lastActivity) {
    if (iAbort.Get()) {
        iLastError = FtpDiscErr;
        return false;
    }
    const double now = EngineClock::Monotonic();
    if (StopRequested() && (kind != Wait::Folder || now - started >= kFolderStopGrace)) {
        iLastError = FtpUserErr;
        return false;
    }
    const double limit = kind == Wait::Data ? kTransferIdleSeconds : kRequestIdleSeconds;
    if (now - std::max(started, lastActivity) >= limit) {
        SetReplyText(MLOC("SftpServerSilent"));
        iLastError = FtpTimeoutErr;
        return false;
    }
    return true;
}

SftpChannel::WaitRule SCFtpClient::Rule(Wait kind) {
    const double started = EngineClock::Monotonic();
    return [this, kind, started](double lastActivity) { return MayWaitOn(kind, started, lastActivity); };
}

bool SCFtpClient::AwaitSession(Wait kind, double started) {
    if (!MayWaitOn(kind, started, started)) return false;
    if (iSsh) iSsh->WaitSocket(SftpChannel::kSliceMs);
    return true;
}

void SCFtpClient::SetSftpError(const SftpChannel::Reply* reply) {
    if (IsStopError() || iLastError == FtpTimeoutErr) return;
    iLastStatus = -1;
    if (!iSsh) {
        iLastError = FtpAbortErr;
        return;
    }
    QString text;
    if (iSftp && iSftp->IsLost()) {
        text = iSftp->LostReason();
    } else if (reply) {
        if (reply->type == sftp::kStatus) iLastStatus = static_cast<long>(reply->status);
        text = SftpChannel::StatusText(*reply);
    } else {
        text = iSsh->Error();
    }
    iReply.Clear();
    iReply.Parse(text.toUtf8().constData());
    iLastError = FtpReplyErr;
}

bool SCFtpClient::IsSessionLost() const {
    return !iSftp || iSftp->IsLost();
}

bool SCFtpClient::UsablePath(const XString& path) {
    if (path.View().find('\0') == std::string_view::npos) return true;
    SetReplyText(MLOC("SftpNameHasNul"));
    Log(XString(iReply.GetText()).ConcatText("\n").CStr(), kStyleWarning);
    return false;
}

bool SCFtpClient::ReadyFor(const XString& path) {
    if (iSftp && !iSftp->IsLost()) return UsablePath(path);
    iLastError = FtpAbortErr;
    return false;
}

XString SCFtpClient::RemotePath(const XString& name) const {
    if (name.CharAt(0) == '/') return name;
    XString path = iCurrentPath.IsEmpty() ? XString(".") : iCurrentPath;
    path.AppendPathComponent(name, kPathUnix, false);
    return path;
}

// ===== Requests =====================================================================================

SftpMessage SCFtpClient::NewRequest(std::uint8_t type) {
    return SftpMessage(type, iSftp ? iSftp->NewId() : 0);
}

bool SCFtpClient::Transact(SftpMessage& request, SftpChannel::Reply* reply, Wait kind) {
    iLastStatus = -1;
    if (!iSftp) {
        iLastError = FtpAbortErr;
        return false;
    }
    const SftpChannel::Result result = iSftp->Call(request, reply, Rule(kind));
    if (result == SftpChannel::Result::Done) return true;
    if (result == SftpChannel::Result::Lost) SetSftpError(nullptr);
    return false;
}

bool SCFtpClient::StatusRequest(SftpMessage& request, Wait kind) {
    SftpChannel::Reply reply;
    if (!Transact(request, &reply, kind)) return false;
    if (reply.IsStatus(sftp::kOk)) return true;
    SetSftpError(&reply);
    return false;
}

long SCFtpClient::ResolvePath(const XString& path, Wait kind) {
    const XString target = path.IsEmpty() ? XString(".") : path;
    SftpMessage request = NewRequest(sftp::kRealpath);
    request.String(target.View());
    SftpChannel::Reply reply;
    if (!Transact(request, &reply, kind)) return -1;
    if (reply.type != sftp::kName || reply.names.size() != 1 ||
        reply.names[0].name.size() >= sizeof iResolveBuffer || reply.names[0].name.empty()) {
        SetSftpError(&reply);
        return -1;
    }
    const std::string& resolved = reply.names[0].name;
    std::memcpy(iResolveBuffer, resolved.data(), resolved.size());
    iResolveBuffer[resolved.size()] = '\0';
    return static_cast<long>(resolved.size());
}

bool SCFtpClient::StatPath(const XString& path, bool followLinks, SftpAttributes* attributes, Wait kind) {
    SftpMessage request = NewRequest(followLinks ? sftp::kStat : sftp::kLstat);
    request.String(path.View());
    SftpChannel::Reply reply;
    if (!Transact(request, &reply, kind)) return false;
    if (reply.type != sftp::kAttrs) {
        SetSftpError(&reply);
        return false;
    }
    *attributes = reply.attributes;
    return true;
}

bool SCFtpClient::SetStat(const XString& path, const SftpAttributes& attributes) {
    SftpMessage request = NewRequest(sftp::kSetstat);
    request.String(path.View()).Attributes(attributes);
    return StatusRequest(request, Wait::Request);
}

bool SCFtpClient::OpenHandle(const XString& path, std::uint32_t flags, std::uint32_t mode, bool folder,
                             std::string* handle) {
    SftpMessage request = NewRequest(folder ? sftp::kOpendir : sftp::kOpen);
    request.String(path.View());
    if (!folder) {
        SftpAttributes attributes;
        if (flags & sftp::kOpenCreate) {
            attributes.flags = SftpAttributes::kPermissions;
            attributes.permissions = mode;
        }
        request.Uint32(flags).Attributes(attributes);
    }
    SftpChannel::Reply reply;
    if (!Transact(request, &reply, Wait::Request)) return false;
    if (reply.type != sftp::kHandle) {
        SetSftpError(&reply);
        return false;
    }
    *handle = std::move(reply.handle);
    return true;
}

bool SCFtpClient::CloseHandle(const std::string& handle) {
    if (!iSftp || iSftp->IsLost()) return false;
    SftpMessage request = NewRequest(sftp::kClose);
    request.String(handle);
    // A stopped command, or one the server kept waiting, does not wait: the server closes the
    // handle all the same.
    if (IsStopError() || iLastError == FtpTimeoutErr || iAbort.Get() || StopRequested())
        return iSftp->Send(request, nullptr);
    // An error from before the close is the one that counts.
    const int error = iLastError;
    const FtpReply reply = iReply;
    const bool closed = StatusRequest(request, Wait::Request);
    if (closed || error != FtpNoErr) {
        iLastError = error;
        iReply = reply;
    }
    return closed;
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
    // The channel belongs to the session: it goes first.
    iSftp.reset();
    if (!iSsh) return;
    // The owner's (main) thread, ending a connection no worker holds, waits least.
    const QCoreApplication* application = QCoreApplication::instance();
    const bool onOwner = application && QThread::currentThread() == application->thread();
    iSsh->Free(goodbye && iControlSocket >= 0, onOwner ? kOwnerTeardownMs : kTeardownMs);
    iSsh.reset();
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

    if (!ConnectSocket(iCmdPath.CStr(), nullptr, 0, socket, nullptr, true)) {
        iConnecting = false;
        return false;
    }
    // SFTP sends many small requests, each waiting for its answer: none may wait for the
    // acknowledgement of the one before.
    const int noDelay = 1;
    ::setsockopt(iControlSocket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // A receive buffer of its own size from the start took a big download faster than the
    // kernel's growing one, in rounds against each other; the kernel caps it at its maximum.
    const int receiveBuffer = kReceiveBufferBytes;
    ::setsockopt(iControlSocket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);

    iSsh = std::make_unique<SshSession>([this] { return iAbort.Get() || StopRequested(); });
    QString why;
    if (!iSsh->Create(iControlSocket, QByteArray(iHost.CStr()), ServerPort(), SshKnownHosts::FilePath(),
                      &why)) {
        LogFormat(kStyleWarning, "%s\n", why.toUtf8().constData());
        iSsh.reset();
        Quit(false);
        iLastError = FtpConnErr;
        iConnecting = false;
        return false;
    }

    // The key exchange; libssh asks first for host keys of the types the file holds for the server.
    const double started = EngineClock::Monotonic();
    int handshake = SSH_AGAIN;
    bool stopped = false;
    while (handshake == SSH_AGAIN) {
        {
            SshSocketGuard::Call call(iSsh->Guard());
            handshake = ssh_connect(iSsh->Get());
        }
        if (handshake == SSH_AGAIN && !AwaitSession(Wait::Request, started)) stopped = true;
        if (stopped) break;
    }
    if (handshake == SSH_OK) {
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

    XString line(iSsh->Error("SSH handshake failed").toUtf8().constData());
    line.Append("\n");
    Log(line.CStr(), kStyleReply);
    const int error = iLastError;
    FreeSession(false);
    Quit(false);
    // A stop keeps its code (15, 27 or the idle limit); any other end is a failed connection.
    iLastError = stopped ? error : FtpConnErr;
    iConnecting = false;
    return false;
}

bool SCFtpClient::CheckHostKey() {
    SshKnownHosts::HostKey key;
    if (!SshKnownHosts::ServerKey(iSsh->Get(), &key)) {
        SetReplyText(MLOC("SftpHostKeyMissing"));
        Log(XString(iReply.GetText()).ConcatText("\n").CStr(), kStyleWarning);
        return false;
    }
    const QByteArray host(iHost.CStr());
    const int port = ServerPort();
    const QString server = QString::fromUtf8(SshKnownHosts::EntryName(host, port));
    QString why;
    const SshKnownHosts::Verdict verdict = SshKnownHosts::Check(iSsh->Get(), &why);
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
    case SshKnownHosts::Verdict::OtherType:
        return refuse(MLOC("SftpHostKeyOtherType"), key.fingerprint);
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
    if (!SshKnownHosts::Remember(iSsh->Get(), host, port, key, &why)) {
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
    if (!ok || !iSsh) return ok;
    int sent;
    {
        SshSocketGuard::Call call(iSsh->Guard());
        sent = ssh_send_keepalive(iSsh->Get());
    }
    if (sent == SSH_ERROR || (iSftp && !iSftp->Pump(0))) {
        SetSftpError(nullptr);
        return false;
    }
    return true;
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
