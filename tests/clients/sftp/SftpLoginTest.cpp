// Connecting and logging in over SFTP against OpenSSH's sshd and rclone: the host key checked
// against our own known-hosts file (first contact asked once, a changed key refused, a known
// server showing a key of another type refused, a file written by earlier versions honoured),
// and log-in by password, keyboard-interactive and stored RSA and Ed25519 keys with and without
// pass phrase.
#include "clients/sftp/NSshKeyTransformer.h"
#include "clients/sftp/NSshKeys.h"
#include "clients/sftp/SshKnownHosts.h"
#include "tests/clients/sftp/SftpTestSupport.h"
#include "tests/support/TestUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <optional>

using sftptest::RcloneSftpServer;
using sftptest::SftpOwner;
using testpeers::SshdServer;

namespace {

// The key line has the form "type base64 comment", so field 1 is the key blob. SHA-256 over the
// decoded blob gives 32 bytes, which base64 writes as 44 characters ending in one "="; dropping
// that leaves the 43 characters OpenSSH shows. A line without a second field yields the hash of
// nothing rather than a crash, because value() returns an empty array.
QString Fingerprint(const QByteArray& publicKeyLine) {
    const QByteArray blob = QByteArray::fromBase64(publicKeyLine.split(' ').value(1));
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::OmitTrailingEquals));
}

