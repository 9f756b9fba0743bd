#include "clients/sftp/SshKnownHosts.h"

#include "common/base/NAppHelp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libssh2.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every change of the file, by any client of the process.
std::mutex gFileLock;

constexpr int kMaxLineLength = 16384;

struct KeyKind {
    int hostKeyType;
    int knownHostBits;
    const char* method;
    const char* name;
};

constexpr KeyKind kKinds[] = {
    {LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_KNOWNHOST_KEY_SSHRSA, "ssh-rsa", "RSA"},
    {LIBSSH2_HOSTKEY_TYPE_DSS, LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss", "DSA"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256", "ECDSA"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384", "ECDSA"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521", "ECDSA"},
    {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519", "ED25519"},
};

const KeyKind* KindOfHostKey(int type) {
    for (const KeyKind& kind : kKinds)
        if (kind.hostKeyType == type) return &kind;
    return nullptr;
}

const KeyKind* KindOfEntry(int typemask) {
    for (const KeyKind& kind : kKinds)
        if (kind.knownHostBits == (typemask & LIBSSH2_KNOWNHOST_KEY_MASK)) return &kind;
    return nullptr;
}

struct CollectionDeleter {
    void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
};
using Collection = std::unique_ptr<LIBSSH2_KNOWNHOSTS, CollectionDeleter>;

// The file as it stands: "" when there is none yet; false when it cannot be read.
bool ReadFileBytes(QByteArray* bytes, QString* error) {
    bytes->clear();
    QFile file(SshKnownHosts::FilePath());
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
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

// A collection of the file's lines; a line libssh2 cannot read is passed over (and kept in the
// file, which is only ever appended to).
Collection Load(LIBSSH2_SESSION* session, const QByteArray& bytes) {
    Collection hosts(libssh2_knownhost_init(session));
    if (!hosts) return hosts;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.size() > kMaxLineLength) continue;
        libssh2_knownhost_readline(hosts.get(), line.constData(), static_cast<size_t>(line.size()),
                                   LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    return hosts;
}

bool WriteAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = path + QStringLiteral(": ") + why;
        return false;
    };
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (!QDir().mkpath(info.absolutePath())) return fail(QStringLiteral("cannot make the folder"));
    ::chmod(folder.constData(), 0700);
    QByteArray temp = QFile::encodeName(info.absoluteFilePath()) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const char* p = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int code = errno;
            ::close(fd);
            ::unlink(temp.constData());
            return fail(QString::fromLocal8Bit(std::strerror(code)));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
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
    if (port <= 0 || port == 22) return host;
    return '[' + host + "]:" + QByteArray::number(port);
}

bool SshKnownHosts::ServerKey(LIBSSH2_SESSION* session, HostKey* key) {
    size_t length = 0;
    int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char* blob = session ? libssh2_session_hostkey(session, &length, &type) : nullptr;
    if (!blob || length == 0) return false;
    key->blob = QByteArray(blob, static_cast<qsizetype>(length));
    key->type = type;
    const KeyKind* kind = KindOfHostKey(type);
    key->method = kind ? QByteArray(kind->method) : QByteArray("unknown");
    key->typeName = kind ? QString::fromLatin1(kind->name) : QStringLiteral("unknown");
    QByteArray hash = QCryptographicHash::hash(key->blob, QCryptographicHash::Sha256)
                          .toBase64(QByteArray::OmitTrailingEquals);
    key->fingerprint = QStringLiteral("SHA256:") + QString::fromLatin1(hash);
    return true;
}

