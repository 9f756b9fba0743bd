// The SSH key store: the private keys SFTP sites may log in with. A key stays where the user
// keeps it: the store, ".tmpCacheMrlu" in the application's data folder, records its path, its
// display name and, when it has a pass phrase, the secret-store account that holds the pass
// phrase. No key is ever copied, decrypted onto the disk or kept beside its pass phrase; the SFTP
// client reads the key file into memory and hands it to libssh with the pass phrase.
//
// The store file is a property list: an array with one dictionary per key, in import order:
//   "w0" integer  the key's id (whole seconds since 1 January 2001 UTC at the import; a second
//                 import in the same second takes the next free number, so ids stay unique)
//   "w3" string   the display name
//   "w4" string   the absolute path of the key file
//   "w5" string   the secret-store account of the pass phrase (absent without one)
//
// One object exists in the process (the application makes it at start-up); the SFTP workers
// reach it through the key bridge. Keys, NameForId, StoreKey, RemoveKey and RenameKey run on the
// main thread; RetriveFileToData runs on workers and waits for the secret store on the worker
// alone, within a limit and a stop test.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <memory>

class SecretStore;

class NSshKeys {
public:
    static constexpr char kStoreFileName[] = ".tmpCacheMrlu";
    static constexpr qint64 kMaxKeyFileSize = 9999;
    // How long a worker waits for a pass phrase (the secret service may ask the user to unlock).
    static constexpr std::chrono::seconds kPassphraseWait{60};

    struct ImportResult {
        bool ok = false;
        qint64 id = 0;
        QString message;     // the alert's message text (localised) when not ok
        QString informative; // its informative text: what went wrong
    };
    using ImportDone = std::function<void(const ImportResult&)>;
    using StopTest = std::function<bool()>;

    // `secrets` keeps the pass phrases; null: keys with a pass phrase cannot be imported.
    explicit NSshKeys(SecretStore* secrets = nullptr);
    ~NSshKeys();
    NSshKeys(const NSshKeys&) = delete;
    NSshKeys& operator=(const NSshKeys&) = delete;

    // "<application data folder>/.tmpCacheMrlu".
    static QString StoreFilePath();

    // The keys for menus: one map {"w0": id, "w3": name} per key with an id and a name, read
    // once and kept until the store changes.
    static QVariantList Keys();
    static QVariantList sSshKeys() { return Keys(); }
    // The name of the key, or a null string when there is none (also for 0).
    static QString NameForId(qint64 id);

    // Imports the key file at `path`: a regular file of 1 to 9,999 bytes that holds a private
    // key. An empty name means the file's name without its extension. A pass phrase goes to the
    // secret store first; the key is recorded once it is there. `done` runs on the main thread,
    // never inside the call.
    void StoreKey(const QString& path, const QString& passphrase, const QString& name, ImportDone done = {});
    // [file path or URL, pass phrase, name]; fewer than three items do nothing.
    void StoreKey(const QVariantList& arguments, ImportDone done = {});
    void RemoveKey(qint64 id);
    void RenameKey(qint64 id, const QString& name);

    // Workers. The key as the user keeps it: its path and pass phrase (empty without one).
    static bool RetriveFileToFile(qint64 id, QString* path, QByteArray* passphrase,
                                  const StopTest& stop = {});
    // The key file's bytes and its pass phrase. Pass phrases read once are kept in memory for
    // the process (RemoveKey forgets them); the file is read afresh each time.
    static bool RetriveFileToData(qint64 id, QByteArray* data, QByteArray* passphrase,
                                  const StopTest& stop = {});

    // Why the last retrieval on this thread failed (for the transcript), "" after a success.
    static QString LastRetrievalError();

    // What the workers share with the store (internal).
    struct State;

private:
    static void Finish(const ImportDone& done, const ImportResult& result);
    static std::shared_ptr<State> Current();

    std::shared_ptr<State> iState;
};