// A file that is absent or cannot be opened reads as empty, so a test that expects empty text
// accepts either no file or an empty one.
QByteArray KnownHostsText() {
    QFile file(SshKnownHosts::FilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE returns from this helper only; the calling test goes on after a failure here.
void WriteKnownHosts(const QByteArray& text) {
    // Opening a QFile for writing creates the file but not its folder, so the folder has to be
    // made first.
    QDir().mkpath(QFileInfo(SshKnownHosts::FilePath()).absolutePath());
    QFile file(SshKnownHosts::FilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A connection refused for its host key without a question, naming the key the server showed
// and `word`.
void ExpectHostKeyRefused(quint16 port, const QByteArray& shownKeyLine, const char* word) {
    SftpOwner owner;
    // With acceptance set up, a host-key question would be answered yes and the connection would
    // succeed. The refusal below therefore has to come from the client itself, not from a declined
    // question.
    owner.AcceptHostKeys();
    EXPECT_EQ(owner.Connect(port), FtpReplyErr) << owner.TranscriptText().toStdString();
    EXPECT_EQ(owner.HostKeyQuestions(), 0);
    EXPECT_FALSE(owner.Client().iConnected.Get());
    const std::string reply = owner.Client().iReply.GetText();
    EXPECT_NE(reply.find(Fingerprint(shownKeyLine).toStdString()), std::string::npos) << reply;
    EXPECT_NE(reply.find(word), std::string::npos) << reply;
}

class SftpSshdLoginTest : public ::testing::Test {
protected:
    // The known-hosts file outlives a single test, so a line left by an earlier one could turn a
    // first contact into a known or changed server.
    void SetUp() override { QFile::remove(SshKnownHosts::FilePath()); }

    QByteArray Entry(const QByteArray& keyLine) {
        const QList<QByteArray> fields = keyLine.split(' ');
        return "[127.0.0.1]:" + QByteArray::number(iServer.Port()) + ' ' + fields.value(0) + ' ' +
               fields.value(1) + '\n';
    }

    // GoogleTest builds a new fixture for each test, so each has its own server. It is not started
    // in SetUp, which leaves a test free to set options or put files in place first.
    SshdServer iServer;
};

TEST_F(SftpSshdLoginTest, TheFirstContactIsAskedOnceWithTheKeysFingerprintAndRemembered) {
    MORLU_START_PEER_OR_SKIP(iServer);
    {
        // The block destroys this client before the file is read and before the second client
        // connects, so what the second one knows cannot come from this object.
        SftpOwner owner;
        owner.AcceptHostKeys();
        ASSERT_EQ(owner.Connect(iServer.Port()), FtpNoErr) << owner.TranscriptText().toStdString();
        // Fatal on a mismatch, since the next line reads the first question.
        ASSERT_EQ(owner.HostKeyQuestions(), 1);
        const QByteArray question = owner.Questions().at(0).text;
        // libssh takes the Ed25519 key first.
        EXPECT_TRUE(question.contains(Fingerprint(iServer.HostKey(QStringLiteral("ed25519"))).toUtf8()))
            << question.toStdString();
        EXPECT_TRUE(question.contains("ED25519")) << question.toStdString();
        EXPECT_TRUE(question.contains("[127.0.0.1]:" + QByteArray::number(iServer.Port())));
        EXPECT_EQ(owner.Login(iServer.User(), iServer.Password()), FtpNoErr)
            << owner.TranscriptText().toStdString();
        EXPECT_TRUE(owner.TranscriptHas(kStyleReply, "LOGIN OK"));
        // The folder the server starts the session in, resolved.
        EXPECT_EQ(owner.Client().iHomePath.CharAt(0), '/');
        EXPECT_TRUE(
            owner.TranscriptHas(kStyleReply, "PWD OK: " + QByteArray(owner.Client().iHomePath.CStr())));
    }
    const QByteArray known = KnownHostsText();
    // Comparing the whole file shows that exactly one line was written, and that it holds the key
    // whose fingerprint was shown in the question.
    EXPECT_EQ(known, Entry(iServer.HostKey(QStringLiteral("ed25519")))) << known.toStdString();
    // Neither read bit may be set for group or others: mode 0600 gives 0 here, while 0644 does
    // not.
    EXPECT_EQ(QFileInfo(SshKnownHosts::FilePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    SftpOwner again;
    again.AcceptHostKeys();
    ASSERT_EQ(again.Connect(iServer.Port()), FtpNoErr);
    // Acceptance is set up for this client too, so a repeated question would not fail the
    // connection; only the count reveals it.
    EXPECT_EQ(again.HostKeyQuestions(), 0);
    EXPECT_EQ(again.Login(iServer.User(), iServer.Password()), FtpNoErr);
}

TEST_F(SftpSshdLoginTest, ADeclinedHostKeyConnectsNothingAndIsAskedAgain) {
    MORLU_START_PEER_OR_SKIP(iServer);
    SftpOwner owner; // every question answered with stop
    EXPECT_EQ(owner.Connect(iServer.Port()), FtpReplyErr);
    ASSERT_EQ(owner.Questions().size(), 1u);
    EXPECT_EQ(owner.Questions()[0].code, FtpSftpIntro);
    EXPECT_FALSE(owner.Client().iConnected.Get());
    EXPECT_TRUE(KnownHostsText().isEmpty());
    // The same owner keeps adding to its list of questions, so the size going from 1 to 2 means
    // the refusal was not remembered.
    EXPECT_EQ(owner.Connect(iServer.Port()), FtpReplyErr);
    EXPECT_EQ(owner.Questions().size(), 2u);
}

TEST_F(SftpSshdLoginTest, AChangedHostKeyIsRefusedNamingItsFingerprint) {
    MORLU_START_PEER_OR_SKIP(iServer);
    // The foreign key is of a type the server also has. The two therefore differ in the key alone,
    // which makes this the changed-key case and not the one of another key type.
    const QByteArray other =
        sftptest::MakeKeyPair(QStringLiteral("ecdsa"), iServer.Dir() + QStringLiteral("/other"));
    ASSERT_FALSE(other.isEmpty());
    WriteKnownHosts("# kept as it is\n" + Entry(other));

    // The expected fingerprint is that of the ECDSA key, not of the Ed25519 key libssh would take
    // first, because the type on file decides which key the handshake asks for.
    ExpectHostKeyRefused(iServer.Port(), iServer.HostKey(QStringLiteral("ecdsa")), "changed");
    // The file keeps the key it had.
    EXPECT_EQ(KnownHostsText(), "# kept as it is\n" + Entry(other));
}

// A file as earlier versions wrote it: comments and other servers' lines kept, the server's
// ECDSA key (which libssh would not take first) is the one the handshake asks for, and a key the
// user accepts later joins the lines that were there.
TEST_F(SftpSshdLoginTest, AKnownHostsFileWrittenBeforeIsHonouredAndKeptLineForLine) {
    MORLU_START_PEER_OR_SKIP(iServer);
    const QList<QByteArray> elsewhere =
        sftptest::MakeKeyPair(QStringLiteral("ed25519"), iServer.Dir() + QStringLiteral("/elsewhere"))
            .split(' ');
    // An empty result from MakeKeyPair would split into a single field, so the count is checked
    // before fields 0 and 1 are used.
    ASSERT_EQ(elsewhere.size(), 3);
    // The second line has the same host but port 1, so it must not be taken for this server's
    // entry; a lookup that ignored the port would find the wrong key there.
    const QByteArray before = "# kept as it is\n"
                              "[127.0.0.1]:1 " +
                              elsewhere[0] + ' ' + elsewhere[1] + '\n' +
                              Entry(iServer.HostKey(QStringLiteral("ecdsa")));
    WriteKnownHosts(before);
    SftpOwner owner;
    owner.AcceptHostKeys();
    ASSERT_EQ(owner.Connect(iServer.Port()), FtpNoErr) << owner.TranscriptText().toStdString();
    EXPECT_EQ(owner.HostKeyQuestions(), 0);
    EXPECT_EQ(owner.Login(iServer.User(), iServer.Password()), FtpNoErr);
    // Connecting to a server already on file must leave the file byte for byte as it was.
    EXPECT_EQ(KnownHostsText(), before);

    // The same server under another name is met for the first time; its line is added.
    SftpOwner other;
    other.AcceptHostKeys();
    ASSERT_EQ(other.Connect(iServer.Port(), "localhost"), FtpNoErr) << other.TranscriptText().toStdString();
    EXPECT_EQ(other.HostKeyQuestions(), 1);
    const QList<QByteArray> fields = iServer.HostKey(QStringLiteral("ed25519")).split(' ');
    EXPECT_EQ(KnownHostsText(), before + "[localhost]:" + QByteArray::number(iServer.Port()) + ' ' +
                                    fields.value(0) + ' ' + fields.value(1) + '\n');
}

// The file holds the server's ECDSA key, and the server now shows only an Ed25519 key: no first
// contact, but a refusal naming the key shown, as for a changed key.
TEST(SftpHostKeyTypeTest, AKnownServerShowingAKeyOfAnotherTypeIsRefused) {
    // This test stands outside the fixture because its server needs an option before the start, so
    // it clears the file and builds the entry itself.
    QFile::remove(SshKnownHosts::FilePath());
    SshdServer server;
    // The server still has an ECDSA key, which is read below for the file, but may offer only the
    // Ed25519 one.
    server.SetOption(QStringLiteral("HostKeyAlgorithms"), QStringLiteral("ssh-ed25519"));
    MORLU_START_PEER_OR_SKIP(server);
    const QList<QByteArray> fields = server.HostKey(QStringLiteral("ecdsa")).split(' ');
    const QByteArray known = "[127.0.0.1]:" + QByteArray::number(server.Port()) + ' ' + fields.value(0) +
                             ' ' + fields.value(1) + '\n';
    WriteKnownHosts(known);

    ExpectHostKeyRefused(server.Port(), server.HostKey(QStringLiteral("ed25519")), "ED25519");
    // The key shown must neither replace the stored one nor be added beside it.
    EXPECT_EQ(KnownHostsText(), known);
}

TEST_F(SftpSshdLoginTest, PasswordKeyboardInteractiveAndRefusal) {
    // Password authentication off: the same password goes through keyboard-interactive (PAM).
    iServer.SetOption(QStringLiteral("PasswordAuthentication"), QStringLiteral("no"));
    MORLU_START_PEER_OR_SKIP(iServer);
    SftpOwner owner;
    owner.AcceptHostKeys();
    ASSERT_EQ(owner.Connect(iServer.Port()), FtpNoErr);
    EXPECT_EQ(owner.Login(iServer.User(), iServer.Password()), FtpNoErr)
        << owner.TranscriptText().toStdString();

    // A second client, so that its transcript and log-in state hold nothing from the successful
    // log-in above.
    SftpOwner wrong;
    wrong.AcceptHostKeys();
    ASSERT_EQ(wrong.Connect(iServer.Port()), FtpNoErr);
    EXPECT_EQ(wrong.Login(iServer.User(), QStringLiteral("not the password")), FtpLogin5Err);
    EXPECT_TRUE(wrong.TranscriptHas(kStyleWarning, "LOGIN denied."));
    EXPECT_FALSE(wrong.Client().iLoggedIn.Get());
    // The password never shows in the transcript.
    EXPECT_FALSE(wrong.TranscriptText().contains("not the password"));
}

TEST_F(SftpSshdLoginTest, AMissingUserNameIsAskedForAndAnAddressWithAFolderEndsThere) {
    // Putting the file in place also provides the docs folder that the address below ends in.
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("docs/a.txt"), "a"));
    MORLU_START_PEER_OR_SKIP(iServer);
    SftpOwner cancelled;
    cancelled.AcceptHostKeys(); // the user-name question is answered with stop
    ASSERT_EQ(cancelled.Connect(iServer.Port()), FtpNoErr);
    // With no user name given, log-in has to ask, and the stop answer ends it with the code of
    // that question.
    EXPECT_EQ(cancelled.Login(QString(), QString()), FtpUserNameErr);
    EXPECT_TRUE(cancelled.TranscriptHas(kStyleWarning, "LOGIN Failed."));

    SftpOwner owner;
    // One answer carries both values, the user name and then the password, separated by a newline.
    const QByteArray answer = iServer.User().toUtf8() + '\n' + iServer.Password().toUtf8();
    // The first client has already recorded the host key, so the user-name question is the only
    // one expected to reach this callback.
    owner.AcceptHostKeys([&](const clienttest::Question& question) {
        EXPECT_EQ(question.code, FtpUserNameErr);
        return testutil::RecordingReceiver::Reply{kAnswerYes, answer};
    });
    const QByteArray url =
        "sftp://127.0.0.1:" + QByteArray::number(iServer.Port()) + iServer.HomeDir().toUtf8() + "/docs";
    // The connect command is run directly because the address has to carry a folder, whereas the
    // other tests give Connect only a port and a host name.
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, CommandParameter::Strings({XString(url.constData()), XString("")})),
              FtpNoErr);
    ASSERT_EQ(owner.Login(QString(), QString()), FtpNoErr) << owner.TranscriptText().toStdString();
    EXPECT_EQ(owner.Client().iCurrentPath.CStr(), (iServer.HomeDir() + QStringLiteral("/docs")).toStdString())
        << owner.TranscriptText().toStdString();
}

// Stored keys, against both servers.
struct KeyCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* type;
    // Empty for a key stored without a pass phrase.
    const char* passphrase;
    // True runs the case against rclone, false against sshd.
    bool rclone;
};

// GoogleTest finds this overload by argument type when it prints a parameter; without it, the
// struct would be printed as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class SftpKeyLoginTest : public ::testing::TestWithParam<KeyCase> {
protected:
    // The key store is a file as well, so it is cleared along with the known hosts to keep keys
    // from earlier cases out.
    void SetUp() override {
        QFile::remove(SshKnownHosts::FilePath());
        QFile::remove(NSshKeys::StoreFilePath());
    }

    // Imports the key into a store of the test's own, and answers with its reference.
    QString StoredKey(NSshKeys& keys, const QString& path, const QString& passphrase) {
        // The import reports through a callback, so the helper waits until a result is there. The
        // checks are EXPECTs because ASSERT cannot be used in a function that returns a value; if
        // no result came, the reference is made from id 0.
        std::optional<NSshKeys::ImportResult> result;
        keys.StoreKey(path, passphrase, QString(), [&](const NSshKeys::ImportResult& r) { result = r; });
        EXPECT_TRUE(testutil::WaitFor([&] { return result.has_value(); }));
        EXPECT_TRUE(result && result->ok);
        return NSshKeyTransformer::SshKeyWithId(result ? result->id : 0);
    }

    // Belongs to the fixture so that it outlives the NSshKeys object in the test body, which is
    // given a pointer to it.
    sftptest::FakeSecretStore iSecrets;
};

