/*
 * Turns a set of default settings and the test's own options into a vsftpd config file and names
 * the program that runs with it. Options gathered by SetOption() take effect only when Prepare()
 * writes the file, so they must be set before that. MissingRequirement() gives the first reason
 * why the server cannot run here, or an empty string.
 */
#include "tests/support/VsftpdServer.h"

#include <QDir>
#include <QFileInfo>

namespace testpeers {

// Each TLS mode passes its own name to the harness, so that the two kinds of instance can be told
// apart.
VsftpdServer::VsftpdServer(Tls tls, TestCertificates::Name certificate)
    : ServerHarness(tls == Tls::Implicit ? QStringLiteral("vsftpd-implicit") : QStringLiteral("vsftpd")),
      iTls(tls), iCertificate(certificate) {}

// A name is kept once and its last value wins: setting "force_local_data_ssl" to NO and then to
// YES leaves a single entry with YES.
void VsftpdServer::SetOption(const QString& name, const QString& value) {
    for (auto& option : iOptions) {
        if (option.first == name) {
            option.second = value;
            return;
        }
    }
    iOptions.append({name, value});
}

// The certificates come last because asking for them may run openssl, which is wasted time where
// the program or the account is missing already.
QString VsftpdServer::MissingRequirement() const {
    if (!QFileInfo(Program()).isExecutable())
        return QStringLiteral("vsftpd is not unpacked in ") + Root() +
               QStringLiteral(" (scripts/setup-test-peers.sh fetches it; make test runs it)");
    QString problem = AccountProblem();
    // Asked only when the account itself has no problem, so the message names the first obstacle.
    if (problem.isEmpty()) problem = PamServiceProblem();
    if (!problem.isEmpty()) return QStringLiteral("vsftpd: ") + problem;
    if (!TestCertificates::Get().IsValid()) return TestCertificates::Get().Error();
    return {};
}

bool VsftpdServer::Prepare(QString* error) {
    // vsftpd confines its unprivileged processes to this folder, so it has to exist before the
    // server starts and nothing should be put into it.
    const QString empty = Dir() + QStringLiteral("/empty");
    if (!QDir().mkpath(empty)) {
        *error = QStringLiteral("cannot make ") + empty;
        return false;
    }
    // The certificate paths go into the config without a validity check here; MissingRequirement()
    // is the place that reports a failed openssl run.
    const TestCertificates& certificates = TestCertificates::Get();
    // The recipe that was checked on this kind of machine; require_ssl_reuse stays at its
    // default YES, as on real servers.
    QList<QPair<QString, QString>> lines = {
        {QStringLiteral("listen"), QStringLiteral("YES")},
        {QStringLiteral("listen_ipv6"), QStringLiteral("NO")},
        {QStringLiteral("listen_address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("listen_port"), QString::number(Port())},
        {QStringLiteral("background"), QStringLiteral("NO")},
        {QStringLiteral("anonymous_enable"), QStringLiteral("NO")},
        {QStringLiteral("local_enable"), QStringLiteral("YES")},
        {QStringLiteral("write_enable"), QStringLiteral("YES")},
        {QStringLiteral("local_umask"), QStringLiteral("022")},
        {QStringLiteral("pam_service_name"), TestAccount().value_or(Account{}).pamService},
        // The account has no login shell; PAM alone decides who logs in.
        {QStringLiteral("check_shell"), QStringLiteral("NO")},
        {QStringLiteral("secure_chroot_dir"), empty},
        {QStringLiteral("chroot_local_user"), QStringLiteral("YES")},
        {QStringLiteral("allow_writeable_chroot"), QStringLiteral("YES")},
        {QStringLiteral("local_root"), ServedFolder()},
        {QStringLiteral("pasv_enable"), QStringLiteral("YES")},
        {QStringLiteral("pasv_min_port"), QString::number(PassivePortRange().first)},
        {QStringLiteral("pasv_max_port"), QString::number(PassivePortRange().second)},
        {QStringLiteral("port_enable"), QStringLiteral("YES")},
        {QStringLiteral("connect_from_port_20"), QStringLiteral("NO")},
        {QStringLiteral("use_localtime"), QStringLiteral("NO")},
        {QStringLiteral("xferlog_enable"), QStringLiteral("YES")},
        {QStringLiteral("vsftpd_log_file"), Dir() + QStringLiteral("/vsftpd.log")},
        {QStringLiteral("ssl_enable"), QStringLiteral("YES")},
        {QStringLiteral("implicit_ssl"),
         iTls == Tls::Implicit ? QStringLiteral("YES") : QStringLiteral("NO")},
        {QStringLiteral("rsa_cert_file"), certificates.CertFile(iCertificate)},
        {QStringLiteral("rsa_private_key_file"), certificates.KeyFile(iCertificate)},
        {QStringLiteral("force_local_logins_ssl"), QStringLiteral("NO")},
        {QStringLiteral("force_local_data_ssl"), QStringLiteral("NO")},
    };
    // An option with the name of a default replaces its value in place, and any other is appended,
    // so a name does not appear twice. This holds for the derived lines too: an option
    // "listen_port" would win over Port(), and the config would no longer match the harness's
    // port.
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
    // There must be no spaces around the equals sign, because vsftpd refuses such a line.
    QByteArray text;
    for (const auto& line : lines)
        text += (line.first + QLatin1Char('=') + line.second).toLocal8Bit() + '\n';
    // Written by us as root: vsftpd quietly exits when its config belongs to someone else.
    return WriteFile(ConfigFile(), text, error);
}

// Uses the same root as Program(), so the library path and the program belong to one unpacked
// tree.
QStringList VsftpdServer::ExtraEnvironment() const {
    return {UnpackedLibraryPath(Root())};
}

// The config file is the only argument, and it is the file Prepare() writes, so Prepare() has to
// succeed before this command is run.
QStringList VsftpdServer::CommandLine() const {
    return {Program(), ConfigFile()};
}

} // namespace testpeers
