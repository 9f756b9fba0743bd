/*
 * Resolves a key-reference password through the transformer and the key store, then holds the
 * result to the log-in's limits. A failure leaves the Key empty and returns 0 with a reason in
 * iLastError; an empty password gives 0 without one.
 */
#include "clients/sftp/CSshKeyBridge.h"

#include "clients/sftp/NSshKeyTransformer.h"
#include "clients/sftp/NSshKeys.h"

#include <string.h>

void CSshKeyBridge::Key::Wipe() {
    if (!bytes.isEmpty()) explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    if (!passphrase.isEmpty()) explicit_bzero(passphrase.data(), static_cast<size_t>(passphrase.size()));
    bytes.clear();
    passphrase.clear();
}

bool CSshKeyBridge::IsSshKey(const char* password) {
    return NSshKeyTransformer::PasswordIsSshKey(password);
}

qint64 CSshKeyBridge::GetSshKey(const char* password, Key* key, const std::function<bool()>& stop) {
    iLastError.clear();
    key->Wipe();
    if (!password || !*password) return 0;
    const qint64 id = NSshKeyTransformer::DecodedSshKeyId(QString::fromUtf8(password));
    if (id == 0 || !NSshKeys::RetriveFileToData(id, &key->bytes, &key->passphrase, stop)) {
        iLastError =
            id == 0 ? QStringLiteral("the key reference names no key") : NSshKeys::LastRetrievalError();
        key->Wipe();
        return 0;
    }
    // A size equal to the capacity is refused too: 9,999 bytes pass, 10,000 do not.
    if (key->bytes.size() >= kKeyCapacity) {
        iLastError = QStringLiteral("the key file is too large");
        key->Wipe();
        return 0;
    }
    if (key->passphrase.size() >= kPassphraseCapacity) {
        // The tail is zeroed before truncate, which only shortens the length: of 1,030 bytes, the
        // 7 from offset 1,023 are cleared.
        char* tail = key->passphrase.data() + (kPassphraseCapacity - 1);
        explicit_bzero(tail, static_cast<size_t>(key->passphrase.size() - (kPassphraseCapacity - 1)));
        key->passphrase.truncate(kPassphraseCapacity - 1);
    }
    return id;
}