TEST_P(SftpKeyLoginTest, LogsInWithTheStoredKey) {
    const KeyCase& c = GetParam();
    std::unique_ptr<testpeers::ServerHarness> server;
    // Steps common to both servers go through the base pointer, which owns the object. Exactly one
    // of these two typed pointers is set, for authorising the key and for reading the user name.
    SshdServer* sshd = nullptr;
    RcloneSftpServer* rclone = nullptr;
    if (c.rclone) {
        server = std::make_unique<RcloneSftpServer>();
        rclone = static_cast<RcloneSftpServer*>(server.get());
    } else {
        server = std::make_unique<SshdServer>();
        sshd = static_cast<SshdServer*>(server.get());
        // Only the key may let the user in.
        sshd->SetOption(QStringLiteral("PasswordAuthentication"), QStringLiteral("no"));
        sshd->SetOption(QStringLiteral("KbdInteractiveAuthentication"), QStringLiteral("no"));
    }
    // The requirement check and the start are written out here because the key must be made and
    // authorised between them.
    const QString missing = server->MissingRequirement();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    const QString keyPath = server->Dir() + QStringLiteral("/client_key");
    const QByteArray publicKey =
        sftptest::MakeKeyPair(QString::fromLatin1(c.type), keyPath, QString::fromLatin1(c.passphrase));
    ASSERT_FALSE(publicKey.isEmpty());
    if (sshd) sshd->AuthorizeKey(publicKey);
    if (rclone) rclone->AuthorizeKey(publicKey);
    ASSERT_TRUE(server->Start()) << server->Error().toStdString();

    NSshKeys keys(&iSecrets);
    // The reference is passed to Login in the place of the password, and from it the client finds
    // the stored key.
    const QString reference = StoredKey(keys, keyPath, QString::fromLatin1(c.passphrase));
    const QString user = rclone ? rclone->SftpUser() : sshd->User();

    SftpOwner owner;
    owner.AcceptHostKeys();
    ASSERT_EQ(owner.Connect(server->Port()), FtpNoErr) << owner.TranscriptText().toStdString();
    EXPECT_EQ(owner.Login(user, reference), FtpNoErr)
        << owner.TranscriptText().toStdString() << owner.Client().iReply.GetText();
    EXPECT_EQ(owner.HostKeyQuestions(), 1);
    // No other question: the key was used, not a password.
    EXPECT_EQ(owner.Questions().size(), 1u);
}

