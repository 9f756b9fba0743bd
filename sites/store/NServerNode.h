// One stored site (entity Server): its attributes (NServerFields), its saved folders (Path
// children) and its group (parent).
//
// The site's object URI (StoredObject::URI) is what other records keep of it: the connection
// record's site-manager object (ABObjectOf), a tab's "NABServer", a recent entry's `original`.
//
// Passwords never pass through the store in the clear: SetPass and SetProxyVal hand the text to
// the secret store and keep a reference once it is there; Password and ProxyVal read the text
// back later. A copy (InsertCopyWithParent) starts with the original's references and gets
// secrets of its own as soon as the secret store has copied them.
#pragma once

#include "common/util/NSecretVault.h"
#include "engine/core/PlatformObject.h"
#include "sites/store/NServerFields.h"
#include "sites/store/NTreeNode.h"

#include <functional>

class NGroupNode;
class NPathNode;

class NServerNode : public NTreeNode, public NServerFields {
    Q_OBJECT
public:
    // The keys whose change reaches open connections (NNewAddrBook::ABUpdate).
    static const QStringList& ObservedKeys();

    // The stored name when not empty, else the address.
    QString name() const override;
    void setName(const QString& name) override;
    void setAddress(const QString& address);
    // False (nothing changes) for a name with a line break or a zero character.
    bool setUser(const QString& user);

    QVariant Field(const QString& key) const override { return Value(key); }
    void SetField(const QString& key, const QVariant& value) override { SetValue(key, value); }
    QString SiteName() const override { return name(); }

    NGroupNode* Group() const;
    // The site a recent entry was copied from (its URI), empty for other sites.
    QUrl original() const { return QUrl(Value(QStringLiteral("original")).toString()); }
    void setOriginal(const QUrl& uri) { SetValue(QStringLiteral("original"), uri.toString()); }

    using TextDone = std::function<void(const QString& text, const NSecretVault::Result& result)>;
    // The password as text, told later on the main thread; nothing but an empty text when the
    // secret store cannot give it (see the result).
    void Password(TextDone done) const;
    // Keeps `text` as the password. The secret goes to the secret store first; the site takes
    // its reference once it is there, so a failed write leaves the old password in place. The
    // empty text takes effect at once. `done` (main thread, never inside the call) tells how it
    // ended; a text with a line break or a zero character is refused with Failed.
    void SetPass(const QString& text, NSecretVault::Callback done = {});
    // The firewall text "host@user:password", likewise.
    void ProxyVal(TextDone done) const;
    void SetProxyVal(const QString& text, NSecretVault::Callback done = {});

    // The connection record, with this site as its site-manager object.
    ::CServerInfo CServerInfo() const;
    // A copy in `group` (in the group's store) with every attribute and saved folder; its name is
    // the address when this site has none. The copy gets secrets of its own later.
    NServerNode* InsertCopyWithParent(NGroupNode* group) const;
    // Where this site shares a secret reference with another record: copies the secret under a
    // new reference of its own once the secret store has it. Nothing happens when the store
    // cannot read or write it (the shared reference stays, which is still a working password).
    void GiveOwnSecrets();

    // The saved folders, oldest first.
    QList<NPathNode*> Paths() const;

    // The second line of the title: the address, or for a recent or quick connection the date;
    // then " -> " and the remote folder when there is one.
    QString AddressLine() const override;

    bool canRemove() const { return true; }

    // A connection record's site-manager object for a site URI, and back.
    static PlatformObject ABObjectOf(const QUrl& uri);
    static QUrl URIOfABObject(const PlatformObject& object);

private:
    void SetSecret(const QString& key, const QString& text, NSecretVault::Callback done);
    void ReadSecret(const QString& key, TextDone done) const;
};
