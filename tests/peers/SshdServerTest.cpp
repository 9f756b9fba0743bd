// The SFTP peer: sshd serves its home folder to the test account by password and by key,
// refuses a wrong password, and gives no shell.
#include "tests/support/SshdServer.h"

#include "tests/peers/PeerTools.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>

using testpeers::SshdServer;

namespace {

// Fetches and lists files with curl over SFTP, once with each kind of log-in, and reads the
// outcome from curl's output and exit code. SetUp places the file before the server starts. The
// test also registers its key before the start, and each curl call pins the server's host key.
class SshdServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peertools::HaveCurl()) GTEST_SKIP() << "curl is not installed";
        const QString missing = iServer.MissingRequirement();
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(iServer.PutFile(QStringLiteral("docs/hello.txt"), "hello over sftp\n"));
    }

    QString Url(const QString& path) const {
        // curl takes SFTP paths from the root, so the home folder is part of the URL.
        return QStringLiteral("sftp://127.0.0.1:%1%2%3").arg(iServer.Port()).arg(iServer.HomeDir(), path);
    }
    // curl checks the server's ECDSA host key (libssh2 takes that type first) by its hash.
    QStringList Login(const QString& credentials) const {
        // The key line reads type, base64 data, comment; the second field is what gets hashed.
        const QList<QByteArray> fields = iServer.HostKey(QStringLiteral("ecdsa")).split(' ');
        const QByteArray blob = QByteArray::fromBase64(fields.value(1));
        QByteArray hash = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
        // curl expects the hash without padding: 32 bytes make 44 base64 characters, of which the
        // last is '=', leaving 43.
        while (hash.endsWith('='))
            hash.chop(1);
        return {QStringLiteral("--hostpubsha256"), QString::fromLatin1(hash), QStringLiteral("--user"),
                credentials};
    }

    SshdServer iServer;
};

TEST_F(SshdServerTest, ServesTheHomeFolderByPasswordAndByKeyAndRefusesAWrongPassword) {
    QString error;
    const QString key = iServer.Dir() + QStringLiteral("/client_key");
    ASSERT_TRUE(SshdServer::MakeKey(QStringLiteral("ed25519"), key, &error)) << error.toStdString();
    QFile publicKey(key + QStringLiteral(".pub"));
    ASSERT_TRUE(publicKey.open(QIODevice::ReadOnly));
    iServer.AuthorizeKey(publicKey.readAll());
    MORLU_START_PEER_OR_SKIP(iServer);

    const QString user = iServer.User() + QLatin1Char(':') + iServer.Password();
    auto byPassword = peertools::RunCurl(Login(user) << Url(QStringLiteral("/docs/hello.txt")));
    EXPECT_EQ(byPassword.exitCode, 0) << byPassword.err.toStdString();
    EXPECT_EQ(byPassword.out, "hello over sftp\n");

    // The password after the colon is empty, so the log-in has to succeed through the key.
    auto byKey = peertools::RunCurl(Login(iServer.User() + QLatin1Char(':'))
                                    << QStringLiteral("--key") << key << QStringLiteral("--pubkey")
                                    << key + QStringLiteral(".pub") << Url(QStringLiteral("/docs/")));
    EXPECT_EQ(byKey.exitCode, 0) << byKey.err.toStdString();
    EXPECT_TRUE(byKey.out.contains("hello.txt")) << byKey.out.toStdString();

    auto wrong = peertools::RunCurl(Login(iServer.User() + QStringLiteral(":wrong"))
                                    << Url(QStringLiteral("/docs/hello.txt")));
    // The host key check has its own exit code, so 67 shows that it was the password that failed.
    EXPECT_EQ(wrong.exitCode, 67) << wrong.err.toStdString(); // log-in refused
}

} // namespace
