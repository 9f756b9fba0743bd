// Key references: an SFTP site that logs in with a stored key keeps "mrlu.ssh_key|" and the
// key's id as its password. These helpers make and read such references for the site dialogs
// and the SFTP client. (Storing a reference as a site's password goes through the password
// transformer of the interface like any password.)
#pragma once

#include <QString>

class NSshKeyTransformer {
public:
    static constexpr char kKeyPrefix[] = "mrlu.ssh_key|";

    // The text begins with the key-reference prefix.
    static bool PasswordIsSshKey(const QString& text);
    static bool PasswordIsSshKey(const char* text);
    // The reference for the id: the prefix and the id in decimal.
    static QString SshKeyWithId(qint64 id);
    // The id after the prefix; 0 when what follows is no number (or the prefix is missing).
    static qint64 DecodedSshKeyId(const QString& reference);
    // The name of the key a (decoded) site password refers to; a null string for a password that
    // is no reference and for a key that no longer exists.
    static QString KeyNameForPassword(const QString& password);
};
