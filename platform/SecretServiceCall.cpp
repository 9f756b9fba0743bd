/*
 * Looks up, stores or deletes one secret in the desktop's Secret Service over D-Bus without
 * blocking, as a chain of asynchronous calls where the handler of one reply sends the next. A
 * session is opened first; reading and deleting then search by attributes and unlock what is
 * locked, while writing finds or makes the default collection, unlocks it and creates the item.
 * Questions the service puts to the user all pass through AfterPrompt and PromptCompleted, which
 * hold a single pending question. The chain stops in End, which hands over the result and
 * schedules the object's deletion; the destructor then dismisses an open question and closes the
 * session.
 */
#include "platform/SecretServiceCall.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QMap>
#include <QMetaObject>
#include <algorithm>
#include <mutex>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace {

const QString kDestination = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kEncryptedAlgorithm = QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7");
const QString kNoPrompt = QStringLiteral("/");
// Marks the items this program stores, as libsecret's schemas do.
const QString kSchema = QStringLiteral("org.morlu.MorluFTP.Secret");

using StringMap = QMap<QString, QString>;

// A secret as the service carries it: (oayays).
struct SecretValue {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace

// The macro specialises a Qt template and has to stand at global scope, which is why the unnamed
// namespace is closed and opened again around it. It must also come before the first
// QVariant::fromValue or registration of the type.
Q_DECLARE_METATYPE(SecretValue)

namespace {

// The order of the fields is the wire format: object path, two byte arrays, string. The reading
// operator below must keep the same order, or the signature no longer matches what the service
// expects.
QDBusArgument& operator<<(QDBusArgument& argument, const SecretValue& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SecretValue& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// QtDBus can't marshal these types inside messages until they are registered. The constructor
// calls this before a message is built, and call_once keeps it to a single registration even when
// calls are made from several threads.
void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<SecretValue>();
        qDBusRegisterMetaType<StringMap>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    });
}

SecretStore::Result Failure(SecretStore::Status status, const QString& error) {
    return {status, {}, error};
}

// A service that is not there or does not answer is unavailable; anything else it says is a
// failure.
SecretStore::Result FailureOf(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::NoNetwork:
        return Failure(SecretStore::Status::Unavailable,
                       QStringLiteral("the Secret Service does not answer (%1)").arg(error.message()));
    // Error names that Qt has no type for also land here, so the text carries the name beside the
    // message to tell them apart.
    default:
        return Failure(
            SecretStore::Status::Failed,
            QStringLiteral("the Secret Service refused: %1 (%2)").arg(error.message(), error.name()));
    }
}

} // namespace

// The session key of "dh-ietf1024-sha256-aes128-cbc-pkcs7": Diffie-Hellman in the 1024-bit group
// of RFC 2409, HKDF with SHA-256 (no salt, no info) to an AES-128 key, CBC with PKCS#7 padding.
struct SecretServiceCall::SessionKey {
    // 1024 bits are 128 bytes. Public values and the shared secret are written at this fixed
    // length.
    static constexpr int kGroupBytes = 128;

    // These allocations may yield null. Nothing is checked here; Start tests all of them before
    // the first use and reports failure with an empty array.
    BIGNUM* prime = BN_get_rfc2409_prime_1024(nullptr);
    BIGNUM* own = BN_new();
    BIGNUM* ownPublic = BN_new();
    BN_CTX* context = BN_CTX_new();
    QByteArray aesKey;

    // The struct owns raw OpenSSL pointers, so a copy would free them twice. Declaring the copy
    // constructor, even as deleted, suppresses the implicit default one, hence the explicit
    // default below.
    SessionKey(const SessionKey&) = delete;
    SessionKey& operator=(const SessionKey&) = delete;
    SessionKey() = default;
    ~SessionKey() {
        // The private exponent is zeroed before its memory is released; the public value and the
        // prime need no such care. The OpenSSL free functions accept null, so a partly allocated
        // key can be destroyed too.
        BN_clear_free(own);
        BN_free(ownPublic);
        BN_free(prime);
        BN_CTX_free(context);
        aesKey.fill('\0');
    }

