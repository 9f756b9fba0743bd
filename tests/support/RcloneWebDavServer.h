// rclone's WebDAV server on loopback (rclone serve webdav), unpacked into the build by
// scripts/setup-test-peers.sh. It needs no system account: it runs as the test process's own
// user, serves HomeDir() and asks for a Basic log-in; over HTTPS with the test certificate.
#pragma once

#include "tests/support/ServerHarness.h"

namespace testpeers {

class RcloneWebDavServer : public ServerHarness {
public:
    explicit RcloneWebDavServer(bool tls = false);

    static QString WebUser() { return QStringLiteral("rcloneuser"); }
    static QString WebPassword() { return QStringLiteral("rclone-pass"); }
    QByteArray Url() const;

    QString MissingRequirement() const override;

    static QString Program() { return PeersDir() + QStringLiteral("/rclone/usr/bin/rclone"); }

protected:
    bool Prepare(QString* error) override;
    QStringList CommandLine() const override;

private:
    bool iTls;
};

} // namespace testpeers
