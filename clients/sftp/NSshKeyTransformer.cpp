/*
 * Builds and parses the text form of a stored key's id, a fixed prefix followed by decimal digits,
 * and finds the key's name through the key store.
 */
#include "clients/sftp/NSshKeyTransformer.h"

#include "clients/sftp/NSshKeys.h"

#include <cstring>

bool NSshKeyTransformer::PasswordIsSshKey(const QString& text) {
    return text.startsWith(QLatin1String(kKeyPrefix));
}

bool NSshKeyTransformer::PasswordIsSshKey(const char* text) {
    return text && std::strncmp(text, kKeyPrefix, sizeof kKeyPrefix - 1) == 0;
}

QString NSshKeyTransformer::SshKeyWithId(qint64 id) {
    return QLatin1String(kKeyPrefix) + QString::number(id);
}

qint64 NSshKeyTransformer::DecodedSshKeyId(const QString& reference) {
    if (!PasswordIsSshKey(reference)) return 0;
    bool ok = false;
    // sizeof counts the closing NUL, so 13 characters are skipped: "mrlu.ssh_key|731" gives 731.
    const qint64 id = reference.mid(int(sizeof kKeyPrefix - 1)).toLongLong(&ok);
    return ok ? id : 0;
}

QString NSshKeyTransformer::KeyNameForPassword(const QString& password) {
    if (!PasswordIsSshKey(password)) return QString();
    return NSshKeys::NameForId(DecodedSshKeyId(password));
}
