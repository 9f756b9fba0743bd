// The SSH key store: keys stay where the user keeps them, pass phrases go to the secret store and
// never into the store file, ids stay unique, and the workers' retrieval reads a pass phrase once.
#include "clients/sftp/CSshKeyBridge.h"
#include "clients/sftp/NSshKeyTransformer.h"
#include "clients/sftp/NSshKeys.h"
#include "platform/PropertyList.h"
#include "tests/clients/sftp/SftpTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using sftptest::FakeSecretStore;

namespace {

const QByteArray kKeyText = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";

class SshKeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(NSshKeys::StoreFilePath());
        iFolder = testutil::ScratchDir() + QStringLiteral("/keys");
        QDir().mkpath(iFolder);
    }

    QString KeyFile(const QString& name, const QByteArray& bytes = kKeyText) {
        const QString path = iFolder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Imports and waits for the answer, which never comes inside the call.
    NSshKeys::ImportResult Import(NSshKeys& keys, const QString& path, const QString& passphrase = {},
                                  const QString& name = {}) {
        std::optional<NSshKeys::ImportResult> result;
        keys.StoreKey(path, passphrase, name, [&](const NSshKeys::ImportResult& r) { result = r; });
        EXPECT_FALSE(result.has_value());
        EXPECT_TRUE(testutil::WaitFor([&] { return result.has_value(); }));
        return result.value_or(NSshKeys::ImportResult{});
    }

    // The record of key 7, whose pass phrase is in the secret store as "ssh-key-7", written by
    // hand: the stores of these tests take nothing.
    void RecordKeyWithPassPhrase() {
        const QString path = KeyFile(QStringLiteral("k"));
        QVariantList list{QVariantMap{{"w0", 7}, {"w3", "k"}, {"w4", path}, {"w5", "ssh-key-7"}}};
        ASSERT_TRUE(PropertyList::WriteFile(NSshKeys::StoreFilePath(), list, PropertyList::Format::Xml));
    }

    QByteArray StoreFileBytes() {
        QFile file(NSshKeys::StoreFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString iFolder;
    FakeSecretStore iSecrets;
};

TEST_F(SshKeyStoreTest, AKeyIsRecordedByItsPathWithItsNameAndThePassPhraseGoesToTheSecretStore) {
    NSshKeys keys(&iSecrets);
    const QString path = KeyFile(QStringLiteral("id_rsa.pem"));
    const NSshKeys::ImportResult result = Import(keys, path, QStringLiteral("open sesame"));
    ASSERT_TRUE(result.ok) << result.informative.toStdString();
    EXPECT_NE(result.id, 0);

    const QVariantList list = NSshKeys::Keys();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toMap().value("w0").toLongLong(), result.id);
    EXPECT_EQ(list[0].toMap().value("w3").toString(), "id_rsa");
    EXPECT_EQ(NSshKeys::NameForId(result.id), "id_rsa");

    // The store holds the path and no secret; the key file itself was not copied anywhere.
    const QByteArray stored = StoreFileBytes();
    EXPECT_TRUE(stored.contains(path.toUtf8()));
    EXPECT_FALSE(stored.contains("open sesame"));
    EXPECT_FALSE(stored.contains("AAAA"));
    ASSERT_EQ(iSecrets.secrets.size(), 1u);
    EXPECT_EQ(iSecrets.secrets.begin()->second, "open sesame");

    // A worker gets the bytes and the pass phrase; the second time from memory.
    QByteArray bytes;
    QByteArray passphrase;
    std::atomic<bool> done{false};
    std::atomic<bool> ok{false};
    std::thread worker([&] {
        ok = NSshKeys::RetriveFileToData(result.id, &bytes, &passphrase);
        done = true;
    });
    EXPECT_TRUE(testutil::WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(bytes, kKeyText);
    EXPECT_EQ(passphrase, "open sesame");
    const int reads = iSecrets.reads;
    std::thread again([&] { ok = NSshKeys::RetriveFileToData(result.id, &bytes, &passphrase); });
    again.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(iSecrets.reads, reads);
}

TEST_F(SshKeyStoreTest, KeyFilesOfOneTo9999BytesAreAdmitted) {
    NSshKeys keys(&iSecrets);
    QByteArray largest = kKeyText;
    largest.append(QByteArray(9999 - largest.size(), 'x'));
    EXPECT_TRUE(Import(keys, KeyFile(QStringLiteral("big"), largest)).ok);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case refused[] = {
        {"empty", QByteArray()},
        {"too-big", largest + 'x'},
        {"no-key", QByteArray("just some text\n")},
    };
    for (const Case& c : refused) {
        const NSshKeys::ImportResult result = Import(keys, KeyFile(QString::fromLatin1(c.name), c.bytes));
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_FALSE(result.message.isEmpty()) << c.name;
        EXPECT_FALSE(result.informative.isEmpty()) << c.name;
    }
    EXPECT_FALSE(Import(keys, iFolder + QStringLiteral("/missing")).ok);
    EXPECT_FALSE(Import(keys, iFolder).ok); // a folder
    EXPECT_EQ(NSshKeys::Keys().size(), 1);
}

TEST_F(SshKeyStoreTest, TwoImportsInOneSecondGetTwoIds) {
    testutil::FakeClock clock;
    NSshKeys keys(&iSecrets);
    const NSshKeys::ImportResult first = Import(keys, KeyFile(QStringLiteral("a")), {}, QStringLiteral("A"));
    const NSshKeys::ImportResult second = Import(keys, KeyFile(QStringLiteral("b")), {}, QStringLiteral("B"));
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(NSshKeys::NameForId(first.id), "A");
    EXPECT_EQ(NSshKeys::NameForId(second.id), "B");
    // A store made again later in the same second still does not reuse an id.
    NSshKeys later(&iSecrets);
    const NSshKeys::ImportResult third = Import(later, KeyFile(QStringLiteral("c")), {}, QStringLiteral("C"));
    EXPECT_TRUE(third.id != first.id && third.id != second.id);
}

TEST_F(SshKeyStoreTest, RenameAndRemoveChangeTheListAtOnceAndRemovingForgetsThePassPhrase) {
    NSshKeys keys(&iSecrets);
    const NSshKeys::ImportResult result = Import(keys, KeyFile(QStringLiteral("k")), QStringLiteral("pw"));
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(NSshKeys::Keys().size(), 1); // the list is now held

    keys.RenameKey(result.id, QStringLiteral("Work key"));
    EXPECT_EQ(NSshKeys::NameForId(result.id), "Work key");

    keys.RemoveKey(result.id);
    EXPECT_TRUE(NSshKeys::Keys().isEmpty());
    EXPECT_TRUE(NSshKeys::NameForId(result.id).isNull());
    EXPECT_TRUE(testutil::WaitFor([&] { return iSecrets.secrets.empty(); }));
    QByteArray bytes;
    QByteArray passphrase;
    std::thread worker([&] { EXPECT_FALSE(NSshKeys::RetriveFileToData(result.id, &bytes, &passphrase)); });
    worker.join();
}

TEST_F(SshKeyStoreTest, ABrokenStoreFileListsNothingAndIsNotOverwritten) {
    NSshKeys keys(&iSecrets);
    QDir().mkpath(QFileInfo(NSshKeys::StoreFilePath()).absolutePath());
    QFile file(NSshKeys::StoreFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<plist><array><dict><key>w0</key>");
    file.close();
    EXPECT_TRUE(NSshKeys::Keys().isEmpty());
    EXPECT_FALSE(Import(keys, KeyFile(QStringLiteral("k"))).ok);
    EXPECT_EQ(StoreFileBytes(), "<plist><array><dict><key>w0</key>");
}

TEST_F(SshKeyStoreTest, APassPhraseTheSecretStoreDoesNotTakeLeavesNoKey) {
    NSshKeys keys(&iSecrets);
    iSecrets.failing = true;
    EXPECT_FALSE(Import(keys, KeyFile(QStringLiteral("k")), QStringLiteral("pw")).ok);
    EXPECT_TRUE(NSshKeys::Keys().isEmpty());
    NSshKeys withoutStore;
    EXPECT_FALSE(Import(withoutStore, KeyFile(QStringLiteral("k2")), QStringLiteral("pw")).ok);
    // Without a pass phrase nothing needs the secret store.
    EXPECT_TRUE(Import(withoutStore, KeyFile(QStringLiteral("k3"))).ok);
}

TEST_F(SshKeyStoreTest, ReferencesAndTheBridge) {
    EXPECT_EQ(NSshKeyTransformer::SshKeyWithId(42), "mrlu.ssh_key|42");
    EXPECT_TRUE(NSshKeyTransformer::PasswordIsSshKey(QStringLiteral("mrlu.ssh_key|42")));
    EXPECT_FALSE(NSshKeyTransformer::PasswordIsSshKey(QStringLiteral("mrlu.ssh_key")));
    EXPECT_FALSE(NSshKeyTransformer::PasswordIsSshKey(static_cast<const char*>(nullptr)));
    EXPECT_EQ(NSshKeyTransformer::DecodedSshKeyId(QStringLiteral("mrlu.ssh_key|42")), 42);
    EXPECT_EQ(NSshKeyTransformer::DecodedSshKeyId(QStringLiteral("mrlu.ssh_key|4x2")), 0);
    EXPECT_EQ(NSshKeyTransformer::DecodedSshKeyId(QStringLiteral("secret")), 0);
    EXPECT_TRUE(NSshKeys::NameForId(0).isNull());

    NSshKeys keys(&iSecrets);
    const NSshKeys::ImportResult result = Import(keys, KeyFile(QStringLiteral("k")), QStringLiteral("pw"));
    ASSERT_TRUE(result.ok);
    const QByteArray reference = NSshKeyTransformer::SshKeyWithId(result.id).toUtf8();
    EXPECT_EQ(NSshKeyTransformer::KeyNameForPassword(QString::fromUtf8(reference)), "k");

    CSshKeyBridge bridge;
    CSshKeyBridge::Key key;
    qint64 id = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        id = bridge.GetSshKey(reference.constData(), &key, {});
        done = true;
    });
    EXPECT_TRUE(testutil::WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(id, result.id);
    EXPECT_EQ(key.bytes, kKeyText);
    EXPECT_EQ(key.passphrase, "pw");
    EXPECT_EQ(bridge.GetSshKey("mrlu.ssh_key|1", &key, {}), 0);
    EXPECT_TRUE(key.bytes.isEmpty());
    EXPECT_EQ(bridge.GetSshKey("", &key, {}), 0);
}

// The secret store's own limit is short (the window's calls); a keyring that asks the user to
// unlock it answers later, and the worker still gets the pass phrase.
TEST_F(SshKeyStoreTest, APassPhraseReadLastsAsLongAsTheWorkersWait) {
    class Slow : public SecretStore {
    public:
        Slow() : SecretStore(QStringLiteral("slow"), std::chrono::milliseconds(50)) {}

    protected:
        void Run(Operation, const QString&, const QString&, Finish finish) override {
            QTimer::singleShot(400, [finish] { finish({Status::Ok, QStringLiteral("phrase"), {}}); });
        }
    } slow;
    NSshKeys keys(&slow);
    ASSERT_NO_FATAL_FAILURE(RecordKeyWithPassPhrase());
    std::atomic<bool> done{false};
    bool ok = false;
    QByteArray passphrase;
    std::thread worker([&] {
        QByteArray bytes;
        ok = NSshKeys::RetriveFileToData(7, &bytes, &passphrase, {});
        done = true;
    });
    EXPECT_TRUE(testutil::WaitFor([&] { return done.load(); }, std::chrono::seconds(20)));
    worker.join();
    EXPECT_TRUE(ok) << NSshKeys::LastRetrievalError().toStdString();
    EXPECT_EQ(passphrase, "phrase");
}

// A worker that waits for a pass phrase the secret store does not answer stops when told.
TEST_F(SshKeyStoreTest, AWaitForThePassPhraseEndsAtTheStop) {
    class Silent : public FakeSecretStore {
    protected:
        void Run(Operation, const QString&, const QString&, Finish) override {}
    } silent;
    NSshKeys keys(&silent);
    ASSERT_NO_FATAL_FAILURE(RecordKeyWithPassPhrase());
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    bool ok = true;
    std::thread worker([&] {
        QByteArray bytes, passphrase;
        ok = NSshKeys::RetriveFileToData(7, &bytes, &passphrase, [&] { return stop.load(); });
        done = true;
    });
    testutil::ProcessEventsFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    stop = true;
    EXPECT_TRUE(testutil::WaitFor([&] { return done.load(); }, std::chrono::seconds(2)));
    worker.join();
    EXPECT_FALSE(ok);
}

} // namespace
