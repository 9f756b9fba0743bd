// Site passwords between the site store and the site editor.
//
// A new password goes to the secret vault under an account name of its own; the store keeps only
// a reference to it: the reference marker, the account name and a terminating zero byte. The
// scrambled form of older versions (the current scrambler marker, the scrambled bytes, a zero
// byte) is still read, but never written again, except for the empty password, whose stored form
// holds no secret.
#pragma once

#include "common/util/NSecretVault.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class NPasswordTransformer {
public:
    // The name the site manager registers the transformer under.
    static QString Name() { return QStringLiteral("NPasswordTransformer"); }

    static constexpr unsigned char kReferenceMarker = 0xB6;

    // Null: the shared vault.
    explicit NPasswordTransformer(NSecretVault* vault = nullptr);

    // Stored data, text in the editor.
    static QMetaType::Type transformedValueClass() { return QMetaType::QByteArray; }
    static bool allowsReverseTransformation() { return true; }

    using TextCallback = std::function<void(const QVariant& text, const NSecretVault::Result& result)>;

    // Stored data to text, told through the callback on the main thread, never inside the call:
    // nothing gives nothing; non-empty data its password as text; anything else "". A reference
    // whose secret cannot be read gives nothing, with the vault's result.
    void transformedValue(const QVariant& stored, TextCallback done) const;

    // Text to stored data: nothing gives nothing; a non-empty text its encoded form (the secret
    // on its way to the vault, `written` told when it is there); anything else empty data.
    QVariant reverseTransformedValue(const QVariant& text, NSecretVault::Callback written = {}) const;

    // The stored form of a password (blanks and line breaks around it removed): a reference for
    // a password, the old empty form for an empty one. The secret is handed to the vault before
    // this returns; `written` is told how that ended.
    static QByteArray EncodedPassword(const QByteArray& password, NSecretVault* vault,
                                      NSecretVault::Callback written = {});

    // The password of any stored form, told through the callback (on the main thread, never
    // inside the call). Empty data and the empty form give an empty password.
    static void DecodedPassword(const QByteArray& stored, NSecretVault* vault, NSecretVault::Callback done);

    // The password of an old scrambled form or of empty data, at once; nothing for a reference.
    static std::optional<QByteArray> DecodedLegacyPassword(const QByteArray& stored);

    static bool IsReference(const QByteArray& stored);
    // The vault account of a reference; "" for other forms.
    static QString AccountOf(const QByteArray& stored);

    // Removes the secret a reference points to (when a site or its password goes away); other
    // forms hold nothing in the vault, and `done` is told Ok.
    static void ForgetPassword(const QByteArray& stored, NSecretVault* vault,
                               NSecretVault::Callback done = {});

    // Leading and trailing white space and line breaks removed: as text when the bytes are
    // UTF-8, else the ASCII ones.
    static QByteArray Trimmed(const QByteArray& password);

private:
    NSecretVault* iVault;
};
