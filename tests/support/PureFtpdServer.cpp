/*
 * Runs an unpacked pure-ftpd whose only log-in is a virtual user. Prepare hashes the password with
 * openssl, writes one passwd record and has pure-pw turn it into the database that CommandLine
 * hands to the server. User() and Password() feed that record, so a virtual user has to be set
 * before Prepare, while the uid and gid are those of the test account in either case.
 */
#include "tests/support/PureFtpdServer.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <pwd.h>

namespace testpeers {

PureFtpdServer::PureFtpdServer(TestCertificates::Name certificate)
    : ServerHarness(QStringLiteral("pure-ftpd")), iCertificate(certificate) {}

QString PureFtpdServer::MissingRequirement() const {
    if (!QFileInfo(Program()).isExecutable() || !QFileInfo(PasswordTool()).isExecutable())
        return QStringLiteral("pure-ftpd is not unpacked in ") + Root() +
               QStringLiteral(" (scripts/setup-test-peers.sh fetches it; make test runs it)");
    const QString account = AccountProblem();
    if (!account.isEmpty()) return QStringLiteral("pure-ftpd ") + account;
    if (!TestCertificates::Get().IsValid()) return TestCertificates::Get().Error();
    return {};
}

QStringList PureFtpdServer::ExtraEnvironment() const {
    // Libraries this machine lacked were unpacked beside the server.
    return {QStringLiteral("LD_LIBRARY_PATH=") + Root() + QStringLiteral("/usr/lib/x86_64-linux-gnu:") +
            Root() + QStringLiteral("/lib/x86_64-linux-gnu")};
}

QString PureFtpdServer::User() const {
    return iVirtualUser.isEmpty() ? ServerHarness::User() : iVirtualUser;
}

// Goes by the user name, as User() does, so name and password come from the same source and a
// virtual user may have an empty password.
QString PureFtpdServer::Password() const {
    return iVirtualUser.isEmpty() ? ServerHarness::Password() : iVirtualPassword;
}

bool PureFtpdServer::Prepare(QString* error) {
    // Names the base class on purpose: User() may return a virtual name that the system does not
    // know, and getpwnam needs the real account for its uid and gid.
    const QString account = ServerHarness::User();
    const passwd* pw = ::getpwnam(account.toLocal8Bit().constData());
    if (pw == nullptr) {
        *error = QStringLiteral("no system account ") + account;
        return false;
    }
    // A SHA-512 crypt hash: pure-pw's own argon2id hashes cost seconds per log-in.
    static const char kSaltChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";
    QString salt;
    // Sixteen characters is the longest salt that SHA-512 crypt uses. sizeof counts the
    // terminating zero as well, so taking 1 off leaves the 64 usable characters, at indexes 0 to
    // 63.
    for (int i = 0; i < 16; ++i)
        salt += QLatin1Char(kSaltChars[QRandomGenerator::global()->bounded(int(sizeof kSaltChars - 1))]);
    QByteArray hash;
    if (!RunTool(QStringLiteral("openssl"),
                 {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-salt"), salt, Password()},
                 {}, error, &hash))
        return false;
    const QString passwdFile = Dir() + QStringLiteral("/pureftpd.passwd");
    // The record is name, hash, uid, gid, an empty field and the home folder, where /./ marks the
    // root the user is confined to. The empty fields at the end set no limits. The hash is trimmed
    // because the newline printed by openssl would split the record.
    const QString line = QStringLiteral("%1:%2:%3:%4::%5/./::::::::::::\n")
                             .arg(User(), QString::fromLatin1(hash.trimmed()))
                             .arg(pw->pw_uid)
                             .arg(pw->pw_gid)
                             .arg(HomeDir());
    if (!WriteFile(passwdFile, line.toLocal8Bit(), error)) return false;
    // The server reads only the database, so mkdb has to run after the text file is written.
    return RunTool(PasswordTool(), {QStringLiteral("mkdb"), Database(), QStringLiteral("-f"), passwdFile},
                   ExtraEnvironment(), error);
}

QStringList PureFtpdServer::CommandLine() const {
    const TestCertificates& certificates = TestCertificates::Get();
    const QString host = iIpv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
    // -E refuses anonymous log-ins, -A confines every user to the home folder, -H skips host name
    // lookups, and -Y 1 accepts both plain and TLS sessions.
    QStringList args = {Program(),
                        QStringLiteral("-S"),
                        QStringLiteral("%1,%2").arg(host).arg(Port()),
                        QStringLiteral("-l"),
                        QStringLiteral("puredb:") + Database(),
                        QStringLiteral("-E"),
                        QStringLiteral("-A"),
                        QStringLiteral("-H"),
                        QStringLiteral("-p"),
                        QStringLiteral("%1:%2").arg(PassivePortRange().first).arg(PassivePortRange().second),
                        QStringLiteral("-Y"),
                        QStringLiteral("1"),
                        QStringLiteral("-2"),
                        certificates.CertFile(iCertificate) + QLatin1Char(',') +
                            certificates.KeyFile(iCertificate),
                        QStringLiteral("-g"),
                        Dir() + QStringLiteral("/pure-ftpd.pid")};
    // The extra options come last so that they win over the ones above: an added "-Y 2" replaces
    // the "-Y 1".
    return args + iExtraArguments;
}

} // namespace testpeers
