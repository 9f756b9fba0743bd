// pure-ftpd 1.0.50, unpacked into the build by scripts/setup-test-peers.sh (it cannot be
// installed beside vsftpd). It offers MLSD, MLST and PRET, which vsftpd lacks. The log-in is a
// virtual user in a puredb file with the test account's name and password, mapped to the
// test account's uid and gid. Explicit TLS only: Debian's build has no implicit TLS.
#pragma once

#include "tests/support/ServerHarness.h"
#include "tests/support/TestCertificates.h"

namespace testpeers {

class PureFtpdServer : public ServerHarness {
public:
    explicit PureFtpdServer(TestCertificates::Name certificate = TestCertificates::Name::Localhost);

    // Adds command-line options before Start() (for example "-Y", "2" to require TLS).
    void AddArguments(const QStringList& arguments) { iExtraArguments += arguments; }
    // Listens on ::1 instead of 127.0.0.1 (before Start()).
    void UseIpv6(bool on) { iIpv6 = on; }
    // Logs in a virtual user of this name and password instead of the test account's (still
    // mapped to the test account's uid and gid), so that two servers have two users.
    void UseVirtualUser(const QString& user, const QString& password) {
        iVirtualUser = user;
        iVirtualPassword = password;
    }
    QString User() const override;
    QString Password() const override;

    QString MissingRequirement() const override;

    static QString Root() { return PeersDir() + QStringLiteral("/pure-ftpd"); }
    static QString Program() { return Root() + QStringLiteral("/usr/sbin/pure-ftpd"); }
    static QString PasswordTool() { return Root() + QStringLiteral("/usr/bin/pure-pw"); }

protected:
    bool Prepare(QString* error) override;
    QStringList CommandLine() const override;
    QStringList ExtraEnvironment() const override;
    bool ListensOnIpv6() const override { return iIpv6; }

private:
    QString Database() const { return Dir() + QStringLiteral("/pureftpd.pdb"); }

    TestCertificates::Name iCertificate;
    QStringList iExtraArguments;
    bool iIpv6 = false;
    QString iVirtualUser;
    QString iVirtualPassword;
};

} // namespace testpeers