    // The public value to send, or empty when no key could be made.
    QByteArray Start() {
        BIGNUM* two = BN_new();
        // Picks a private exponent below the prime and computes 2^own mod prime. The chain stops
        // at the first failure, so later steps don't run on a missing number.
        const bool made = prime && own && ownPublic && context && two && BN_set_word(two, 2) &&
                          BN_priv_rand_range(own, prime) && BN_mod_exp(ownPublic, two, own, prime, context);
        BN_free(two);
        if (!made) return {};
        QByteArray bytes(kGroupBytes, '\0');
        // Pads with leading zeros: a public value that fits in 127 bytes is still sent as 128.
        BN_bn2binpad(ownPublic, reinterpret_cast<unsigned char*>(bytes.data()), kGroupBytes);
        return bytes;
    }

    // Derives the AES key from the service's public value. Start must have succeeded before,
    // because the private exponent it drew is used here. On failure aesKey stays empty, and Crypt
    // then refuses to work.
    bool Finish(const QByteArray& peerBytes) {
        BIGNUM* peer = BN_bin2bn(reinterpret_cast<const unsigned char*>(peerBytes.constData()),
                                 static_cast<int>(peerBytes.size()), nullptr);
        BIGNUM* shared = BN_new();
        // A copy of the prime, lowered by one below, so the comparison against it excludes p-1.
        // The prime itself must stay unchanged, as it is the modulus of the exponentiation.
        BIGNUM* limit = BN_dup(prime);
        // The peer's value must lie in 2 .. p-2, or the shared secret is a guessable one.
        bool ok = peer && shared && limit && BN_sub_word(limit, 1) && BN_cmp(peer, BN_value_one()) > 0 &&
                  BN_cmp(peer, limit) < 0 && BN_mod_exp(shared, peer, own, prime, context);
        // The shared secret is hashed at its full 128 bytes, leading zeros included. Roughly one
        // exchange in 256 gives a value whose top byte is zero; hashing 127 bytes then would yield
        // another key than a peer that hashes 128.
        QByteArray input(kGroupBytes, '\0');
        if (ok) ok = BN_bn2binpad(shared, reinterpret_cast<unsigned char*>(input.data()), kGroupBytes) > 0;
        BN_free(peer);
        BN_clear_free(shared);
        BN_free(limit);
        if (!ok) return false;
        // HKDF: extract with a salt of zeros, expand one block with no info.
        unsigned char salt[32] = {};
        unsigned char pseudo[EVP_MAX_MD_SIZE];
        unsigned int pseudoLength = 0;
        unsigned char block[EVP_MAX_MD_SIZE];
        unsigned int blockLength = 0;
        // HKDF numbers its output blocks from 1. With no info and no previous block, this one byte
        // is the whole message of the second HMAC. Its 32-byte result covers the 16 bytes needed,
        // so no second block is computed.
        const unsigned char counter = 1;
        ok = HMAC(EVP_sha256(), salt, sizeof salt, reinterpret_cast<const unsigned char*>(input.constData()),
                  static_cast<size_t>(input.size()), pseudo, &pseudoLength) &&
             HMAC(EVP_sha256(), pseudo, static_cast<int>(pseudoLength), &counter, 1, block, &blockLength) &&
             blockLength >= 16;
        input.fill('\0');
        if (ok) aesKey = QByteArray(reinterpret_cast<const char*>(block), 16);
        // OPENSSL_cleanse is used because a plain memset on buffers that are about to go out of
        // scope may be optimised away.
        OPENSSL_cleanse(pseudo, sizeof pseudo);
        OPENSSL_cleanse(block, sizeof block);
        return ok;
    }

    // Encrypts or decrypts in one go with the key made by Finish. Both key and IV must be exactly
    // 16 bytes, which also rejects a reply whose parameters are empty or of another length. The
    // output is assigned only on success, so a caller's array is left alone on failure.
    bool Crypt(bool encrypt, const QByteArray& iv, const QByteArray& in, QByteArray* out) const {
        if (aesKey.size() != 16 || iv.size() != 16) return false;
        EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
        if (!cipher) return false;
        // Padding adds 1 to 16 bytes when encrypting, so 32 spare bytes are enough. For 20 bytes
        // of input the buffer is 52: the update writes 16, the final step 16 more, and the resize
        // below cuts it to 32. An input of 16 bytes also grows to 32, since a full block of
        // padding is added.
        QByteArray result(in.size() + 32, '\0');
        int written = 0;
        int last = 0;
        const bool ok =
            EVP_CipherInit_ex(cipher, EVP_aes_128_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(aesKey.constData()),
                              reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0) &&
            EVP_CipherUpdate(cipher, reinterpret_cast<unsigned char*>(result.data()), &written,
                             reinterpret_cast<const unsigned char*>(in.constData()),
                             static_cast<int>(in.size())) &&
            EVP_CipherFinal_ex(cipher, reinterpret_cast<unsigned char*>(result.data()) + written, &last);
        EVP_CIPHER_CTX_free(cipher);
        // When decrypting, bad padding shows up only in the final step, after the update may
        // already have written plain text; that is wiped before returning.
        if (!ok) {
            result.fill('\0');
            return false;
        }
        result.resize(written + last);
        *out = result;
        return true;
    }
};