// The last argument turns each case's name into the test's suffix, as in
// "Keys/SftpKeyLoginTest.LogsInWithTheStoredKey/SshdRsa".
INSTANTIATE_TEST_SUITE_P(Keys, SftpKeyLoginTest,
                         ::testing::Values(KeyCase{"SshdRsa", "rsa", "", false},
                                           KeyCase{"SshdRsaPassphrase", "rsa", "rsa words", false},
                                           KeyCase{"SshdEd25519", "ed25519", "", false},
                                           KeyCase{"SshdEd25519Passphrase", "ed25519", "ed words", false},
                                           KeyCase{"RcloneRsa", "rsa", "", true},
                                           KeyCase{"RcloneEd25519Passphrase", "ed25519", "ed words", true}),
                         [](const ::testing::TestParamInfo<KeyCase>& param) { return param.param.name; });

// A key whose pass phrase no longer opens it: the user is asked for a password instead, and the
// log-in goes on with it. A key that is gone ends the log-in at once.
TEST(SftpKeyProblemTest, AWrongPassPhraseAsksForAPasswordAndAMissingKeyFails) {
    QFile::remove(NSshKeys::StoreFilePath());
    SshdServer server;
    const QString missing = server.MissingRequirement();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    const QString keyPath = server.Dir() + QStringLiteral("/client_key");
    const QByteArray publicKey =
        sftptest::MakeKeyPair(QStringLiteral("ed25519"), keyPath, QStringLiteral("right"));
    server.AuthorizeKey(publicKey);
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();

    sftptest::FakeSecretStore secrets;
    NSshKeys keys(&secrets);
    std::optional<NSshKeys::ImportResult> result;
    // The import reports success even with the wrong pass phrase, as the check below requires, so
    // the mistake comes to light only when the key is used to log in.
    keys.StoreKey(keyPath, QStringLiteral("wrong"), QString(),
                  [&](const NSshKeys::ImportResult& r) { result = r; });
    ASSERT_TRUE(testutil::WaitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok);
    const QString reference = NSshKeyTransformer::SshKeyWithId(result->id);

    SftpOwner owner;
    const QByteArray password = server.Password().toUtf8();
    // Only the password is asked for here, since the user name was given; the answer is therefore
    // the password alone, without a name line.
    owner.AcceptHostKeys([&](const clienttest::Question& question) {
        EXPECT_EQ(question.code, FtpUserPassErr);
        return testutil::RecordingReceiver::Reply{kAnswerYes, password};
    });
    ASSERT_EQ(owner.Connect(server.Port()), FtpNoErr);
    EXPECT_EQ(owner.Login(server.User(), reference), FtpNoErr) << owner.TranscriptText().toStdString();
    // The last question is checked rather than the first, because a host-key question may come
    // before it.
    EXPECT_EQ(owner.Questions().back().code, FtpUserPassErr);

    // The reference is only a string and stays as it was, but the key it names is now gone from
    // the store.
    keys.RemoveKey(result->id);
    SftpOwner gone;
    gone.AcceptHostKeys();
    ASSERT_EQ(gone.Connect(server.Port()), FtpNoErr);
    EXPECT_EQ(gone.Login(server.User(), reference), FtpConnErr);
    // The host key is known from the first client, so a count of 0 also shows that no password was
    // asked for in place of the missing key.
    EXPECT_EQ(gone.Questions().size(), 0u);
}

