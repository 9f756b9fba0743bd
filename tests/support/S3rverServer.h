// s3rver, the S3 stand-in from the npm registry (installed into the build's peers folder by
// scripts/setup-test-peers.sh), on a free loopback port with path-style addresses. Its keys are
// its built-in ones.
#pragma once

#include "tests/support/ServerHarness.h"

namespace testpeers {

class S3rverServer : public ServerHarness {
public:
    S3rverServer();

    QString MissingRequirement() const override;

    // The site address a client connects to: "http://127.0.0.1:port".
    QByteArray Address() const;
    static QByteArray AccessKey() { return "S3RVER"; }
    static QByteArray SecretKey() { return "S3RVER"; }

    static QString Script();
    static QString NodeProgram();

protected:
    bool Prepare(QString* error) override;
    QStringList CommandLine() const override;

private:
    QString DataDir() const { return Dir() + QStringLiteral("/data"); }
};

} // namespace testpeers
