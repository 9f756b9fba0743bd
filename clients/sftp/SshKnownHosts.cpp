/*
 * Keeps the application's own known_hosts file and compares servers' keys with it through libssh.
 * ServerKey describes the key a session presented, Check turns libssh's answer into a verdict, and
 * Remember stores an accepted key under this program's spelling of the server's name. Check and
 * Remember hold the same process-wide lock while they use the file. Changes replace the whole file
 * by a rename, so a reader finds either the old contents or the new.
 */
#include "clients/sftp/SshKnownHosts.h"

#include "common/base/NAppHelp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every change of the file, by any client of the process.
std::mutex gFileLock;

constexpr int kMaxLineLength = 16384;

// The file as it stands: "" when there is none yet; false when it cannot be read.
bool ReadFileBytes(QByteArray* bytes, QString* error) {
    bytes->clear();
    QFile file(SshKnownHosts::FilePath());
    // A missing file counts as an empty one, so a first connection gets as far as a verdict and
    // Remember can create the file.
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // A file of exactly the maximum size still passes; a larger one is refused before it is
    // loaded.
    if (file.size() > SshKnownHosts::kMaxFileSize) {
        if (error)
            *error = QStringLiteral("%1 is larger than %2 bytes")
                         .arg(file.fileName())
                         .arg(SshKnownHosts::kMaxFileSize);
        return false;
    }
    *bytes = file.read(SshKnownHosts::kMaxFileSize + 1);
    return true;
}

QString TypeName(enum ssh_keytypes_e type) {
    switch (type) {
    case SSH_KEYTYPE_RSA:
        return QStringLiteral("RSA");
    case SSH_KEYTYPE_DSS:
        return QStringLiteral("DSA");
    // The curves share one name here; HostKey::method is what tells them apart.
    case SSH_KEYTYPE_ECDSA:
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
        return QStringLiteral("ECDSA");
    case SSH_KEYTYPE_ED25519:
        return QStringLiteral("ED25519");
    default:
        return QStringLiteral("unknown");
    }
}

// Writes a temporary file beside the target, flushes it and renames it over the target. On the
// failures handled after the temporary file exists, it is unlinked and the old file stays
// untouched.
bool WriteAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = path + QStringLiteral(": ") + why;
        return false;
    };
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (!QDir().mkpath(info.absolutePath())) return fail(QStringLiteral("cannot make the folder"));
    ::chmod(folder.constData(), 0700);
    // Being in the same folder keeps the rename within one file system, which it needs to replace
    // the target in one step. mkstemp fills in the X's in place, so the array then holds the real
    // name.
    QByteArray temp = QFile::encodeName(info.absoluteFilePath()) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const char* p = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    // write may take only part of the bytes, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because close and unlink may overwrite errno.
            const int code = errno;
            ::close(fd);
            ::unlink(temp.constData());
            return fail(QString::fromLocal8Bit(std::strerror(code)));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that the new name does not come to stand for
    // contents that never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return fail(QString::fromLocal8Bit(std::strerror(code)));
    }
    if (::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return fail(QString::fromLocal8Bit(std::strerror(code)));
    }
    return true;
}

} // namespace

QString SshKnownHosts::FilePath() {
    return NAppHelp::ApplicationSupportFolder() + QStringLiteral("/known_hosts");
}

QByteArray SshKnownHosts::EntryName(const QByteArray& host, int port) {
    // The standard port, and a port of zero or less, leave the bare host. Port 2222 on example.org
    // gives [example.org]:2222, the form OpenSSH uses, so that servers on different ports of one
    // host have separate entries.
    if (port <= 0 || port == 22) return host;
    return '[' + host + "]:" + QByteArray::number(port);
}