void SecretServiceCall::Start(QObject* parent, Kind kind, const QString& service, const QString& account,
                              const QString& secret, std::chrono::milliseconds limit, Finish finish) {
    // The object is owned by the parent but normally deletes itself through End. If the parent
    // goes first, the queued start is dropped along with the object, and the destructor does not
    // call finish.
    auto* call = new SecretServiceCall(parent, kind, service, account, secret, limit, std::move(finish));
    // Begun from the event loop, so that even an at-once failure is told later.
    QMetaObject::invokeMethod(
        call, [call] { call->Begin(); }, Qt::QueuedConnection);
}

// The limit is clamped to 1 ms up to 24 hours, that is 86,400,000 ms, which fits an int. Zero or
// negative limits become 1; passed on as they are, -1 would mean the default timeout of D-Bus. It
// applies to each call separately, not to the whole chain.
SecretServiceCall::SecretServiceCall(QObject* parent, Kind kind, const QString& service,
                                     const QString& account, const QString& secret,
                                     std::chrono::milliseconds limit, Finish finish)
    : QObject(parent), kind_(kind), service_(service), account_(account), secret_(secret),
      limitMs_(static_cast<int>(std::clamp<long long>(limit.count(), 1, 24LL * 3600 * 1000))),
      finish_(std::move(finish)), bus_(QDBusConnection::sessionBus()) {
    RegisterTypes();
}

SecretServiceCall::~SecretServiceCall() {
    // Nobody waits for the answer to a question still shown.
    if (!prompt_.path().isEmpty() && bus_.isConnected())
        bus_.asyncCall(Method(prompt_.path(), kPromptInterface, QStringLiteral("Dismiss")));
    // Runs after a finished chain as well as an abandoned one. An empty path means no session was
    // ever opened. The call's reply is not awaited, since this object is going away.
    if (!session_.path().isEmpty() && bus_.isConnected())
        bus_.asyncCall(Method(session_.path(), kSessionInterface, QStringLiteral("Close")));
    secret_.fill(QChar(0));
}

QDBusMessage SecretServiceCall::Method(const QString& path, const QString& interface,
                                       const QString& member) const {
    return QDBusMessage::createMethodCall(kDestination, path, interface, member);
}

// Sends one call and goes on with next only when the reply is not an error; errors end the chain
// here, so the handlers need to check just the shape of the reply. The watcher is a child of this
// object, so a reply arriving after its destruction runs nothing.
void SecretServiceCall::Send(const QDBusMessage& message, std::function<void(const QDBusMessage&)> next) {
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, limitMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, next = std::move(next)](QDBusPendingCallWatcher* done) {
                // The handler runs inside the watcher's own signal, so the watcher can't be
                // deleted directly here.
                done->deleteLater();
                const QDBusMessage reply = done->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) return End(FailureOf(QDBusError(reply)));
                next(reply);
            });
}

// The single way out of the chain: the flag makes later calls do nothing, so finish is told at
// most once. The callback is moved to a local and called last, after which no member is touched,
// so it may even destroy the parent and this object with it.
void SecretServiceCall::End(const SecretStore::Result& result) {
    if (ended_) return;
    ended_ = true;
    Finish finish = std::move(finish_);
    deleteLater();
    if (finish) finish(result);
}

// The same map serves to find items and to create them. Changing a key or a value here makes items
// stored earlier impossible to find. It is a string-to-string map on purpose: a QVariantMap would
// be marshalled with variant values, a different D-Bus type.
QVariant SecretServiceCall::Attributes() const {
    StringMap attributes;
    attributes.insert(QStringLiteral("xdg:schema"), kSchema);
    attributes.insert(QStringLiteral("service"), service_);
    attributes.insert(QStringLiteral("account"), account_);
    return QVariant::fromValue(attributes);
}

