// The SSH servers this program has met: our own known-hosts file in the OpenSSH format
// ("known_hosts" in the application's data folder), read and written through libssh2's
// known-host functions. A server whose key is in the file passes; a server whose key of the
// same type differs is refused; a server not in the file is shown to the user first, and the
// file learns its key only when the user accepts it.
//
// Several clients may meet servers at once: every change of the file reads it afresh and
// replaces it atomically under one lock, so no client's answer overwrites another's.
#pragma once

#include <QByteArray>
#include <QString>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

class SshKnownHosts {
public:
    enum class Verdict {
        Known,   // the file holds this key for the server
        Unknown, // the file holds no key of this type for the server
        Changed, // the file holds another key of this type for the server
        Failed,  // the key or the file could not be read
    };

    struct HostKey {
        QByteArray blob;     // the key as the server sent it
        int type = 0;        // LIBSSH2_HOSTKEY_TYPE_*
        QByteArray method;   // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
        QString typeName;    // "ED25519", "ECDSA", "RSA", ...
        QString fingerprint; // "SHA256:" and the unpadded Base64 of the blob's SHA-256
    };

    // The file's largest size that is read; a longer file is refused.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

    // "<application data folder>/known_hosts".
    static QString FilePath();

    // The key the server of the session showed in its handshake. False without one.
    static bool ServerKey(LIBSSH2_SESSION* session, HostKey* key);

    // The server is `host` on `port`; `error` says why for Failed.
    static Verdict Check(LIBSSH2_SESSION* session, const QByteArray& host, int port, const HostKey& key,
                         QString* error = nullptr);

    // Adds the key for the server to the file (a key of the same type given before is replaced).
    static bool Remember(LIBSSH2_SESSION* session, const QByteArray& host, int port, const HostKey& key,
                         QString* error = nullptr);

    // The host-key methods of the keys the file holds for the server, comma-separated in the
    // file's order, or "" when it holds none: the handshake then asks for a key it can check.
    static QByteArray KnownMethods(LIBSSH2_SESSION* session, const QByteArray& host, int port);

    // The name a server takes in the file: "host", or "[host]:port" when the port is not 22.
    static QByteArray EntryName(const QByteArray& host, int port);
};
