// vsftpd 3.0.3 on loopback, unpacked into the build by scripts/setup-test-peers.sh (never
// installed, so no system service), logging in with the system test account through the PAM
// service that admits that account alone. One instance speaks
// either plain FTP with AUTH TLS (explicit) or TLS from the first byte (implicit); a test that
// needs both starts two instances, and may point the second at the first one's home folder.
#pragma once

#include "tests/support/ServerHarness.h"
#include "tests/support/TestCertificates.h"

#include <QList>
#include <QPair>

namespace testpeers {

class VsftpdServer : public ServerHarness {
public:
    enum class Tls { Explicit, Implicit };

    explicit VsftpdServer(Tls tls = Tls::Explicit,
                          TestCertificates::Name certificate = TestCertificates::Name::Localhost);

    // Sets a config line before Start(), replacing the default of the same name
    // (for example "force_local_data_ssl", "YES").
    void SetOption(const QString& name, const QString& value);
    // Serves another folder instead of HomeDir() (it must belong to the test account).
    void SetServedFolder(const QString& path) { iServedFolder = path; }
    QString ServedFolder() const { return iServedFolder.isEmpty() ? HomeDir() : iServedFolder; }

    QString MissingRequirement() const override;

    static QString Root() { return PeersDir() + QStringLiteral("/vsftpd"); }
    static QString Program() { return Root() + QStringLiteral("/usr/sbin/vsftpd"); }

protected:
    bool Prepare(QString* error) override;
    QStringList CommandLine() const override;
    QStringList ExtraEnvironment() const override;

private:
    QString ConfigFile() const { return Dir() + QStringLiteral("/vsftpd.conf"); }

    Tls iTls;
    TestCertificates::Name iCertificate;
    QList<QPair<QString, QString>> iOptions;
    QString iServedFolder;
};

} // namespace testpeers