void SecretServiceCall::Begin() {
    if (!bus_.isConnected())
        return End(Failure(SecretStore::Status::Unavailable, QStringLiteral("there is no session bus")));
    OpenSession(true);
}

// Does not go through Send, because one kind of error must not end the chain: a refusal of the
// encrypted session leads to a second try with the plain one. That try passes false, so it can't
// repeat itself.
void SecretServiceCall::OpenSession(bool encrypted) {
    QDBusMessage open = Method(kServicePath, kServiceInterface, QStringLiteral("OpenSession"));
    if (encrypted) {
        key_ = std::make_unique<SessionKey>();
        const QByteArray ownPublic = key_->Start();
        if (ownPublic.isEmpty())
            return End(Failure(SecretStore::Status::Failed, QStringLiteral("no session key")));
        open << kEncryptedAlgorithm << QVariant::fromValue(QDBusVariant(ownPublic));
    } else {
        // A null key_ marks the session as plain. ReadFrom and WriteInto look at it to decide
        // whether the value has to be decrypted or encrypted.
        key_.reset();
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    }
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(open, limitMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, encrypted](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusMessage reply = done->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    const QDBusError error(reply);
                    // A service without the encrypted kind of session still offers the plain one.
                    if (encrypted && error.type() == QDBusError::NotSupported) return OpenSession(false);
                    return End(FailureOf(error));
                }
                const QList<QVariant> out = reply.arguments();
                if (out.size() != 2)
                    return End(Failure(SecretStore::Status::Failed, QStringLiteral("a malformed session")));
                // Stored before the key exchange is completed, so that the destructor closes the
                // session even when the peer's value is turned down.
                session_ = qdbus_cast<QDBusObjectPath>(out[1]);
                if (key_) {
                    const QByteArray peer = qdbus_cast<QDBusVariant>(out[0]).variant().toByteArray();
                    if (!key_->Finish(peer))
                        return End(Failure(SecretStore::Status::Failed,
                                           QStringLiteral("the service's session key is not valid")));
                }
                // Writing needs no search, since creating the item replaces a matching one; the
                // other kinds start from what is already stored.
                if (kind_ == Kind::Write) return FindCollection();
                Search();
            });
}

void SecretServiceCall::Search() {
    QDBusMessage search = Method(kServicePath, kServiceInterface, QStringLiteral("SearchItems"));
    search << Attributes();
    Send(search, [this](const QDBusMessage& reply) {
        const QList<QVariant> out = reply.arguments();
        if (out.size() != 2)
            return End(Failure(SecretStore::Status::Failed, QStringLiteral("a malformed search")));
        // The service answers with two lists, items that can be used at once and items that are
        // locked. Only when both are empty is the result NotFound.
        const Paths unlocked = qdbus_cast<Paths>(out[0]);
        const Paths locked = qdbus_cast<Paths>(out[1]);
        if (unlocked.isEmpty() && locked.isEmpty())
            return End(Failure(SecretStore::Status::NotFound,
                               QStringLiteral("nothing is stored under the account")));
        if (kind_ == Kind::Read) {
            // One unlocked copy is enough; only without one is the keyring asked to unlock.
            if (!unlocked.isEmpty()) return ReadFrom(unlocked);
            return Unlock(locked, [this](const Paths& opened) { ReadFrom(opened); });
        }
        // Deletion covers all the copies: with two unlocked items and one locked, three are
        // deleted after the unlock. If the unlock fails, the chain ends before DeleteEach, so the
        // unlocked ones are kept as well.
        Unlock(locked, [this, unlocked](const Paths& opened) { DeleteEach(unlocked + opened); });
    });
}

// Passes on the paths that were opened. With nothing locked, next runs immediately with an empty
// list and no call is sent, which the deletion of unlocked items relies on.
void SecretServiceCall::Unlock(const Paths& locked, std::function<void(const Paths&)> next) {
    if (locked.isEmpty()) return next({});
    QDBusMessage unlock = Method(kServicePath, kServiceInterface, QStringLiteral("Unlock"));
    unlock << QVariant::fromValue(locked);
    Send(unlock, [this, next = std::move(next)](const QDBusMessage& reply) {
        const QList<QVariant> out = reply.arguments();
        if (out.size() != 2)
            return End(Failure(SecretStore::Status::Failed, QStringLiteral("a malformed unlock")));
        const Paths opened = qdbus_cast<Paths>(out[0]);
        AfterPrompt(qdbus_cast<QDBusObjectPath>(out[1]), [this, opened, next](const QDBusVariant& result) {
            // Through a question, the unlocked paths are its result.
            const Paths asked = qdbus_cast<Paths>(result.variant());
            // The service may open some paths at once and ask about others: with {a} opened
            // directly and {b} after the question, next gets {a, b}. Without a question the result
            // is an empty variant and adds nothing.
            const Paths all = opened + asked;
            if (all.isEmpty())
                return End(Failure(SecretStore::Status::Failed, QStringLiteral("the keyring stayed locked")));
            next(all);
        });
    });
}