TEST(SftpRcloneLoginTest, PasswordAndRefusalAgainstRclone) {
    QFile::remove(SshKnownHosts::FilePath());
    RcloneSftpServer server;
    MORLU_START_PEER_OR_SKIP(server);
    SftpOwner owner;
    owner.AcceptHostKeys();
    ASSERT_EQ(owner.Connect(server.Port()), FtpNoErr) << owner.TranscriptText().toStdString();
    // The file was cleared at the start of the test, so this is a first contact and the next line
    // can read its question.
    EXPECT_EQ(owner.HostKeyQuestions(), 1);
    EXPECT_TRUE(owner.Questions()[0].text.contains("ED25519"));
    EXPECT_EQ(owner.Login(server.SftpUser(), server.SftpPassword()), FtpNoErr)
        << owner.TranscriptText().toStdString();

    SftpOwner wrong;
    wrong.AcceptHostKeys();
    ASSERT_EQ(wrong.Connect(server.Port()), FtpNoErr);
    // The first client's acceptance is on file by now, and it holds for a new client.
    EXPECT_EQ(wrong.HostKeyQuestions(), 0);
    EXPECT_EQ(wrong.Login(server.SftpUser(), QStringLiteral("nope")), FtpLogin5Err);
}

TEST(SftpConnectTest, TheServerTestOnlyReachesThePortAndNothingListeningFails) {
    SshdServer server;
    MORLU_START_PEER_OR_SKIP(server);
    SftpOwner owner;
    const QByteArray address = "127.0.0.1:" + QByteArray::number(server.Port());
    // The owner is not set up to accept host keys, so success without a question shows that the
    // test command does not get as far as the host-key check.
    EXPECT_EQ(
        owner.Run(YNMR_CMD_TEST, CommandParameter::Strings({XString(address.constData()), XString("")})),
        FtpNoErr);
    EXPECT_TRUE(owner.Questions().empty());
    server.Stop();
    // The same command on the same address now has to fail, which shows that the earlier success
    // depended on the listening server. Any error code will do.
    EXPECT_NE(
        owner.Run(YNMR_CMD_TEST, CommandParameter::Strings({XString(address.constData()), XString("")})),
        FtpNoErr);
    EXPECT_NE(owner.Connect(server.Port()), FtpNoErr);
}

} // namespace
