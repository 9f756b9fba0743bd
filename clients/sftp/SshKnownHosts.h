// The SSH servers this program has met: our own known-hosts file in the OpenSSH format
// ("known_hosts" in the application's data folder), which libssh reads for each session. A
// server whose key is in the file passes; a server with keys in the file none of which is the
// one it shows (another key of the same type, or keys of other types only) is refused; a server
// not in the file is shown to the user first, and the file learns its key only when the user
// accepts it.
//
// Several clients may meet servers at once: every change of the file reads it afresh and
// replaces it atomically under one lock, so no client's answer overwrites another's.
#pragma once

#include <QByteArray>
#include <QString>

typedef struct ssh_session_struct* ssh_session;

class SshKnownHosts {
public:
    enum class Verdict {
        Known,     // the file holds this key for the server
        Unknown,   // the file holds no key for the server
        Changed,   // the file holds another key of this type for the server
        OtherType, // the file holds keys for the server, none of them of this type
        Failed,    // the key or the file could not be read
    };

    struct HostKey {
        QByteArray method;   // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
        QString typeName;    // "ED25519", "ECDSA", "RSA", ...
        QString fingerprint; // "SHA256:" and the unpadded Base64 of the key's SHA-256
    };

    // The file's largest size that is read; a longer file is refused.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

    // "<application data folder>/known_hosts".
    static QString FilePath();

    // The key the server of the session showed in its handshake. False without one.
    static bool ServerKey(ssh_session session, HostKey* key);

    // The session's server (its host and port options) against the file; `error` says why for Failed.
    static Verdict Check(ssh_session session, QString* error = nullptr);

    // Adds the session's server key to the file for `host` on `port` (a key of the same type
    // given before is replaced).
    static bool Remember(ssh_session session, const QByteArray& host, int port, const HostKey& key,
                         QString* error = nullptr);

    // The name a server takes in the file: "host", or "[host]:port" when the port is not 22.
    static QByteArray EntryName(const QByteArray& host, int port);
};
