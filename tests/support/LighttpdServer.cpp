/*
 * Sets up an unpacked lighttpd as a WebDAV server with a password. Prepare writes the user file,
 * copies the key and certificate when TLS is on, and writes a config naming them all; CommandLine
 * then starts the program on that config. The log-in form and the TLS flag are fixed in the
 * constructor, and the flag also decides the scheme and host in Url(). The certificate has to be
 * chosen before Prepare copies it.
 */
#include "tests/support/LighttpdServer.h"

#include "tests/support/TestCertificates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testpeers {

LighttpdServer::LighttpdServer(Auth auth, bool tls)
    : ServerHarness(QStringLiteral("lighttpd")), iAuth(auth), iTls(tls) {}

QByteArray LighttpdServer::Url() const {
    return (iTls ? QByteArray("https://localhost:") : QByteArray("http://127.0.0.1:")) +
           QByteArray::number(Port());
}

// Returns the first obstacle found, or an empty string when the server can run. mod_openssl.so is
// needed without TLS too, because the config loads it in either case.
QString LighttpdServer::MissingRequirement() const {
    if (!QFileInfo(Program()).isExecutable() ||
        !QFileInfo::exists(Root() + QStringLiteral("/usr/lib/lighttpd/mod_webdav.so")) ||
        !QFileInfo::exists(Root() + QStringLiteral("/usr/lib/lighttpd/mod_openssl.so")))
        return QStringLiteral("lighttpd is not unpacked in ") + Root() +
               QStringLiteral(" (scripts/setup-test-peers.sh fetches it; make test runs it)");
    const QString problem = AccountProblem();
    if (!problem.isEmpty()) return QStringLiteral("lighttpd: ") + problem;
    if (iTls && !TestCertificates::Get().IsValid()) return TestCertificates::Get().Error();
    return {};
}

bool LighttpdServer::Prepare(QString* error) {
    // What the server writes (its log, uploads in progress, the property store) is the account's.
    QDir().mkpath(RunDir());
    if (!GiveToAccount(RunDir())) {
        *error = QStringLiteral("cannot hand ") + RunDir() + QStringLiteral(" to the test account");
        return false;
    }
    const QByteArray user = WebUser().toUtf8();
    // An htdigest entry is the MD5 of user:realm:password. The realm "peers" is part of the hash,
    // so it must match the realm in auth.require below, or log-ins fail. Basic log-ins are checked
    // against this same file.
    const QByteArray hash =
        QCryptographicHash::hash(user + ":peers:" + WebPassword().toUtf8(), QCryptographicHash::Md5).toHex();
    const QString users = Dir() + QStringLiteral("/htdigest");
    if (!WriteFile(users, user + ":peers:" + hash + '\n', error)) return false;
    QFile::setPermissions(users, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    GiveToAccount(users);

    QString tls;
    if (iTls) {
        const TestCertificates& certificates = TestCertificates::Get();
        // The private key, readable by the account alone.
        const QString key = Dir() + QStringLiteral("/key.pem");
        // QFile::copy does not overwrite, so a key or certificate left by an earlier Prepare would
        // make the copy fail.
        QFile::remove(key);
        const QString cert = Dir() + QStringLiteral("/cert.pem");
        QFile::remove(cert);
        if (!QFile::copy(certificates.KeyFile(iCertificate), key) ||
            !QFile::copy(certificates.CertFile(iCertificate), cert)) {
            *error = QStringLiteral("cannot copy the test key");
            return false;
        }
        QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::setPermissions(cert, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadOther | QFileDevice::ReadGroup);
        GiveToAccount(key);
        GiveToAccount(cert);
        tls = QStringLiteral("ssl.engine = \"enable\"\nssl.pemfile = \"%1\"\nssl.privkey = \"%2\"\n")
                  .arg(cert, key);
    }
    const QString method = iAuth == Auth::Digest ? QStringLiteral("digest") : QStringLiteral("basic");
    // The markers are filled in order: %1 the served folder, %2 the port, then %3 to %5 together
    // in the last call, so a percent sign in one of those three texts is not taken for a marker.
    // The TLS lines are appended after the substitution and need none.
    const QString config =
        QStringLiteral(
            "server.modules = ( \"mod_auth\", \"mod_authn_file\", \"mod_webdav\", \"mod_openssl\" )\n"
            "server.document-root = \"%1\"\n"
            "server.bind = \"127.0.0.1\"\n"
            "server.port = %2\n"
            "server.errorlog = \"%3/error.log\"\n"
            "server.upload-dirs = ( \"%3\" )\n"
            "server.max-request-size = 0\n"
            "mimetype.assign = ( \"\" => \"application/octet-stream\" )\n"
            "webdav.activate = \"enable\"\n"
            "webdav.is-readonly = \"disable\"\n"
            "webdav.sqlite-db-name = \"%3/webdav.db\"\n"
            "auth.backend = \"htdigest\"\n"
            "auth.backend.htdigest.userfile = \"%4\"\n"
            "auth.require = ( \"\" => ( \"method\" => \"%5\", \"realm\" => \"peers\", \"require\" => "
            "\"valid-user\" ) )\n")
            .arg(HomeDir())
            .arg(Port())
            .arg(RunDir(), users, method) +
        tls;
    return WriteFile(ConfigFile(), config.toUtf8(), error);
}

QStringList LighttpdServer::CommandLine() const {
    // -D keeps lighttpd in the foreground, so the started process is the server itself and does
    // not detach. -m names the module folder, as the unpacked copy is not at its installed place.
    return {Program(),
            QStringLiteral("-D"),
            QStringLiteral("-m"),
            Root() + QStringLiteral("/usr/lib/lighttpd"),
            QStringLiteral("-f"),
            ConfigFile()};
}

QStringList LighttpdServer::ExtraEnvironment() const {
    return {UnpackedLibraryPath(Root())};
}

} // namespace testpeers
