/*
 * Wraps one libssh session around a socket that stays the caller's. Create duplicates the
 * descriptor, gives libssh the copy, and keeps the original for WaitSocket's polling and for the
 * guard. Free takes all of it down again; it runs from the destructor, at the start of Create and
 * when an option is refused, so one object can serve several sessions in turn.
 */
#include "clients/sftp/SshSession.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

SshSession::SshSession(std::function<bool()> stopRequested) : iGuard(std::move(stopRequested)) {}

SshSession::~SshSession() {
    Free(false, 0);
}

bool SshSession::Create(int fd, const QByteArray& host, int port, const QString& knownHostsFile,
                        QString* error) {
    Free(false, 0);
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    iSession = ssh_new();
    if (!iSession) {
        ::close(copy);
        if (error) *error = QStringLiteral("no room for an SSH session");
        return false;
    }
    // The session works on a copy of the descriptor, which Free closes.
    int ownFd = copy;
    // Device and inode identify the socket itself, so Free can tell later whether the number still
    // names it.
    struct stat st {};
    ::fstat(copy, &st);
    iCopy = copy;
    iCopyDevice = st.st_dev;
    iCopyInode = st.st_ino;
    const int off = 0;
    const unsigned int portNumber = static_cast<unsigned int>(port);
    const QByteArray known = QFile::encodeName(knownHostsFile);
    // The chain stops at the first option refused. Both known-hosts options name the same file,
    // which keeps libssh from consulting the system-wide one.
    const bool set = ssh_options_set(iSession, SSH_OPTIONS_FD, &ownFd) == SSH_OK &&
                     ssh_options_set(iSession, SSH_OPTIONS_PROCESS_CONFIG, &off) == SSH_OK &&
                     ssh_options_set(iSession, SSH_OPTIONS_HOST, host.constData()) == SSH_OK &&
                     ssh_options_set(iSession, SSH_OPTIONS_PORT, &portNumber) == SSH_OK &&
                     ssh_options_set(iSession, SSH_OPTIONS_KNOWNHOSTS, known.constData()) == SSH_OK &&
                     ssh_options_set(iSession, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known.constData()) == SSH_OK &&
                     ssh_options_set(iSession, SSH_OPTIONS_CIPHERS_C_S, kCiphers) == SSH_OK &&
                     ssh_options_set(iSession, SSH_OPTIONS_CIPHERS_S_C, kCiphers) == SSH_OK;
    if (!set) {
        // The error text belongs to the session, so it is copied out before Free.
        if (error) *error = Error("the SSH session could not be set up");
        iFd = fd;
        Free(false, 0);
        return false;
    }
    ssh_set_blocking(iSession, 0);
    iFd = fd;
    // Shutting down the original ends calls on the copy too, since both descriptors share one
    // socket.
    iGuard.SetSocket(fd);
    return true;
}

void SshSession::WaitSocket(int ms) {
    if (!iSession || iFd < 0) return;
    pollfd entry{};
    entry.fd = iFd;
    entry.events = POLLIN;
    // POLLOUT is asked for only with output pending: an idle socket is usually writable, and poll
    // would return at once.
    if (ssh_get_poll_flags(iSession) & SSH_WRITE_PENDING) entry.events |= POLLOUT;
    ::poll(&entry, 1, ms);
}

QString SshSession::Error(const char* fallback) const {
    const char* text = iSession ? ssh_get_error(iSession) : nullptr;
    if (!text || !*text) return QString::fromUtf8(fallback);
    return QString::fromUtf8(text);
}

void SshSession::Free(bool goodbye, int teardownMs) {
    if (!iSession) return;
    // After a shutdown by the guard no goodbye could reach the server.
    if (goodbye && !iGuard.ShutDown()) {
        // libssh takes the limit in two parts: 2500 ms becomes 2 s and 500000 µs.
        const long seconds = teardownMs / 1000;
        const long micros = (teardownMs % 1000) * 1000L;
        ssh_options_set(iSession, SSH_OPTIONS_TIMEOUT, &seconds);
        ssh_options_set(iSession, SSH_OPTIONS_TIMEOUT_USEC, &micros);
        SshSocketGuard::Call call(iGuard);
        ssh_disconnect(iSession);
    }
    // The watcher lets go of the descriptor before the session closes its copy.
    iGuard.ClearSocket();
    ssh_free(iSession);
    iSession = nullptr;
    // libssh leaves a descriptor it was given open; should it have closed it after all, the number
    // may name another file by now, which is left alone.
    struct stat st {};
    if (::fstat(iCopy, &st) == 0 && st.st_dev == iCopyDevice && st.st_ino == iCopyInode) ::close(iCopy);
    iCopy = -1;
    iFd = -1;
}
