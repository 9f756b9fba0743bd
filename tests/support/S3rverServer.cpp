/*
 * Runs s3rver under node as a child of the shared harness: MissingRequirement() tells whether it
 * can run, Prepare() makes the data folder, and CommandLine() names that folder and the port that
 * Address() gives to clients.
 */
#include "tests/support/S3rverServer.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace testpeers {

S3rverServer::S3rverServer() : ServerHarness(QStringLiteral("s3rver")) {}

QString S3rverServer::Script() {
    return PeersDir() + QStringLiteral("/s3rver/node_modules/s3rver/bin/s3rver.js");
}

QString S3rverServer::NodeProgram() {
    return QStandardPaths::findExecutable(QStringLiteral("node"));
}

QString S3rverServer::MissingRequirement() const {
    if (NodeProgram().isEmpty()) return QStringLiteral("node is not installed");
    // Node is looked for first, so when both are missing the message names node.
    if (!QFileInfo::exists(Script()))
        return QStringLiteral("s3rver is not installed (scripts/setup-test-peers.sh BUILD)");
    return QString();
}

QByteArray S3rverServer::Address() const {
    return "http://127.0.0.1:" + QByteArray::number(Port());
}

bool S3rverServer::Prepare(QString* error) {
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(DataDir())) {
        *error = QStringLiteral("cannot make ") + DataDir();
        return false;
    }
    return true;
}

// The address and port here must agree with Address(), or clients would connect elsewhere.
QStringList S3rverServer::CommandLine() const {
    return {NodeProgram(),
            Script(),
            QStringLiteral("-d"),
            DataDir(),
            QStringLiteral("-a"),
            QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"),
            QString::number(Port()),
            QStringLiteral("--no-vhost-buckets"),
            QStringLiteral("-s")};
}

} // namespace testpeers