SshKnownHosts::Verdict SshKnownHosts::Check(LIBSSH2_SESSION* session, const QByteArray& host, int port,
                                            const HostKey& key, QString* error) {
    const KeyKind* kind = KindOfHostKey(key.type);
    if (!kind) {
        if (error) *error = QStringLiteral("the server's host key is of a type this program does not know");
        return Verdict::Failed;
    }
    QByteArray bytes;
    {
        std::lock_guard lock(gFileLock);
        if (!ReadFileBytes(&bytes, error)) return Verdict::Failed;
    }
    Collection hosts = Load(session, bytes);
    if (!hosts) {
        if (error) *error = QStringLiteral("no room for the known hosts");
        return Verdict::Failed;
    }
    // Only entries made for exactly this server count, and only a key of the same type is
    // compared: a server may hold several keys of different types.
    const QByteArray name = EntryName(host, port);
    bool sameType = false;
    libssh2_knownhost* entry = nullptr;
    for (libssh2_knownhost* previous = nullptr; libssh2_knownhost_get(hosts.get(), &entry, previous) == 0;
         previous = entry) {
        if (!entry->name || name != entry->name) continue;
        if (KindOfEntry(entry->typemask) != kind) continue;
        sameType = true;
        const QByteArray known = QByteArray::fromBase64(QByteArray(entry->key));
        if (known == key.blob) return Verdict::Known;
    }
    return sameType ? Verdict::Changed : Verdict::Unknown;
}

bool SshKnownHosts::Remember(LIBSSH2_SESSION* session, const QByteArray& host, int port, const HostKey& key,
                             QString* error) {
    const KeyKind* kind = KindOfHostKey(key.type);
    if (!kind || key.blob.isEmpty()) {
        if (error) *error = QStringLiteral("the server's host key is of a type this program does not know");
        return false;
    }
    const QByteArray name = EntryName(host, port);
    Collection fresh(libssh2_knownhost_init(session));
    libssh2_knownhost* added = nullptr;
    if (!fresh || libssh2_knownhost_addc(fresh.get(), name.constData(), nullptr, key.blob.constData(),
                                         static_cast<size_t>(key.blob.size()), nullptr, 0,
                                         LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW |
                                             kind->knownHostBits,
                                         &added) != 0) {
        if (error) *error = QStringLiteral("the host key could not be stored");
        return false;
    }
    char line[kMaxLineLength];
    size_t length = 0;
    if (libssh2_knownhost_writeline(fresh.get(), added, line, sizeof line, &length,
                                    LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
        if (error) *error = QStringLiteral("the host key could not be written");
        return false;
    }

    std::lock_guard lock(gFileLock);
    QByteArray bytes;
    if (!ReadFileBytes(&bytes, error)) return false;
    // An older key of the same type for this server goes; every other line stays as it was.
    QList<QByteArray> kept;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray trimmed = raw.trimmed();
        if (trimmed.isEmpty()) continue;
        const QList<QByteArray> fields = trimmed.split(' ');
        if (fields.size() >= 2 && fields[0] == name && fields[1] == kind->method) continue;
        kept.append(raw);
    }
    QByteArray out = kept.join('\n');
    if (!out.isEmpty()) out += '\n';
    out += QByteArray(line, static_cast<qsizetype>(length)).trimmed() + '\n';
    return WriteAtomically(FilePath(), out, error);
}

QByteArray SshKnownHosts::KnownMethods(LIBSSH2_SESSION* session, const QByteArray& host, int port) {
    QByteArray bytes;
    {
        std::lock_guard lock(gFileLock);
        if (!ReadFileBytes(&bytes, nullptr)) return {};
    }
    Collection hosts = Load(session, bytes);
    if (!hosts) return {};
    const QByteArray name = EntryName(host, port);
    QList<QByteArray> methods;
    libssh2_knownhost* entry = nullptr;
    for (libssh2_knownhost* previous = nullptr; libssh2_knownhost_get(hosts.get(), &entry, previous) == 0;
         previous = entry) {
        if (!entry->name || name != entry->name) continue;
        const KeyKind* kind = KindOfEntry(entry->typemask);
        if (kind && !methods.contains(kind->method)) methods.append(kind->method);
    }
    return methods.join(',');
}
