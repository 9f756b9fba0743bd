/*
 * Moves passwords between the bytes of the site store and the vault. IsReference decides the way:
 * a reference is read or removed in the vault under the account it holds, while other bytes are
 * decoded on the spot as the scrambled form. Each non-empty password encoded gets a new account,
 * so an earlier secret is not overwritten and stays until ForgetPassword is given the earlier
 * stored bytes. Answers that need no vault go through Later.
 */
#include "common/util/NPasswordTransformer.h"

#include "engine/text/SecretScrambler.h"
#include "engine/text/XString.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QUuid>
#include <vector>

namespace {

// Part of the stored format: with another prefix here, references already stored would fail
// IsReference and be decoded as scrambled bytes.
const QByteArray kAccountPrefix = QByteArrayLiteral("site-password/");

NSecretVault* Or(NSecretVault* vault) {
    return vault ? vault : NSecretVault::Shared();
}

// The bytes up to the first zero byte, or all of them.
QByteArray UpToTerminator(const QByteArray& stored) {
    const qsizetype end = stored.indexOf('\0');
    return end < 0 ? stored : stored.left(end);
}

// Takes the marker from a freshly scrambled empty text, so it follows the scrambler and needs no
// second definition here.
char CurrentMarker() {
    XString probe("");
    ScrambleSecret(probe);
    return probe.IsEmpty() ? '\0' : probe.View()[0];
}

// Later, on the main thread: every answer of the transformer comes the same way, stored form
// or not, so callers need not be ready for one inside their own call.
void Later(std::function<void()> call) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

bool IsSpaceByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

NPasswordTransformer::NPasswordTransformer(NSecretVault* vault) : iVault(vault) {}

// Trimming as text also removes white space beyond ASCII, such as a no-break space. Bytes that are
// not UTF-8 are cut only at the ends, since a trip through text would change them.
QByteArray NPasswordTransformer::Trimmed(const QByteArray& password) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(password);
    if (!decoder.hasError()) return text.trimmed().toUtf8();
    qsizetype begin = 0, end = password.size();
    while (begin < end && IsSpaceByte(password[begin]))
        ++begin;
    while (end > begin && IsSpaceByte(password[end - 1]))
        --end;
    return password.mid(begin, end - begin);
}

bool NPasswordTransformer::IsReference(const QByteArray& stored) {
    // Where char is signed, the byte 0xB6 reads as -74, hence the cast before comparing. The
    // prefix test keeps scrambled data that happens to begin with this byte from passing as a
    // reference.
    return stored.size() > 1 && static_cast<unsigned char>(stored[0]) == kReferenceMarker &&
           UpToTerminator(stored).mid(1).startsWith(kAccountPrefix);
}

QString NPasswordTransformer::AccountOf(const QByteArray& stored) {
    if (!IsReference(stored)) return QString();
    return QString::fromLatin1(UpToTerminator(stored).mid(1));
}

QByteArray NPasswordTransformer::EncodedPassword(const QByteArray& password, NSecretVault* vault,
                                                 NSecretVault::Callback written) {
    // Trimmed before the test, so a password of blanks alone counts as empty and makes no vault
    // entry.
    const QByteArray clear = Trimmed(password);
    if (clear.isEmpty()) {
        // The marker and the terminator alone: what older versions read as no password.
        if (written) Later([written] { written(NSecretVault::Result{NSecretVault::Status::Ok, {}, {}}); });
        return QByteArray(1, CurrentMarker()) + '\0';
    }
    const QByteArray account = kAccountPrefix + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // The reference is returned before the outcome of the write is known; a failure shows only in
    // `written`. It takes 52 bytes: the marker, 14 of prefix, 36 of UUID and the zero byte.
    Or(vault)->Write(QString::fromLatin1(account), clear, std::move(written));
    return char(kReferenceMarker) + account + '\0';
}

std::optional<QByteArray> NPasswordTransformer::DecodedLegacyPassword(const QByteArray& stored) {
    if (IsReference(stored)) return std::nullopt;
    const QByteArray body = UpToTerminator(stored);
    if (body.size() <= 1) return QByteArray();
    // The raw scrambled bytes are the scrambler's current form before its Base64 step; the
    // engine reads them once they are given that step back. The marker is not checked.
    const QByteArray raw = body.mid(1);
    // Base64 makes 4 characters of 3 bytes, so 30 raw bytes need 40 and get 140. `length` goes in
    // as the capacity and comes back as the length used.
    std::vector<char> encoded(size_t(raw.size()) * 2 + 80);
    size_t length = encoded.size();
    if (Base64Encode(reinterpret_cast<const unsigned char*>(raw.constData()), size_t(raw.size()),
                     encoded.data(), &length) != 0)
        return QByteArray();
    std::string scrambled(1, CurrentMarker());
    scrambled.append(encoded.data(), length);
    XString text = XString::FromBytes(scrambled.data(), scrambled.size());
    UnscrambleSecret(text);
    // Damaged data stays as it is: it is no password then.
    if (text.View() == std::string_view(scrambled)) return QByteArray();
    return Trimmed(QByteArray(text.View().data(), qsizetype(text.Length())));
}

void NPasswordTransformer::DecodedPassword(const QByteArray& stored, NSecretVault* vault,
                                           NSecretVault::Callback done) {
    if (IsReference(stored)) {
        Or(vault)->Read(AccountOf(stored), std::move(done));
        return;
    }
    // References have left above, so the empty fallback is not used. Damaged old data arrives as
    // an empty password with status Ok.
    const QByteArray password = DecodedLegacyPassword(stored).value_or(QByteArray());
    Later([done = std::move(done), password] {
        if (done) done(NSecretVault::Result{NSecretVault::Status::Ok, password, {}});
    });
}

void NPasswordTransformer::ForgetPassword(const QByteArray& stored, NSecretVault* vault,
                                          NSecretVault::Callback done) {
    // Only the vault entry goes; dropping the stored bytes is up to the caller.
    if (IsReference(stored)) {
        Or(vault)->Remove(AccountOf(stored), std::move(done));
        return;
    }
    if (done) Later([done] { done(NSecretVault::Result{NSecretVault::Status::Ok, {}, {}}); });
}

void NPasswordTransformer::transformedValue(const QVariant& stored, TextCallback done) const {
    if (!stored.isValid() || stored.isNull()) {
        Later([done] {
            if (done) done(QVariant(), NSecretVault::Result{NSecretVault::Status::Ok, {}, {}});
        });
        return;
    }
    if (stored.typeId() != QMetaType::QByteArray || stored.toByteArray().isEmpty()) {
        Later([done] {
            if (done) done(QString(""), NSecretVault::Result{NSecretVault::Status::Ok, {}, {}});
        });
        return;
    }
    // The lambda holds `done` but not the transformer, which may be gone when the vault answers. A
    // failed read gives an invalid value, distinct from the "" of an empty password.
    DecodedPassword(stored.toByteArray(), iVault, [done](const NSecretVault::Result& result) {
        if (!done) return;
        if (result.Ok())
            done(QString::fromUtf8(result.secret), result);
        else
            done(QVariant(), result);
    });
}

QVariant NPasswordTransformer::reverseTransformedValue(const QVariant& text,
                                                       NSecretVault::Callback written) const {
    if (!text.isValid() || text.isNull()) return QVariant();
    // `written` is told on this path only. A text of blanks also takes it and ends as the marker
    // and a zero byte, not as empty data.
    if (text.typeId() == QMetaType::QString && !text.toString().isEmpty())
        return EncodedPassword(text.toString().toUtf8(), iVault, std::move(written));
    return QByteArray("");
}