// Runs next at once when there is no question, which the service signals with the path "/".
// Otherwise next waits in afterPrompt_ for the signal. There is room for one question only, so
// steps that may ask must run one after another.
void SecretServiceCall::AfterPrompt(const QDBusObjectPath& prompt,
                                    std::function<void(const QDBusVariant&)> next) {
    if (prompt.path().isEmpty() || prompt.path() == kNoPrompt) return next(QDBusVariant());
    prompt_ = prompt;
    afterPrompt_ = std::move(next);
    // Subscribes before the question is started, so a quick answer can't be missed. The slot is
    // matched by its text, so renaming PromptCompleted or changing its parameters breaks this at
    // run time, not at compile time.
    bus_.connect(kDestination, prompt.path(), kPromptInterface, QStringLiteral("Completed"), this,
                 SLOT(PromptCompleted(bool, QDBusVariant)));
    QDBusMessage show = Method(prompt.path(), kPromptInterface, QStringLiteral("Prompt"));
    show << QString();
    // The answer comes with the signal; the call itself only starts the question.
    Send(show, [](const QDBusMessage&) {});
}

void SecretServiceCall::PromptCompleted(bool dismissed, const QDBusVariant& result) {
    // An empty path means no question is pending, so a repeated signal is ignored.
    if (prompt_.path().isEmpty()) return;
    bus_.disconnect(kDestination, prompt_.path(), kPromptInterface, QStringLiteral("Completed"), this,
                    SLOT(PromptCompleted(bool, QDBusVariant)));
    // Cleared only after the disconnect, which needs the path, and before next runs. The
    // destructor would otherwise dismiss a question already answered, and next may itself put a
    // new question into this member.
    prompt_ = QDBusObjectPath();
    // Moved to a local because next can lead back into AfterPrompt, which assigns afterPrompt_
    // while this function is still running.
    std::function<void(const QDBusVariant&)> next = std::move(afterPrompt_);
    if (dismissed)
        return End(Failure(SecretStore::Status::Failed, QStringLiteral("the keyring stayed locked")));
    if (next) next(result);
}

// Reads the first item and ignores further copies. The list must not be empty; Search and Unlock
// both make sure of that before coming here.
void SecretServiceCall::ReadFrom(const Paths& items) {
    QDBusMessage get = Method(items.first().path(), kItemInterface, QStringLiteral("GetSecret"));
    // The session tells the service which key to encrypt the value with, so it must be the one
    // that key_ was agreed for.
    get << QVariant::fromValue(session_);
    Send(get, [this](const QDBusMessage& reply) {
        const QList<QVariant> out = reply.arguments();
        if (out.size() != 1)
            return End(Failure(SecretStore::Status::Failed, QStringLiteral("a malformed secret")));
        SecretValue secret = qdbus_cast<SecretValue>(out[0]);
        QByteArray plain;
        if (!key_) {
            plain = secret.value;
        } else if (!key_->Crypt(false, secret.parameters, secret.value, &plain)) {
            return End(
                Failure(SecretStore::Status::Failed, QStringLiteral("the secret could not be decrypted")));
        }
        SecretStore::Result result{SecretStore::Status::Ok, QString::fromUtf8(plain), {}};
        plain.fill('\0');
        secret.value.fill('\0');
        End(result);
    });
}

// Deletes the first item and calls itself with the rest once that is done: {a, b, c} goes on with
// {b, c}, then {c}, and the empty list ends with Ok. Working in sequence keeps to one question at
// a time. An error or a dismissed question stops it there, with the earlier items already gone.
void SecretServiceCall::DeleteEach(Paths items) {
    if (items.isEmpty()) return End({SecretStore::Status::Ok, {}, {}});
    const QDBusObjectPath item = items.takeFirst();
    Send(Method(item.path(), kItemInterface, QStringLiteral("Delete")),
         [this, items](const QDBusMessage& reply) {
             const QList<QVariant> out = reply.arguments();
             // A reply without arguments counts as no question, so the deletion moves on to the
             // next item.
             const QDBusObjectPath prompt =
                 out.isEmpty() ? QDBusObjectPath() : qdbus_cast<QDBusObjectPath>(out[0]);
             AfterPrompt(prompt, [this, items](const QDBusVariant&) { DeleteEach(items); });
         });
}

