// The site manager: the one object that keeps the user's sites. The application makes it at
// start (Open opens its two stores), saves it (Save) and lets it go (Shutdown) at quit.
//
// Stores (ObjectStore, model AddressBookModel, objects NGroupNode / NServerNode / NPathNode):
// - ManagedObjectContext(): the user's store "CloudBookmarks": groups of sort index 40 and up
//   (60 and up are batch groups) with their sites and saved folders;
// - SpecManagedObjectContext(): "SpecGroups": the special groups 20 (Bonjour, live), 30 (recent
//   connections), 33 (quick connections), 34 (local favourites, live), 35 (a separator) and the
//   sites of 30 and 33.
// Either may be null for the rest of a run when its file could not be opened and the user went on
// without it. Every change is saved at once by whoever made it: QuickSave(). Objects are main
// thread only; keep them across turns of the event loop through a QPointer or their URI.
//
// Sites and secrets: NServerNode::SetPass / SetProxyVal keep passwords in the secret store, the
// site keeps a reference; a site's connection record (CServerInfoOfOryginal) carries the
// reference, which the protocol client reads on its worker. A secret is removed from the secret
// store after a save once no site of either store refers to it any more. Old scrambled values
// (an imported store) are moved into the secret store when the stores open.
//
// Opening sites: a connection record's site-manager object (CServerInfo::GetABObject) is the
// site's URI (NServerNode::ABObjectOf / URIOfABObject); GetEntryForObjectURL finds the site again.
// A recent entry keeps the URI of the site it was copied from (NServerNode::original), and
// GetOryginalOf follows it first.
//
// Changes of a site's "passive" and "password" (and "chmod", "chmodVal", "protC") retire the
// pooled connections of that server (ABUpdate through the hook the application sets).
#pragma once

#include "engine/records/CServerInfo.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <functional>
#include <memory>

class NBrowserView;
class QAction;
class QMenu;
class NGroupNode;
class NPathNode;
class NServerNode;
class NTreeNode;
class ObjectStore;
class StoredObject;

class NNewAddrBook : public QObject {
    Q_OBJECT
public:
    // Open states.
    static constexpr int kClosed = 0, kInTab = 1, kInWindow = 2;
    // Quick connections kept (the oldest go).
    static constexpr int kMaxQuickSites = 20;

    NNewAddrBook();
    ~NNewAddrBook() override;

    static NNewAddrBook* Shared();

    int pNABOpenState() const { return iOpenState; }
    void setPNABOpenState(int state) { iOpenState = state; }
    // The tab view whose place the manager took, or null.
    NBrowserView* iBrwsView() const { return nullptr; }
    void Close(bool) { iOpenState = kClosed; }

    // --- Stores -------------------------------------------------------------------------------
    // "<data folder>/<name>".
    static QString StorePath(const QString& fileName);
    // Opens both stores (the special groups made where missing, the first user's group too, the
    // quick connections of older versions taken over). A store that cannot be opened asks the
    // user (Quit, or Remove: the file and its journals are moved aside and a new store is made);
    // one of a newer version asks Quit or Continue (without that store). Answers false when the
    // user chose to quit.
    bool Open();
    ObjectStore* PersistentStoreContainer() const { return iUserStore.get(); }
    ObjectStore* SpecGroupContainer() const { return iSpecStore.get(); }
    ObjectStore* ManagedObjectContext() const { return iUserStore.get(); }
    ObjectStore* SpecManagedObjectContext() const { return iSpecStore.get(); }
    // What "Quit" in a store alert does (the application sets its quit).
    void SetQuitHandler(std::function<void()> handler) { iQuitHandler = std::move(handler); }

    // Saves the store; an empty text, else why it failed (the changes stay pending).
    QString QuickSave(ObjectStore* store);
    // The special groups' store, then the user's; the user's store's result.
    QString QuickSave();
    // At quit: saves both stores; a failure is shown ("Bookmarks have not been saved").
    void Save();
    // Runs before Save writes (the window keeps its selection, closes).
    void SetBeforeSave(std::function<void()> hook) { iBeforeSave = std::move(hook); }
    void ReleaseDB();
    void Shutdown();
    // The special groups that are missing are made (in SpecGroups); with a new SpecGroups or a
    // new user's store, the first user's group ("MyServers") follows unless the user's store has one.
    void PrepareDB();
    void PrepareDB2();

