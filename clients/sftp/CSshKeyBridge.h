// How the SFTP client reaches the SSH key store: it turns a site password that is a key
// reference into the key's bytes and pass phrase, held in memory only and wiped when dropped.
// Runs on the client's worker; waits for the secret store there, within its limit and the
// client's stop test.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class CSshKeyBridge {
public:
    // The key buffer of the log-in holds the key store's largest key file; the pass phrase is
    // cut to 1,023 bytes.
    static constexpr int kKeyCapacity = 10000;
    static constexpr int kPassphraseCapacity = 1024;

    struct Key {
        QByteArray bytes;
        QByteArray passphrase;
        Key() = default;
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
        ~Key() { Wipe(); }
        void Wipe();
    };

    // The password (UTF-8) is a key reference.
    static bool IsSshKey(const char* password);
    // The key a reference names: its id, or 0 when there is no such key or it cannot be read
    // (LastError says why).
    qint64 GetSshKey(const char* password, Key* key, const std::function<bool()>& stop);
    const QString& LastError() const { return iLastError; }

private:
    QString iLastError;
};
