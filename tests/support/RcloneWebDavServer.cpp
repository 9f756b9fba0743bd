/*
 * Serves HomeDir() through rclone's built-in WebDAV server on loopback, with one user and
 * password. The setup is passed as command-line options, apart from an empty config file that
 * Prepare writes and CommandLine names, so the two must agree on its path. The TLS flag from the
 * constructor changes the URL, adds the certificate options and makes valid test certificates a
 * requirement.
 */
#include "tests/support/RcloneWebDavServer.h"

#include "tests/support/TestCertificates.h"

#include <QFileInfo>

namespace testpeers {

RcloneWebDavServer::RcloneWebDavServer(bool tls)
    : ServerHarness(QStringLiteral("rclone-webdav")), iTls(tls) {}

QByteArray RcloneWebDavServer::Url() const {
    return (iTls ? QByteArray("https://localhost:") : QByteArray("http://127.0.0.1:")) +
           QByteArray::number(Port());
}

QString RcloneWebDavServer::MissingRequirement() const {
    if (!QFileInfo(Program()).isExecutable())
        return QStringLiteral("rclone is not unpacked in ") + PeersDir() +
               QStringLiteral("/rclone (scripts/setup-test-peers.sh fetches it; make test runs it)");
    if (iTls && !TestCertificates::Get().IsValid()) return TestCertificates::Get().Error();
    return {};
}

bool RcloneWebDavServer::Prepare(QString* error) {
    // An empty config: no remote of the machine's user is ever read.
    return WriteFile(Dir() + QStringLiteral("/rclone.conf"), QByteArray(), error);
}

QStringList RcloneWebDavServer::CommandLine() const {
    // Config and cache both lie in the server's own folder, which keeps the run apart from the
    // rclone files of the machine's user.
    QStringList args = {Program(),
                        QStringLiteral("serve"),
                        QStringLiteral("webdav"),
                        HomeDir(),
                        QStringLiteral("--config"),
                        Dir() + QStringLiteral("/rclone.conf"),
                        QStringLiteral("--cache-dir"),
                        Dir() + QStringLiteral("/cache"),
                        QStringLiteral("--addr"),
                        QStringLiteral("127.0.0.1:%1").arg(Port()),
                        QStringLiteral("--user"),
                        WebUser(),
                        QStringLiteral("--pass"),
                        WebPassword()};
    // Without these two options rclone speaks plain HTTP, so the condition has to stay the same as
    // the one in Url().
    if (iTls)
        args << QStringLiteral("--cert") << TestCertificates::Get().CertFile() << QStringLiteral("--key")
             << TestCertificates::Get().KeyFile();
    return args;
}

} // namespace testpeers
