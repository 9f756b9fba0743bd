/*
 * Runs rclone as an SFTP server on loopback, keeps secrets in memory, and drives an SFTP client
 * through commands that block until they end. Prepare writes the files that CommandLine names, so
 * keys must be authorized before the server starts. On the client side, connecting, logging in and
 * running a test's own step all go through the owner's Run, while questions raised meanwhile go to
 * the answer set by AcceptHostKeys.
 */
#include "tests/clients/sftp/SftpTestSupport.h"

#include <QFile>
#include <QFileInfo>

namespace sftptest {

RcloneSftpServer::RcloneSftpServer() : ServerHarness(QStringLiteral("rclone")) {}

void RcloneSftpServer::AuthorizeKey(const QByteArray& publicKeyLine) {
    // Trimming and adding one line end keeps each key on a line of its own, whether or not the
    // input ended with one.
    iAuthorizedKeys += publicKeyLine.trimmed() + '\n';
}

// An empty text means that nothing is missing. ssh-keygen is needed too, because Prepare makes the
// host key with it.
QString RcloneSftpServer::MissingRequirement() const {
    if (!QFileInfo(Program()).isExecutable())
        return QStringLiteral(
            "rclone is not unpacked (scripts/setup-test-peers.sh fetches it; make test runs it)");
    if (!QFileInfo(testpeers::SshdServer::KeyTool()).isExecutable())
        return QStringLiteral("ssh-keygen is not unpacked (scripts/setup-test-peers.sh fetches it)");
    return {};
}

bool RcloneSftpServer::Prepare(QString* error) {
    const QString hostKey = Dir() + QStringLiteral("/host_key");
    // An existing key is kept, so a server started again in the same folder shows clients the same
    // host key.
    if (!QFileInfo::exists(hostKey) &&
        !testpeers::SshdServer::MakeKey(QStringLiteral("ed25519"), hostKey, error))
        return false;
    // An empty configuration of its own keeps rclone away from the settings of the user who runs
    // the tests.
    if (!WriteFile(Dir() + QStringLiteral("/rclone.conf"), QByteArray(), error)) return false;
    return WriteFile(Dir() + QStringLiteral("/authorized_keys"), iAuthorizedKeys, error);
}

QStringList RcloneSftpServer::CommandLine() const {
    QStringList line = {Program(), QStringLiteral("serve"), QStringLiteral("sftp"), HomeDir(),
                        QStringLiteral("--config"), Dir() + QStringLiteral("/rclone.conf"),
                        QStringLiteral("--addr"), QStringLiteral("127.0.0.1:%1").arg(Port()),
                        QStringLiteral("--user"), SftpUser(), QStringLiteral("--pass"), SftpPassword(),
                        QStringLiteral("--key"), Dir() + QStringLiteral("/host_key"),
                        // The client keeps many reads of a file in flight, which rclone may take out
                        // of order; waiting for the one in sequence costs it 20 ms a file.
                        QStringLiteral("--vfs-read-wait"), QStringLiteral("0ms"),
                        // The tests change the served folder behind rclone's back.
                        QStringLiteral("--dir-cache-time"), QStringLiteral("0s")};
    // Decided by the keys held and not by the file, which Prepare writes even when there are none.
    if (!iAuthorizedKeys.isEmpty())
        line << QStringLiteral("--authorized-keys") << Dir() + QStringLiteral("/authorized_keys");
    return line;
}

void FakeSecretStore::Run(Operation operation, const QString& account, const QString& secret, Finish finish) {
    // Comes first, so a failing store neither counts a read nor changes a secret.
    if (failing) return finish({Status::Unavailable, {}, QStringLiteral("down")});
    switch (operation) {
    case Operation::Read: {
        // Counts lookups that find nothing as well.
        ++reads;
        auto it = secrets.find(account);
        if (it == secrets.end()) return finish({Status::NotFound, {}, QStringLiteral("none")});
        return finish({Status::Ok, it->second, {}});
    }
    case Operation::Write:
        secrets[account] = secret;
        return finish({Status::Ok, {}, {}});
    case Operation::Remove:
        // Removing an account that is not there also ends in Ok.
        secrets.erase(account);
        return finish({Status::Ok, {}, {}});
    }
}

// The client is created as a HookedSftpClient, which is what the cast in Sftp() relies on.
SftpOwner::SftpOwner() : ClientOwner(CThread::Create<HookedSftpClient>()) {}

void SftpOwner::AcceptHostKeys(Answer other) {
    SetAnswer([this, other](const clienttest::Question& question) {
        if (question.code == FtpSftpIntro) {
            ++iHostKeyQuestions;
            return testutil::RecordingReceiver::Reply{kAnswerYes, {}};
        }
        // Without a handler for the other questions the answer is stop, so none is left open.
        return other ? other(question) : testutil::RecordingReceiver::Reply{kAnswerStop, {}};
    });
}

int SftpOwner::Connect(quint16 port, const QByteArray& host) {
    const QByteArray address = host + ':' + QByteArray::number(port);
    return Run(YNMR_CMD_CONNECT, CommandParameter::Strings({XString(address.constData()), XString("")}));
}

int SftpOwner::Login(const QString& user, const QString& password) {
    const QByteArray name = user.toUtf8();
    const QByteArray secret = password.toUtf8();
    // Name and password go as UTF-8 with their lengths, since a character may take several bytes.
    return Run(YNMR_CMD_LOGIN,
               CommandParameter::Strings({XString::FromBytes(name.constData(), size_t(name.size())),
                                          XString::FromBytes(secret.constData(), size_t(secret.size())),
                                          XString("")}));
}

int SftpOwner::OnWorker(HookedSftpClient::Step step) {
    // The step is set before the command starts and removed after Run returns, so later size
    // commands ask the server again.
    Sftp().iWorkerStep = std::move(step);
    const int outcome = Run(YNMR_CMD_SIZE, CommandParameter::Path(XString("")));
    Sftp().iWorkerStep = nullptr;
    return outcome;
}

QByteArray MakeKeyPair(const QString& type, const QString& path, const QString& passphrase) {
    QString error;
    // A failure gives an empty line and drops the error text, so callers have to check for empty.
    if (!testpeers::SshdServer::MakeKey(type, path, &error, passphrase)) return {};
    QFile publicKey(path + QStringLiteral(".pub"));
    return publicKey.open(QIODevice::ReadOnly) ? publicKey.readAll().trimmed() : QByteArray();
}

} // namespace sftptest