    // --- Look-ups (null when nothing matches) ---------------------------------------------------
    // The first object of the entity with that sort index.
    NGroupNode* GetEntryFromTable(const QString& entity, int sortIndex, ObjectStore* store) const;
    NGroupNode* GetEntryFromTable(const QString& entity, int sortIndex) const;
    // The object the URI names in that store; without a store: the user's, then SpecGroups.
    NTreeNode* GetEntryForObjectURL(const QUrl& url, ObjectStore* store) const;
    NTreeNode* GetEntryForObjectURL(const QUrl& url) const;
    // The site of `group` with the same name, address and user.
    NServerNode* GetServer(const NServerNode* site, const NGroupNode* group) const;
    QList<NServerNode*> GetServersFromGroup(const NGroupNode* group) const;
    // The saved folders, by date, then name.
    QList<NPathNode*> GetPathsOf(const NServerNode* site) const;
    // Fills `record` from the first user's site of that name.
    bool LoadServer(CServerInfo* record, const QString& name) const;
    // The site an entry mirrors: for a recent entry its original (by URI, else as the stored
    // name, address and user find it), for any other site the site itself; null without parent.
    NServerNode* GetOryginalOf(NServerNode* site) const;
    // The connection record of the entry's original, or of the entry; defaults without an entry.
    CServerInfo CServerInfoOfOryginal(NTreeNode* entry) const;
    // The sites of the user's groups, group by group in the groups' order.
    QStringList AllServerNames() const;
    QList<QUrl> AllServerIds() const;

    // --- Orders -----------------------------------------------------------------------------------
    // The user's groups (40 and up): by sort index, then name (ascending while iGroupSort).
    QList<NGroupNode*> Groups() const;
    // The special groups, by sort index.
    QList<NGroupNode*> SpecialGroups() const;
    // A group's sites in the group's order: recent and quick connections newest first; others
    // by name, then date (ascending while iServerSort).
    QList<NServerNode*> SortedServers(const NGroupNode* group) const;
    bool iGroupSort = true;
    bool iServerSort = true;

    // --- Making ---------------------------------------------------------------------------------
    NGroupNode* NewGroupWithName(const QString& name);
    NGroupNode* NewBatchWithName(const QString& name);
    bool AddPath(const QString& path, const QString& name, const QString& type, NServerNode* site);
    // A connection of a site started: its recent entry (group 30) is made, or refreshed when the
    // entry exists or the site is one; nothing for a record without a site.
    void StoreRecentConnection(const CServerInfo& record);
    void StoreRecentConnection(const QUrl& site);

    // --- Quick connections (group 33) -----------------------------------------------------------
    struct QuickSite {
        CServerInfo record; // the password as a reference; the site as its object
        QDateTime date;
    };
    // Oldest first.
    QList<QuickSite> QuickConnections() const;
    // Keeps the record as the newest quick connection (an entry of the same protocol, address and
    // user takes its settings), at most kMaxQuickSites; a typed password goes to the secret store.
    // Answers the site's URI.
    QUrl StoreQuickConnection(const CServerInfo& record);
    // The user trusts a server certificate for the record's site: the site keeps its fingerprint.
    void RememberTrustedCertificate(const CServerInfo& record);

    // --- Open connections -------------------------------------------------------------------------
    // A site's key changed: its pooled connections are retired ("chmod", "chmodVal", "passive",
    // "protC", "password" in the transfer pool; "passive" and "password" in every window's).
    void ABUpdate(NServerNode* site, const QString& key, const QVariant& value);
    using UpdateHook = std::function<void(const CServerInfo& site, const QVariant& value, const QString& key,
                                          bool windowsToo)>;
    void SetUpdateHook(UpdateHook hook) { iUpdateHook = std::move(hook); }

    // --- Menus ------------------------------------------------------------------------------------
    // Adds the user's sites to a menu, as the sites menus show them: with one group (or one group
    // that is no batch group) its sites, else one submenu per group with its sites (made when it
    // opens); the batch groups after them (disabled until batch jobs exist). A site's item carries
    // the site's URI (QAction::data) and calls `chosen` with it.
    void AddSitesToMenu(QMenu* menu,
                        const std::function<void(QAction* item, const QUrl& site)>& chosen) const;

    // --- Icons ------------------------------------------------------------------------------------
    static QIcon IconForProtocol(int protocol);
    static QIcon SmallIconForProtocol(int protocol) { return IconForProtocol(protocol); }

private:
    enum class StoreAnswer { Opened, Continue, Quit };
    StoreAnswer OpenStore(std::unique_ptr<ObjectStore>& store, const QString& fileName);
    void Observe(ObjectStore* store);
    void NoteReferences(const QVariantMap& values);
    void SweepSecrets();
    void MoveScrambledSecrets(ObjectStore* store);
    void TakeOverQuickConnections();
    NServerNode* QuickSiteFor(const CServerInfo& record) const;
    QList<ObjectStore*> Stores() const;

    int iOpenState = kClosed;
    std::unique_ptr<ObjectStore> iUserStore;
    std::unique_ptr<ObjectStore> iSpecStore;
    std::function<void()> iQuitHandler;
    std::function<void()> iBeforeSave;
    UpdateHook iUpdateHook;
    // Secret accounts seen in this run, removed once nothing refers to them.
    QSet<QString> iSecretCandidates;
};