void SecretServiceCall::FindCollection() {
    QDBusMessage alias = Method(kServicePath, kServiceInterface, QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    Send(alias, [this](const QDBusMessage& reply) {
        const QList<QVariant> out = reply.arguments();
        const QDBusObjectPath found = out.isEmpty() ? QDBusObjectPath() : qdbus_cast<QDBusObjectPath>(out[0]);
        // Shared by the found and the newly made collection. The paths returned by the unlock are
        // ignored, as the collection is already known; that next runs at all means something was
        // opened.
        auto unlockThenWrite = [this](const QDBusObjectPath& collection) {
            Unlock({collection}, [this, collection](const Paths&) { WriteInto(collection); });
        };
        if (!found.path().isEmpty() && found.path() != kNoPrompt) return unlockThenWrite(found);
        // No default keyring yet: the service makes one (and may ask the user for its password).
        QDBusMessage create = Method(kServicePath, kServiceInterface, QStringLiteral("CreateCollection"));
        QVariantMap properties;
        properties.insert(QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Login"));
        // The second argument assigns the alias, so that ReadAlias finds this collection next
        // time.
        create << properties << QStringLiteral("default");
        Send(create, [this, unlockThenWrite](const QDBusMessage& made) {
            const QList<QVariant> result = made.arguments();
            if (result.size() != 2)
                return End(Failure(SecretStore::Status::Failed, QStringLiteral("no keyring could be made")));
            const QDBusObjectPath collection = qdbus_cast<QDBusObjectPath>(result[0]);
            AfterPrompt(qdbus_cast<QDBusObjectPath>(result[1]), [this, collection,
                                                                 unlockThenWrite](const QDBusVariant& asked) {
                // The service either returns the new collection directly with "/" as the question,
                // or "/" as the collection with a question whose result is the path. Whichever of
                // the two holds a real path is used.
                const QDBusObjectPath path = collection.path() != kNoPrompt
                                                 ? collection
                                                 : qdbus_cast<QDBusObjectPath>(asked.variant());
                if (path.path().isEmpty() || path.path() == kNoPrompt)
                    return End(Failure(SecretStore::Status::Failed, QStringLiteral("no keyring was made")));
                unlockThenWrite(path);
            });
        });
    });
}

void SecretServiceCall::WriteInto(const QDBusObjectPath& collection) {
    SecretValue secret;
    secret.session = session_;
    secret.contentType = QStringLiteral("text/plain");
    QByteArray plain = secret_.toUtf8();
    if (!key_) {
        secret.value = plain;
    } else {
        // A new random IV for each write, one AES block long. It is stored in the parameters
        // because the receiver needs it to decrypt.
        secret.parameters = QByteArray(16, '\0');
        const bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(secret.parameters.data()), 16) == 1 &&
                        key_->Crypt(true, secret.parameters, plain, &secret.value);
        if (!ok) {
            plain.fill('\0');
            return End(
                Failure(SecretStore::Status::Failed, QStringLiteral("the secret could not be encrypted")));
        }
    }
    plain.fill('\0');
    QVariantMap properties;
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"),
                      QStringLiteral("%1: %2").arg(service_, account_));
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"), Attributes());
    QDBusMessage create = Method(collection.path(), kCollectionInterface, QStringLiteral("CreateItem"));
    // The final true asks the service to replace an item with the same attributes, so saving a
    // password again updates it and adds no second copy.
    create << properties << QVariant::fromValue(secret) << true;
    secret.value.fill('\0');
    Send(create, [this](const QDBusMessage& reply) {
        const QList<QVariant> out = reply.arguments();
        if (out.size() != 2)
            return End(Failure(SecretStore::Status::Failed, QStringLiteral("a malformed answer")));
        // The path of the created item is not needed, but success is reported only after a
        // possible question is answered, since until then the item may not have been stored.
        AfterPrompt(qdbus_cast<QDBusObjectPath>(out[1]), [this](const QDBusVariant&) {
            End({SecretStore::Status::Ok, {}, {}});
        });
    });
}
