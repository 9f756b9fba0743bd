// OpenSSH 9.2 sshd on loopback for SFTP, unpacked into the build by scripts/setup-test-peers.sh
// (never installed, so no system service). It runs as the test account itself: it can then log
// in that account alone, needs neither the privilege-separation account nor /run/sshd, and
// offers SFTP only (ForceCommand internal-sftp; the account has no shell). sshd names its PAM
// service after the name it was started under, so it is started through a link of that name.
#pragma once

#include "tests/support/ServerHarness.h"

#include <QList>
#include <QPair>

namespace testpeers {

class SshdServer : public ServerHarness {
public:
    SshdServer();

    // Sets a config line before Start(), replacing the default of the same name.
    void SetOption(const QString& name, const QString& value);
    // Lets a key log in as the test account: one OpenSSH public key line.
    void AuthorizeKey(const QByteArray& publicKeyLine);
    // The server's public host key ("ed25519" or "ecdsa") as an OpenSSH line; made by Start().
    QByteArray HostKey(const QString& type) const;

    QString MissingRequirement() const override;

    static QString Root() { return PeersDir() + QStringLiteral("/openssh"); }
    static QString Program() { return Root() + QStringLiteral("/usr/sbin/sshd"); }
    static QString KeyTool() { return Root() + QStringLiteral("/usr/bin/ssh-keygen"); }
    // Makes a key pair without a pass phrase unless one is given: the private key at `path`,
    // the public one at `path` + ".pub". `type` as ssh-keygen's -t.
    static bool MakeKey(const QString& type, const QString& path, QString* error,
                        const QString& passphrase = QString());

protected:
    bool Prepare(QString* error) override;
    QStringList CommandLine() const override;
    QStringList ExtraEnvironment() const override;
    bool RunsAsAccount() const override { return true; }

private:
    QString ConfigFile() const { return Dir() + QStringLiteral("/sshd_config"); }
    QString HostKeyFile(const QString& type) const;
    QString Launcher() const;

    QList<QPair<QString, QString>> iOptions;
    QByteArray iAuthorizedKeys;
};

} // namespace testpeers
