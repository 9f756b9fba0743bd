/*
 * Supplies the base class with what it needs to run a private sshd: a check that it can run here,
 * the files of one instance, and the command line and environment to launch it. Options and
 * authorized keys are only collected in memory at first; Prepare() turns them into files in Dir(),
 * so both must be set before Start(). CommandLine() then points sshd at the link and config that
 * Prepare() left there.
 */
#include "tests/support/SshdServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace testpeers {

namespace {
// Drives both key generation and the HostKey lines in Prepare(); each entry is also passed to
// ssh-keygen as its -t value.
const QStringList kHostKeyTypes = {QStringLiteral("ecdsa"), QStringLiteral("ed25519")};
}

SshdServer::SshdServer() : ServerHarness(QStringLiteral("sshd")) {}

// Keeps one entry per name, so the last call wins. Names are compared exactly, including case,
// here and in Prepare(): spell them as in the defaults there.
void SshdServer::SetOption(const QString& name, const QString& value) {
    for (auto& option : iOptions) {
        if (option.first == name) {
            option.second = value;
            return;
        }
    }
    iOptions.append({name, value});
}

// Trimming and adding one newline keeps one key per line, whether or not the caller's line ended
// in one.
void SshdServer::AuthorizeKey(const QByteArray& publicKeyLine) {
    iAuthorizedKeys += publicKeyLine.trimmed() + '\n';
}

QString SshdServer::HostKeyFile(const QString& type) const {
    return Dir() + QStringLiteral("/ssh_host_") + type + QStringLiteral("_key");
}

// Empty when the file cannot be opened, for example before Start() or for a type that is not in
// kHostKeyTypes.
QByteArray SshdServer::HostKey(const QString& type) const {
    QFile file(HostKeyFile(type) + QStringLiteral(".pub"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

QString SshdServer::Launcher() const {
    return Dir() + QLatin1Char('/') + TestAccount().value_or(Account{}).pamService;
}

QString SshdServer::MissingRequirement() const {
    if (!QFileInfo(Program()).isExecutable() || !QFileInfo(KeyTool()).isExecutable())
        return QStringLiteral("sshd is not unpacked in ") + Root() +
               QStringLiteral(" (scripts/setup-test-peers.sh fetches it; make test runs it)");
    // The PAM service is looked at only once the account itself is usable.
    QString problem = AccountProblem();
    if (problem.isEmpty()) problem = PamServiceProblem();
    return problem.isEmpty() ? QString() : QStringLiteral("sshd: ") + problem;
}

bool SshdServer::MakeKey(const QString& type, const QString& path, QString* error,
                         const QString& passphrase) {
    // ssh-keygen asks before it overwrites a key, so an old pair has to go first. Likewise -N is
    // passed even for an empty pass phrase, which keeps it from prompting.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    return RunTool(KeyTool(),
                   {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), passphrase,
                    QStringLiteral("-C"), QStringLiteral("morlu-test"), QStringLiteral("-f"), path},
                   {UnpackedLibraryPath(Root())}, error);
}

// May run several times for one server. Host keys are kept from the first attempt, while the key
// list, link and config are written afresh, since the port can differ.
bool SshdServer::Prepare(QString* error) {
    for (const QString& type : kHostKeyTypes) {
        const QString file = HostKeyFile(type);
        if (QFileInfo::exists(file)) continue;
        // sshd, running as the test account, must own its host keys.
        if (!MakeKey(type, file, error) || !GiveToAccount(file)) return false;
    }
    const QString keys = Dir() + QStringLiteral("/authorized_keys");
    if (!WriteFile(keys, iAuthorizedKeys, error)) return false;
    // The name sshd is started under is its PAM service.
    QFile::remove(Launcher());
    // QFile::link() does not replace an existing name, hence the removal before it on a repeated
    // attempt.
    if (!QFile::link(Program(), Launcher())) {
        *error = QStringLiteral("cannot link ") + Launcher();
        return false;
    }
    // Only SFTP, in the served folder; no forwarding of any kind.
    const QString sftp = QStringLiteral("internal-sftp -d \"") + HomeDir() + QLatin1Char('"');
    QList<QPair<QString, QString>> lines = {
        {QStringLiteral("Port"), QString::number(Port())},
        {QStringLiteral("ListenAddress"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("PidFile"), QStringLiteral("none")},
        {QStringLiteral("AuthorizedKeysFile"), keys},
        {QStringLiteral("PermitRootLogin"), QStringLiteral("no")},
        // Temporary folders are world-writable.
        {QStringLiteral("StrictModes"), QStringLiteral("no")},
        {QStringLiteral("PubkeyAuthentication"), QStringLiteral("yes")},
        {QStringLiteral("PasswordAuthentication"), QStringLiteral("yes")},
        {QStringLiteral("KbdInteractiveAuthentication"), QStringLiteral("yes")},
        {QStringLiteral("UsePAM"), QStringLiteral("yes")},
        {QStringLiteral("AllowUsers"), User()},
        {QStringLiteral("UseDNS"), QStringLiteral("no")},
        {QStringLiteral("MaxStartups"), QStringLiteral("100:30:200")},
        {QStringLiteral("MaxSessions"), QStringLiteral("50")},
        {QStringLiteral("Subsystem"), QStringLiteral("sftp ") + sftp},
        {QStringLiteral("ForceCommand"), sftp},
        {QStringLiteral("AllowTcpForwarding"), QStringLiteral("no")},
        {QStringLiteral("AllowStreamLocalForwarding"), QStringLiteral("no")},
        {QStringLiteral("AllowAgentForwarding"), QStringLiteral("no")},
        {QStringLiteral("X11Forwarding"), QStringLiteral("no")},
        {QStringLiteral("PermitTunnel"), QStringLiteral("no")},
        {QStringLiteral("PermitTTY"), QStringLiteral("no")},
        {QStringLiteral("PermitUserRC"), QStringLiteral("no")},
    };
    // Merges by name: "MaxSessions" set to "1" replaces the 50 in place, while "LogLevel", which
    // has no default, is added at the end.
    for (const auto& option : iOptions) {
        bool replaced = false;
        for (auto& line : lines) {
            if (line.first == option.first) {
                line.second = option.second;
                replaced = true;
            }
        }
        if (!replaced) lines.append(option);
    }
    QByteArray text;
    // These lines are outside the merge above, so a "HostKey" option adds a key and does not
    // replace these.
    for (const QString& type : kHostKeyTypes)
        text += QStringLiteral("HostKey %1\n").arg(HostKeyFile(type)).toLocal8Bit();
    for (const auto& line : lines)
        text += (line.first + QLatin1Char(' ') + line.second).toLocal8Bit() + '\n';
    return WriteFile(ConfigFile(), text, error);
}

// With -D sshd does not detach, so the process the harness started stays the server; -e sends its
// log to standard error.
QStringList SshdServer::CommandLine() const {
    // An absolute path: sshd starts itself again for every connection.
    return {Launcher(), QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), ConfigFile()};
}

QStringList SshdServer::ExtraEnvironment() const {
    return {UnpackedLibraryPath(Root())};
}

} // namespace testpeers
