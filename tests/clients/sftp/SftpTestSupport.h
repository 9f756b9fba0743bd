// What the SFTP client's tests share: rclone's SFTP server beside the tests' sshd, an SFTP client
// whose worker can run a test's own step, the owner's side bound to it, and a secret store of
// the test's own for the key store.
#pragma once

#include "clients/sftp/SCFtpClient.h"
#include "platform/SecretStore.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/SshdServer.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <memory>

namespace sftptest {

// rclone serve sftp on loopback, serving the harness's home folder, with a user and password of
// its own and, when given, authorised keys. No system account is needed.
class RcloneSftpServer : public testpeers::ServerHarness {
public:
    RcloneSftpServer();

    void AuthorizeKey(const QByteArray& publicKeyLine);
    QString SftpUser() const { return QStringLiteral("morlu"); }
    QString SftpPassword() const { return QStringLiteral("rclone-secret"); }

    QString MissingRequirement() const override;
    static QString Program() { return PeersDir() + QStringLiteral("/rclone/usr/bin/rclone"); }

protected:
    bool Prepare(QString* error) override;
    QStringList CommandLine() const override;

private:
    QByteArray iAuthorizedKeys;
};

// The SFTP client with a hook: command 27 (size) runs the test's step on the worker instead.
class HookedSftpClient : public SCFtpClient {
public:
    using Step = std::function<bool(HookedSftpClient&)>;
    Step iWorkerStep;
    bool GetFileSize() override { return iWorkerStep ? iWorkerStep(*this) : SCFtpClient::GetFileSize(); }
};

// An in-memory secret store; its answers come on the main thread like the real one's.
class FakeSecretStore : public SecretStore {
public:
    FakeSecretStore() : SecretStore(QStringLiteral("fake")) {}
    std::map<QString, QString> secrets;
    bool failing = false;
    int reads = 0;

protected:
    void Run(Operation operation, const QString& account, const QString& secret, Finish finish) override;
};

// The owner of one SFTP client: connects (accepting a new host key unless told otherwise) and
// logs in; every question the test does not answer itself is answered with stop.
class SftpOwner : public clienttest::ClientOwner {
public:
    SftpOwner();
    HookedSftpClient& Sftp() { return As<HookedSftpClient>(); }

    // Answers the first-contact question with yes (and counts it); other questions go to `other`.
    void AcceptHostKeys(Answer other = {});
    int HostKeyQuestions() const { return iHostKeyQuestions; }

    int Connect(quint16 port, const QByteArray& host = "127.0.0.1");
    int Login(const QString& user, const QString& password);
    // Runs `step` on the worker (through command 27); the outcome the owner reads, or -1.
    int OnWorker(HookedSftpClient::Step step);

private:
    int iHostKeyQuestions = 0;
};

// The key pair made by ssh-keygen at `path` (and `path`.pub); its public line.
QByteArray MakeKeyPair(const QString& type, const QString& path, const QString& passphrase = QString());

} // namespace sftptest
