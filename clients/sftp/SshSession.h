// One libssh session on a socket the connection base has connected, in non-blocking mode: every
// call answers at once and the client waits for the socket itself, in short slices, so that a
// stop or a silent server ends every wait. The session knows only what the site says: the
// user's SSH configuration is not read, and host keys are checked against our own file.
#pragma once

#include "clients/sftp/SshSocketGuard.h"

#include <QByteArray>
#include <QString>
#include <functional>

typedef struct ssh_session_struct* ssh_session;

class SshSession {
public:
    // The ciphers offered, the fastest first: AES-GCM where the processor has AES instructions
    // (and the server offers it), ChaCha20-Poly1305 otherwise.
    static constexpr char kCiphers[] = "aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                                       "aes256-gcm@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr";

    explicit SshSession(std::function<bool()> stopRequested);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // A session on the connected socket `fd` (libssh works on a copy of the descriptor; `fd`
    // stays the caller's) for `host` on `port`, the name its known-hosts entries are made for.
    bool Create(int fd, const QByteArray& host, int port, const QString& knownHostsFile, QString* error);
    ssh_session Get() const { return iSession; }
    explicit operator bool() const { return iSession != nullptr; }
    SshSocketGuard& Guard() { return iGuard; }

    // Waits at most `ms` until the socket is ready in the directions libssh waits for.
    void WaitSocket(int ms);
    // The library's last words, or `fallback` when it has none.
    QString Error(const char* fallback = "The SSH session failed") const;

    // Says goodbye when `goodbye`, then frees the session; `teardownMs` bounds the goodbye.
    void Free(bool goodbye, int teardownMs);

private:
    ssh_session iSession = nullptr;
    int iFd = -1;
    // libssh's copy of the descriptor, and the socket it names.
    int iCopy = -1;
    unsigned long iCopyDevice = 0;
    unsigned long iCopyInode = 0;
    SshSocketGuard iGuard;
};
