// lighttpd 1.4 with mod_webdav on loopback, unpacked into the build by
// scripts/setup-test-peers.sh (never installed, so no system service). It runs as the test
// account and serves HomeDir() over plain HTTP or HTTPS (the localhost test certificate), asking
// for the password in the Basic or the Digest form.
#pragma once

#include "tests/support/ServerHarness.h"
#include "tests/support/TestCertificates.h"

namespace testpeers {

class LighttpdServer : public ServerHarness {
public:
    enum class Auth { Basic, Digest };

    explicit LighttpdServer(Auth auth = Auth::Basic, bool tls = false);

    // The log-in of the served folder (not a system account: lighttpd's own user file).
    static QString WebUser() { return QStringLiteral("davuser"); }
    static QString WebPassword() { return QStringLiteral("dav-Pass word"); }

    bool UsesTls() const { return iTls; }
    // The certificate served over HTTPS (before Start); the localhost one by default.
    void SetCertificate(TestCertificates::Name name) { iCertificate = name; }
    // "http://127.0.0.1:PORT" or "https://localhost:PORT" (the name the certificate carries).
    QByteArray Url() const;

    QString MissingRequirement() const override;

    static QString Root() { return PeersDir() + QStringLiteral("/lighttpd"); }
    static QString Program() { return Root() + QStringLiteral("/usr/sbin/lighttpd"); }

protected:
    bool Prepare(QString* error) override;
    QStringList CommandLine() const override;
    QStringList ExtraEnvironment() const override;
    bool RunsAsAccount() const override { return true; }

private:
    QString RunDir() const { return Dir() + QStringLiteral("/run"); }
    QString ConfigFile() const { return Dir() + QStringLiteral("/lighttpd.conf"); }

    Auth iAuth;
    bool iTls;
    TestCertificates::Name iCertificate = TestCertificates::Name::Localhost;
};

} // namespace testpeers