// Fills in the key's method, display name and fingerprint. The session must already have received
// the server's key; on false the key may be partly filled and should not be used.
bool SshKnownHosts::ServerKey(ssh_session session, HostKey* key) {
    ssh_key serverKey = nullptr;
    if (!session || ssh_get_server_publickey(session, &serverKey) != SSH_OK || !serverKey) return false;
    const enum ssh_keytypes_e type = ssh_key_type(serverKey);
    // The method has to be the exact name written in known_hosts, curve included, such as
    // ecdsa-sha2-nistp256, because Remember compares it with the second field of a line.
    const char* method =
        type == SSH_KEYTYPE_ECDSA_P256 || type == SSH_KEYTYPE_ECDSA_P384 || type == SSH_KEYTYPE_ECDSA_P521
            ? ssh_pki_key_ecdsa_name(serverKey)
            : ssh_key_type_to_char(type);
    key->method = method ? QByteArray(method) : QByteArray("unknown");
    key->typeName = TypeName(type);
    unsigned char* hash = nullptr;
    size_t length = 0;
    const bool hashed =
        ssh_get_publickey_hash(serverKey, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK && hash;
    // The hash is a separate allocation, so the key can be freed before the result is tested,
    // which covers both outcomes.
    ssh_key_free(serverKey);
    if (!hashed) return false;
    const QByteArray digest(reinterpret_cast<const char*>(hash), static_cast<qsizetype>(length));
    ssh_clean_pubkey_hash(&hash);
    // This is the form OpenSSH shows, so users can compare the two directly: the 32-byte digest
    // becomes 43 characters once the one padding sign is dropped.
    key->fingerprint =
        QStringLiteral("SHA256:") + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
    return true;
}

SshKnownHosts::Verdict SshKnownHosts::Check(ssh_session session, QString* error) {
    // libssh reads the file itself; what it would not be allowed to read here it is not given.
    std::lock_guard lock(gFileLock);
    // The bytes themselves are not used; the read only finds out early whether the file can be
    // opened and is within the size limit.
    QByteArray bytes;
    if (!ReadFileBytes(&bytes, error)) return Verdict::Failed;
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return Verdict::Known;
    case SSH_KNOWN_HOSTS_CHANGED:
        return Verdict::Changed;
    case SSH_KNOWN_HOSTS_OTHER:
        return Verdict::OtherType;
    // No file and no entry for this server mean the same to the caller: there is nothing to
    // compare the key with.
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        return Verdict::Unknown;
    case SSH_KNOWN_HOSTS_ERROR:
    // A result this switch does not know ends as a failure, not as an accepted key.
    default: {
        const char* why = ssh_get_error(session);
        if (error)
            *error = why && *why ? QString::fromUtf8(why) : QStringLiteral("the file could not be read");
        return Verdict::Failed;
    }
    }
}

// Gets the key's line from libssh, puts our name in front, and rewrites the file with that line
// last. The key passed in must be the one ServerKey filled from the same session.
bool SshKnownHosts::Remember(ssh_session session, const QByteArray& host, int port, const HostKey& key,
                             QString* error) {
    char* exported = nullptr;
    if (ssh_session_export_known_hosts_entry(session, &exported) != SSH_OK || !exported) {
        if (error) *error = QStringLiteral("the host key could not be written");
        return false;
    }
    QByteArray line = QByteArray(exported).trimmed();
    ssh_string_free_char(exported);
    // The line names the server as libssh knows it; the file names it as we do.
    const QList<QByteArray> parts = line.split(' ');
    // The line must hold name, method and key, and its method must match the key the caller was
    // shown; otherwise nothing is written.
    if (parts.size() < 3 || line.size() > kMaxLineLength || parts[1] != key.method) {
        if (error) *error = QStringLiteral("the host key could not be written");
        return false;
    }
    const QByteArray name = EntryName(host, port);
    line = name + ' ' + parts[1] + ' ' + parts[2];

    // Held from the read to the rename, so that another client's entry added in between is not
    // lost. The mutex is not recursive, so Check must not be called from here on.
    std::lock_guard lock(gFileLock);
    QByteArray bytes;
    if (!ReadFileBytes(&bytes, error)) return false;
    // An older key of the same type for this server goes; every other line stays as it was.
    QList<QByteArray> kept;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray trimmed = raw.trimmed();
        if (trimmed.isEmpty()) continue;
        const QList<QByteArray> fields = trimmed.split(' ');
        // Both fields must match: a new ssh-ed25519 key replaces the old ssh-ed25519 line for this
        // name but leaves its ssh-rsa line alone.
        if (fields.size() >= 2 && fields[0] == name && fields[1] == key.method) continue;
        kept.append(raw);
    }
    QByteArray out = kept.join('\n');
    // Blank lines were dropped and join adds no final newline, so one is added here to keep the
    // new entry on a line of its own; with nothing kept, the file starts directly with the entry.
    if (!out.isEmpty()) out += '\n';
    out += line + '\n';
    return WriteAtomically(FilePath(), out, error);
}
