/*
 * Puts a stored site's secrets behind asynchronous calls and makes independent copies of sites.
 * Setting a secret checks the text, has NPasswordTransformer encode it and stores the result under
 * the attribute's key once the write has succeeded. A copied site starts with the original's
 * secret references, which GiveOwnSecrets() then replaces from callbacks. A node can be gone by
 * the time a callback runs, so the callbacks that write to it hold a QPointer.
 */
#include "sites/store/NServerNode.h"

#include "common/util/NPasswordTransformer.h"
#include "platform/ObjectStore.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NPathNode.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

namespace {

// Queues the call on the application's event loop, so that SetSecret() answers after it has
// returned even where the result is known at once.
void Later(std::function<void()> call) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

} // namespace

const QStringList& NServerNode::ObservedKeys() {
    static const QStringList keys = {QStringLiteral("chmod"),   QStringLiteral("chmodVal"),
                                     QStringLiteral("passive"), QStringLiteral("protC"),
                                     QStringLiteral("http"),    QStringLiteral("password")};
    return keys;
}

QString NServerNode::name() const {
    const QString stored = StoredName();
    return stored.isEmpty() ? address() : stored;
}

void NServerNode::setName(const QString& name) {
    SetValue(QStringLiteral("name"), name);
}

void NServerNode::setAddress(const QString& address) {
    SetValue(QStringLiteral("address"), address);
}

bool NServerNode::setUser(const QString& user) {
    if (!IsCleanCredential(user)) return false;
    SetValue(QStringLiteral("user"), user);
    return true;
}

// Null for a site without a parent or under another kind of node, hence the check in
// AddressLine().
NGroupNode* NServerNode::Group() const {
    return qobject_cast<NGroupNode*>(Parent());
}

void NServerNode::ReadSecret(const QString& key, TextDone done) const {
    NPasswordTransformer::DecodedPassword(
        Value(key).toByteArray(), nullptr, [done](const NSecretVault::Result& result) {
            // A failed read hands over an empty text, so callers have to look at the result to
            // tell it from an empty password.
            if (done) done(result.Ok() ? QString::fromUtf8(result.secret) : QString(), result);
        });
}

void NServerNode::SetSecret(const QString& key, const QString& text, NSecretVault::Callback done) {
    if (!IsCleanCredential(text)) {
        Later([done] {
            if (done)
                done({NSecretVault::Status::Failed, {}, QStringLiteral("a line break or a zero character")});
        });
        return;
    }
    const QByteArray clear = text.toUtf8();
    if (NPasswordTransformer::Trimmed(clear).isEmpty()) {
        // No password holds no secret.
        SetValue(key, QByteArray(""));
        Later([done] {
            if (done) done({NSecretVault::Status::Ok, {}, {}});
        });
        return;
    }
    QPointer<NServerNode> self(const_cast<NServerNode*>(this));
    // The callback needs the value EncodedPassword() returns, which does not exist yet when the
    // lambda is made. The shared holder is filled on return and outlives this function; this
    // relies on the callback running after that.
    auto encoded = std::make_shared<QByteArray>();
    *encoded = NPasswordTransformer::EncodedPassword(
        clear, nullptr, [self, key, encoded, done](const NSecretVault::Result& result) {
            if (result.Ok()) {
                if (self && !self->IsDeleted())
                    self->SetValue(key, *encoded);
                else
                    // Nobody will refer to it.
                    NPasswordTransformer::ForgetPassword(*encoded, nullptr);
            }
            if (done) done(result);
        });
}

void NServerNode::Password(TextDone done) const {
    ReadSecret(QStringLiteral("password"), std::move(done));
}

void NServerNode::SetPass(const QString& text, NSecretVault::Callback done) {
    SetSecret(QStringLiteral("password"), text, std::move(done));
}

void NServerNode::ProxyVal(TextDone done) const {
    ReadSecret(QStringLiteral("proxyVal"), std::move(done));
}

void NServerNode::SetProxyVal(const QString& text, NSecretVault::Callback done) {
    SetSecret(QStringLiteral("proxyVal"), text, std::move(done));
}

::CServerInfo NServerNode::CServerInfo() const {
    ::CServerInfo record = NServerFields::CServerInfo();
    record.SetABObject(ABObjectOf(URI()));
    return record;
}

PlatformObject NServerNode::ABObjectOf(const QUrl& uri) {
    if (!uri.isValid()) return {};
    return std::make_shared<QUrl>(uri);
}

QUrl NServerNode::URIOfABObject(const PlatformObject& object) {
    // Only the site manager sets a record's object, always as a URI.
    return object ? *std::static_pointer_cast<QUrl>(object) : QUrl();
}

NServerNode* NServerNode::InsertCopyWithParent(NGroupNode* group) const {
    if (!group || !group->Store()) return nullptr;
    auto* copy = qobject_cast<NServerNode*>(group->Store()->Insert(QStringLiteral("Server")));
    if (!copy) return nullptr;
    copy->SetParent(group);
    copy->SetValues(Values());
    // A nameless site shows its address. The copy stores that text as its name, so a later change
    // of its address no longer changes the name.
    if (copy->StoredName().isEmpty()) copy->setName(address());
    for (NPathNode* path : Paths())
        path->InsertCopyWithParent(copy);
    copy->GiveOwnSecrets();
    return copy;
}

// Reads each referenced secret and writes it again under a new reference, so that the copy no
// longer depends on the original's secret. Until both steps succeed the copy keeps the shared
// reference. Values in the old form are skipped, since their bytes were already copied with the
// attributes.
void NServerNode::GiveOwnSecrets() {
    QPointer<NServerNode> self(this);
    for (const QString& key : {QStringLiteral("password"), QStringLiteral("proxyVal")}) {
        const QByteArray shared = Value(key).toByteArray();
        if (!NPasswordTransformer::IsReference(shared)) continue;
        NPasswordTransformer::DecodedPassword(
            shared, nullptr, [self, key, shared](const NSecretVault::Result& read) {
                // The value may have changed during the read, for instance through SetPass(); then
                // the newer value stands and no second secret is made.
                if (!read.Ok() || !self || self->IsDeleted() || self->Value(key).toByteArray() != shared)
                    return;
                auto own = std::make_shared<QByteArray>();
                *own = NPasswordTransformer::EncodedPassword(
                    read.secret, nullptr, [self, key, shared, own](const NSecretVault::Result& written) {
                        if (!written.Ok()) return;
                        // Only while the copy still points at the shared secret.
                        if (self && !self->IsDeleted() && self->Value(key).toByteArray() == shared)
                            self->SetValue(key, *own);
                        else
                            NPasswordTransformer::ForgetPassword(*own, nullptr);
                    });
            });
    }
}

QList<NPathNode*> NServerNode::Paths() const {
    QList<NPathNode*> paths;
    for (StoredObject* child : Children())
        if (auto* path = qobject_cast<NPathNode*>(child)) paths << path;
    return paths;
}

QString NServerNode::AddressLine() const {
    QString line = address();
    // In the recent and quick connection groups the date, in local time, takes the address's
    // place. The folder follows in either case, as in "ftp.example.com -> /pub".
    if (NGroupNode* group = Group(); group && (group->sortIndex() == NGroupNode::kRecent ||
                                               group->sortIndex() == NGroupNode::kQuickConnect))
        line = QLocale().toString(date().toLocalTime(), QLocale::ShortFormat);
    if (!rfolder().isEmpty()) line += QStringLiteral(" -> %1").arg(rfolder());
    return line;
}
