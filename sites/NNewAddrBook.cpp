/*
 * Keeps the sites in two object stores, one for the user's groups and one for built-in groups such
 * as the recent and quick connections, and looks them up, sorts, makes and saves them. Open comes
 * first: it opens both stores, moves old scrambled passwords to the secret store, makes missing
 * groups and takes over the old quick-connection list. A store stays null when the user chose to
 * go on without it. Observe connects each store's signals: changes go to open connections, and
 * password references are collected so that a save can forget the secrets no site uses any more.
 */
#include "sites/NNewAddrBook.h"

#include "common/alerts/NCustomAlert.h"
#include "common/base/NAppHelp.h"
#include "common/base/NServiceLog.h"
#include "common/util/NAppHelpUi.h"
#include "common/util/NPasswordTransformer.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/text/ServerUrl.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "platform/ObjectStore.h"
#include "platform/UserDefaults.h"
#include "sites/dialogs/NFavorButton.h"
#include "sites/store/AddressBookModel.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NPathNode.h"
#include "sites/store/NServerNode.h"

#include <QCollator>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

namespace {

NNewAddrBook* gShared = nullptr;

const QString kServer = QStringLiteral("Server");
const QString kGroup = QStringLiteral("Group");
const QString kPath = QStringLiteral("Path");
const QString kUserStoreName = QStringLiteral("CloudBookmarks");
const QString kSpecStoreName = QStringLiteral("SpecGroups");

QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

// The length is passed along, so the conversion does not depend on a closing zero.
QString Utf8(const XString& text) {
    return QString::fromUtf8(text.View().data(), qsizetype(text.Length()));
}

// A name compared as people sort names.
bool NameLess(const QString& a, const QString& b) {
    // The collator is set up on the first call and kept, since a sort calls this many times. Names
    // that differ only in case are equal here: neither is less than the other, and the callers'
    // next criterion or the stable sort decides.
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b) < 0;
}

} // namespace

NNewAddrBook::NNewAddrBook() {
    gShared = this;
    NServiceLog::Created(QStringLiteral("NNewAddrBook"));
    // The favourites buttons' "arrange" shows a remote site's saved folders here; the local
    // favourites group has no rows of its own yet.
    NFavorButton::SetArrangeHandler([](NFileBrowser* pane) {
        // The book is looked up when the handler runs instead of being captured, so the handler
        // finds null and stops if there is no book at that moment.
        NNewAddrBook* book = Shared();
        const CServerInfo* record = pane ? pane->ConnectInfo() : nullptr;
        if (!book || !record || pane->Type() != 1) return;
        book->ShowRemoteFavoritesFor(NServerNode::URIOfABObject(record->GetABObject()), pane);
    });
}

NNewAddrBook::~NNewAddrBook() {
    // The handler is taken back before the stores go, so the favourites buttons cannot reach a
    // book that is being destroyed.
    NFavorButton::SetArrangeHandler({});
    ReleaseDB();
    // Another book may have registered itself since; its pointer must not be cleared by this one.
    if (gShared == this) gShared = nullptr;
}

NNewAddrBook* NNewAddrBook::Shared() {
    return gShared;
}

// Protocols 4 and 10 share an icon. A number without a case gets the network-server icon, so a new
// protocol still shows something.
QIcon NNewAddrBook::IconForProtocol(int protocol) {
    switch (protocol) {
    case 1:
        return NAppHelpUi::ThemeIcon(QStringLiteral("utilities-terminal"), QStyle::SP_ComputerIcon);
    case 4:
    case 10:
        return NAppHelpUi::ThemeIcon(QStringLiteral("network-workgroup"), QStyle::SP_DriveNetIcon);
    case 11:
        return NAppHelpUi::ThemeIcon(QStringLiteral("folder-remote"), QStyle::SP_DriveNetIcon);
    default:
        return NAppHelpUi::ThemeIcon(QStringLiteral("network-server"), QStyle::SP_DriveNetIcon);
    }
}

// ===== Opening the stores ==================================================================================

QString NNewAddrBook::StorePath(const QString& fileName) {
    return NAppHelp::ApplicationSupportFolder() + QLatin1Char('/') + fileName;
}

// Tries at most twice. A first failure offers to set the damaged file aside, after which the loop
// opens the same path again; a second failure can only end in Quit. On Opened the store is set and
// observed, on the other answers it is null.
NNewAddrBook::StoreAnswer NNewAddrBook::OpenStore(std::unique_ptr<ObjectStore>& store,
                                                  const QString& fileName) {
    // The folder may not exist yet on a first start, and the store's file is opened inside it.
    QDir().mkpath(NAppHelp::ApplicationSupportFolder());
    const QString path = StorePath(fileName);
    for (int attempt = 0;; ++attempt) {
        store = std::make_unique<ObjectStore>(AddressBookModel::Model());
        const ObjectStore::OpenResult result = store->Open(path);
        if (result.Ok()) {
            Observe(store.get());
            return StoreAnswer::Opened;
        }
        // The failed store is dropped before any alert is shown, so that nothing running during
        // the modal alert, and no caller after Continue, finds a store that never opened.
        store.reset();
        qWarning("Failed to load store: %s", qPrintable(result.error));

        NCustomAlert alert;
        alert.setMessageText(Text(MLOC("ABNotAccessible")));
        alert.setAlertStyle(NCustomAlert::kCritical);
        alert.addButtonWithTitle(Text(MLOC("BtnQuit")));
        if (result.status == ObjectStore::OpenStatus::Newer) {
            // A newer program's store is not ours to move: go on without it, or quit.
            alert.setInformativeText(Text(MLOC("ABNewerStore")).arg(result.error));
            alert.addButtonWithTitle(Text(MLOC("BtnContinue")));
            alert.window()->setObjectName(QStringLiteral("ABStoreAlert"));
            // The buttons are numbered in the order they were added: Quit is kFirstButton and
            // Continue is one more. Closing the alert in another way therefore counts as Quit. A
            // store from a newer program is never offered for removal.
            return alert.runModal() == NCustomAlert::kFirstButton + 1 ? StoreAnswer::Continue
                                                                      : StoreAnswer::Quit;
        }
        if (attempt > 0) {
            // The new store failed too: nothing the user can choose here helps.
            alert.setInformativeText(result.error);
            alert.window()->setObjectName(QStringLiteral("ABStoreAlert"));
            alert.runModal();
            return StoreAnswer::Quit;
        }
        alert.setInformativeText(
            Text(MLOC("ABRemoveStore"))
                .arg(result.error, QDir::toNativeSeparators(NAppHelp::ApplicationSupportFolder())));
        alert.addButtonWithTitle(Text(MLOC("BtnRemove")));
        alert.window()->setObjectName(QStringLiteral("ABStoreAlert"));
        // The file is moved only when the second button, Remove, was chosen; any other answer
        // leaves it where it is and quits.
        if (alert.runModal() != NCustomAlert::kFirstButton + 1) return StoreAnswer::Quit;
        QString error;
        // An empty path means the file could not be moved. Trying again would meet the same file,
        // so the error is shown and the answer is Quit.
        const QString aside = ObjectStore::SetAside(path, &error);
        if (aside.isEmpty()) {
            NCustomAlert failed;
            failed.setMessageText(Text(MLOC("ABNotAccessible")));
            failed.setInformativeText(error);
            failed.addButtonWithTitle(Text(MLOC("BtnQuit")));
            failed.window()->setObjectName(QStringLiteral("ABStoreAlert"));
            failed.runModal();
            return StoreAnswer::Quit;
        }
        // Where the old one went stays in the log too.
        qWarning("The site store %s was moved to %s", qPrintable(path), qPrintable(aside));
    }
}

// Returns at once when a store is already open. True does not promise both stores: one that the
// user chose to continue without is null. False means that the user quits, and both stores are
// released then.
bool NNewAddrBook::Open() {
    if (iUserStore || iSpecStore) return true;
    for (const QString& name : {kUserStoreName, kSpecStoreName}) {
        std::unique_ptr<ObjectStore>& store = name == kUserStoreName ? iUserStore : iSpecStore;
        if (OpenStore(store, name) == StoreAnswer::Quit) {
            ReleaseDB();
            // The handler runs from the event loop, after this method has returned false to its
            // caller. With this book as the context, it is not called if the book is destroyed
            // before that.
            if (iQuitHandler) QTimer::singleShot(0, this, iQuitHandler);
            return false;
        }
    }
    // "abCloud": this system mirrors nothing.
    UserDefaults::Standard().SetValue(QStringLiteral("abCloud"), false);
    // This comes after both stores are open and observed, so the changes it makes are noted like
    // any others.
    for (ObjectStore* store : Stores())
        MoveScrambledSecrets(store);
    // The order matters: PrepareDB makes the quick-connection group that TakeOverQuickConnections
    // puts its sites into. Without that group the old list would stay in the settings.
    PrepareDB();
    TakeOverQuickConnections();
    return true;
}

QList<ObjectStore*> NNewAddrBook::Stores() const {
    QList<ObjectStore*> stores;
    if (iUserStore) stores << iUserStore.get();
    if (iSpecStore) stores << iSpecStore.get();
    return stores;
}

// Must run once for each opened store. The connections have this book as their context, so Qt ends
// them when either side is destroyed.
void NNewAddrBook::Observe(ObjectStore* store) {
    connect(store, &ObjectStore::ValueChanged, this,
            [this](StoredObject* object, const QString& key, const QVariant& old) {
                auto* site = qobject_cast<NServerNode*>(object);
                if (!site) return;
                if (key == QLatin1String("password") || key == QLatin1String("proxyVal")) {
                    // Both the old and the new value are noted, as either may end up unused: the
                    // old one after a save, the new one when it is replaced again. The map keys
                    // only have to differ, since NoteReferences looks at the values alone.
                    NoteReferences({{key, old}, {key + QStringLiteral("+"), site->Value(key)}});
                }
                if (NServerNode::ObservedKeys().contains(key)) ABUpdate(site, key, site->Value(key));
            });
    connect(store, &ObjectStore::ObjectsDidChange, this,
            [this](const QList<StoredObject*>&, const QList<StoredObject*>&,
                   const QList<StoredObject*>& deleted) {
                for (StoredObject* object : deleted) {
                    // The current values and the last committed ones can name different secrets.
                    // If a site's password went from account x to y and the site was then deleted
                    // without a save in between, y is found here and x by the next call.
                    NoteReferences(object->Values());
                    NoteReferences(
                        {{QStringLiteral("c"), object->CommittedValue(QStringLiteral("password"))},
                         {QStringLiteral("d"), object->CommittedValue(QStringLiteral("proxyVal"))}});
                }
            });
    // Secrets are forgotten only after a save. Until then the file on disk may still refer to the
    // old secret, and dropping it early would lose the password if the change were never saved.
    connect(store, &ObjectStore::DidSave, this, [this] { SweepSecrets(); });
}

void NNewAddrBook::ReleaseDB() {
    iUserStore.reset();
    iSpecStore.reset();
}

// The signals are cut first, so that nothing a store emits while it is destroyed comes back to
// this book. Neither this method nor ReleaseDB calls Save, so changes to be kept have to be saved
// before.
void NNewAddrBook::Shutdown() {
    for (ObjectStore* store : Stores())
        disconnect(store, nullptr, this, nullptr);
    ReleaseDB();
}

// ===== Saving ==============================================================================================

QString NNewAddrBook::QuickSave(ObjectStore* store) {
    // An empty answer means success, and also that there was no store to save; callers can pass a
    // store pointer without checking it.
    if (!store) return QString();
    QString error;
    if (store->Save(&error)) return QString();
    qWarning("The site store could not be saved: %s", qPrintable(error));
    // Callers test the answer with isEmpty, so a failure that brings no text of its own gets one
    // here; otherwise it would pass for success.
    return error.isEmpty() ? QStringLiteral("the store could not be saved") : error;
}

// Saves both stores but answers for the user's store alone. A failure of the special-groups store
// appears only in the log.
QString NNewAddrBook::QuickSave() {
    QuickSave(iSpecStore.get());
    return QuickSave(iUserStore.get());
}

void NNewAddrBook::Save() {
    // The hook runs before HasChanges is asked, so whatever it writes into the stores is part of
    // this save.
    if (iBeforeSave) iBeforeSave();
    QStringList failures;
    for (ObjectStore* store : Stores()) {
        if (!store->HasChanges()) continue;
        // A failure does not end the loop: the other store still gets its turn, and all failures
        // are shown together in one alert.
        const QString error = QuickSave(store);
        if (!error.isEmpty()) failures << QStringLiteral("%1: %2").arg(store->Path(), error);
    }
    if (failures.isEmpty()) return;
    NCustomAlert alert;
    alert.setMessageText(Text(MLOC("ABNotSaved")));
    alert.setInformativeText(Text(MLOC("ABNotSavedQuit")) + QStringLiteral("\n") +
                             failures.join(QLatin1Char('\n')));
    alert.addButtonWithTitle(Text(MLOC("BtnOK")));
    alert.window()->setObjectName(QStringLiteral("ABStoreAlert"));
    alert.runModal();
}

// ===== Secrets =============================================================================================

void NNewAddrBook::NoteReferences(const QVariantMap& values) {
    // Takes any set of values, such as all those of a deleted site: what is not a secret reference
    // is skipped, and an account noted twice stays one entry in the set.
    for (const QVariant& value : values) {
        const QByteArray stored = value.toByteArray();
        if (NPasswordTransformer::IsReference(stored))
            iSecretCandidates.insert(NPasswordTransformer::AccountOf(stored));
    }
}

// Forgets the candidates that no site in an open store refers to any more. For example, a password
// moved from account x to y leaves both as candidates: y is in use and stays, x is forgotten
// unless another site still names it, be it in its current or its committed value.
void NNewAddrBook::SweepSecrets() {
    if (iSecretCandidates.isEmpty()) return;
    // What any site refers to, saved or pending, stays.
    QSet<QString> used;
    for (ObjectStore* store : Stores())
        for (StoredObject* site : store->Fetch(kServer))
            for (const QString& key : {QStringLiteral("password"), QStringLiteral("proxyVal")})
                for (const QVariant& value : {site->Value(key), site->CommittedValue(key)})
                    if (NPasswordTransformer::IsReference(value.toByteArray()))
                        used.insert(NPasswordTransformer::AccountOf(value.toByteArray()));
    // The set is emptied before the loop because accounts still in use are put back into it. They
    // stay candidates, so a later save looks at them again without a new change signal.
    const QSet<QString> candidates = std::exchange(iSecretCandidates, {});
    for (const QString& account : candidates) {
        if (used.contains(account)) {
            iSecretCandidates.insert(account);
            continue;
        }
        // Rebuilds the stored form of a reference from the bare account name: marker byte,
        // account, closing zero byte.
        const QByteArray reference = char(NPasswordTransformer::kReferenceMarker) + account.toLatin1() + '\0';
        NPasswordTransformer::ForgetPassword(reference, nullptr);
    }
}

// Goes through the sites on each Open, but only values still in the old form are touched. A value
// whose move failed keeps its old form and is tried again at the next Open.
void NNewAddrBook::MoveScrambledSecrets(ObjectStore* store) {
    QPointer<ObjectStore> target(store);
    for (StoredObject* object : store->Fetch(kServer)) {
        auto* site = qobject_cast<NServerNode*>(object);
        if (!site) continue;
        for (const QString& key : {QStringLiteral("password"), QStringLiteral("proxyVal")}) {
            const QByteArray stored = site->Value(key).toByteArray();
            // An empty value has nothing to move, and a reference was moved already; decoding a
            // reference as an old password would replace it with nonsense.
            if (stored.isEmpty() || NPasswordTransformer::IsReference(stored)) continue;
            const QByteArray clear =
                NPasswordTransformer::DecodedLegacyPassword(stored).value_or(QByteArray());
            QPointer<NServerNode> entry(site);
            auto done = [this, target](const NSecretVault::Result& result) {
                if (!result.Ok()) {
                    qWarning("A stored password could not be moved to the secret store: %s",
                             qPrintable(result.error));
                    return;
                }
                // Runs when the secret store has answered, which may be after Open has gone on;
                // each moved value is saved on its own, so one failure does not hold up the
                // others.
                QuickSave(target);
            };
            // The scrambled value stays until the secret store holds the password.
            if (key == QLatin1String("password"))
                site->SetPass(QString::fromUtf8(clear), done);
            else
                site->SetProxyVal(QString::fromUtf8(clear), done);
        }
    }
}

// ===== Special groups ======================================================================================

void NNewAddrBook::PrepareDB() {
    // Without the special-groups store, only a user's store made just now gets its first group; an
    // existing one is left as the user arranged it.
    if (!iSpecStore) {
        if (iUserStore && iUserStore->Created()) PrepareDB2();
        return;
    }
    struct Special {
        int index;
        QString name;
        bool special;
    };
    const Special specials[] = {{NGroupNode::kBonjour, QStringLiteral("Bonjour"), true},
                                {NGroupNode::kRecent, Text(MLOC("RecentConn")), false},
                                {NGroupNode::kQuickConnect, Text(MLOC("MBtnQCon")), false},
                                {NGroupNode::kLocalFavourites, Text(MLOC("LocalFavors")), true},
                                {NGroupNode::kSeparator, QStringLiteral("-ynmr-sep-"), true}};
    bool made = false;
    for (const Special& s : specials) {
        // Groups are matched by their index and not by name, so a change of the interface language
        // does not add a second "recent" group. An existing group is left untouched, and only the
        // missing ones are made.
        if (GetEntryFromTable(kGroup, s.index, iSpecStore.get())) continue;
        auto* group = qobject_cast<NGroupNode*>(iSpecStore->Insert(kGroup));
        if (!group) continue;
        group->setName(s.name);
        group->setSortIndex(s.index);
        group->setIsSpecialGroup(s.special);
        group->setIsEditable(false);
        made = true;
    }
    if (made) QuickSave(iSpecStore.get());
    // The first user's group comes with a new store: a new special-groups store (the user's
    // store may already have its groups) or a new user's store (one made after the old one was
    // set aside).
    if (made || (iUserStore && iUserStore->Created())) PrepareDB2();
}

// Adds the first group only if no group has the index kUserGroup. When the special-groups store
// was made anew beside an old user's store, PrepareDB calls this too, and the user's existing
// groups prevent another one.
void NNewAddrBook::PrepareDB2() {
    if (!iUserStore || GetEntryFromTable(kGroup, NGroupNode::kUserGroup, iUserStore.get())) return;
    NewGroupWithName(Text(MLOC("MyServers")));
}

// Moves the quick connections of the old settings list into the store. The presence of the
// settings key marks the work as still to do: without a special-groups store or its
// quick-connection group nothing is read and the key stays.
void NNewAddrBook::TakeOverQuickConnections() {
    UserDefaults& defaults = UserDefaults::Standard();
    const QString key = QStringLiteral("QuickConnectSites");
    if (!defaults.HasStoredValue(key) || !iSpecStore) return;
    NGroupNode* group = GetEntryFromTable(kGroup, NGroupNode::kQuickConnect, iSpecStore.get());
    if (!group) return;
    QPointer<NNewAddrBook> self(this);
    for (const QVariant& item : defaults.Array(key)) {
        const QVariantMap map = item.toMap();
        // Older versions kept a password typed into the address in it, in the clear: it goes to
        // the secret store, the address keeps the user alone.
        XString password;
        const QString typed = map.value(QStringLiteral("address")).toString();
        const QString address = Utf8(AddressWithoutPassword(XString(typed.toUtf8().constData()), &password));
        // An entry that has no address cannot be connected to and is left out.
        if (address.isEmpty()) continue;
        auto* site = qobject_cast<NServerNode*>(iSpecStore->Insert(kServer));
        site->SetParent(group);
        // A connection without a name of its own was named by its address.
        const QString name = map.value(QStringLiteral("name")).toString();
        // If the name was just the typed address, such as "user:pw@host", it would still contain
        // the password. It is replaced by the stripped address; a name the user chose is kept.
        site->setName(name == typed ? address : name);
        site->setAddress(address);
        if (!password.IsEmpty())
            site->SetPass(Utf8(password), [self](const NSecretVault::Result& result) {
                // The answer may arrive after the book is gone, hence the guarded pointer. The
                // store is fetched at that moment too: after ReleaseDB it is null, and QuickSave
                // then does nothing.
                if (!self) return;
                if (!result.Ok())
                    qWarning("A quick connection's password was not kept: %s", qPrintable(result.error));
                self->QuickSave(self->iSpecStore.get());
            });
        site->setProtocol(map.value(QStringLiteral("protocol")).toInt());
        site->setUser(map.value(QStringLiteral("user")).toString());
        site->setRfolder(map.value(QStringLiteral("rfolder")).toString());
        // Entries that lack these keys get passive mode on and system type 1, instead of the false
        // and 0 that a missing value would convert to.
        site->setPassive(map.value(QStringLiteral("passive"), true).toBool());
        site->setOsType(map.value(QStringLiteral("osType"), 1).toInt());
        site->setTrustedCert(map.value(QStringLiteral("trustedCert")).toString());
        const QDateTime date = map.value(QStringLiteral("date")).toDateTime();
        if (date.isValid()) site->setDate(date);
    }
    // The old list is removed only once the store is saved. After a failed save it stays in the
    // settings, and the next start reads it again.
    if (QuickSave(iSpecStore.get()).isEmpty()) defaults.Remove(key);
}

// ===== Look-ups ============================================================================================

NGroupNode* NNewAddrBook::GetEntryFromTable(const QString& entity, int sortIndex, ObjectStore* store) const {
    if (!store) return nullptr;
    // Answers the first object with this index, so it identifies the built-in groups. For user
    // groups, which share kUserGroup, it only tells whether there is one. An entity other than a
    // group gives null through the cast.
    return qobject_cast<NGroupNode*>(store->FetchFirst(entity, [sortIndex](const StoredObject* o) {
        return o->Value(QStringLiteral("sortIndex")).toInt() == sortIndex;
    }));
}

NGroupNode* NNewAddrBook::GetEntryFromTable(const QString& entity, int sortIndex) const {
    return GetEntryFromTable(entity, sortIndex, iSpecStore.get());
}

NTreeNode* NNewAddrBook::GetEntryForObjectURL(const QUrl& url, ObjectStore* store) const {
    return store ? qobject_cast<NTreeNode*>(store->ObjectWithURI(url)) : nullptr;
}

// The user's store is asked first, then the special groups' store, so a caller need not know which
// of them an address came from.
NTreeNode* NNewAddrBook::GetEntryForObjectURL(const QUrl& url) const {
    if (NTreeNode* entry = GetEntryForObjectURL(url, iUserStore.get())) return entry;
    return GetEntryForObjectURL(url, iSpecStore.get());
}

// Finds a site's counterpart in another group: name, address and user must all be equal.
// StoreRecentConnection uses it to reuse an entry instead of adding a second one.
NServerNode* NNewAddrBook::GetServer(const NServerNode* site, const NGroupNode* group) const {
    if (!site || !group) return nullptr;
    for (NServerNode* candidate : GetServersFromGroup(group))
        if (candidate->name() == site->name() && candidate->address() == site->address() &&
            candidate->user() == site->user())
            return candidate;
    return nullptr;
}

QList<NServerNode*> NNewAddrBook::GetServersFromGroup(const NGroupNode* group) const {
    QList<NServerNode*> sites;
    if (!group) return sites;
    for (StoredObject* child : group->Children())
        if (auto* site = qobject_cast<NServerNode*>(child)) sites << site;
    return sites;
}

// Sorts by date, the oldest first, and by name where dates are equal. A null site gives an empty
// list.
QList<NPathNode*> NNewAddrBook::GetPathsOf(const NServerNode* site) const {
    QList<NPathNode*> paths = site ? site->Paths() : QList<NPathNode*>();
    std::stable_sort(paths.begin(), paths.end(), [](const NPathNode* a, const NPathNode* b) {
        if (a->date() != b->date()) return a->date() < b->date();
        return NameLess(a->name(), b->name());
    });
    return paths;
}

// Takes the first site with exactly this name in the user's store; the special groups are not
// searched. The record is written only when a site was found, so on false it still has its earlier
// content.
bool NNewAddrBook::LoadServer(CServerInfo* record, const QString& name) const {
    if (!record || !iUserStore) return false;
    auto* site = qobject_cast<NServerNode*>(iUserStore->FetchFirst(
        kServer, [&name](const StoredObject* o) { return o->Value(QStringLiteral("name")) == name; }));
    if (!site) return false;
    *record = CServerInfoOfOryginal(site);
    return true;
}

// A site outside the recent group is its own original. For a recent entry the stored link is tried
// first, then a search by likeness. Null means that there is no group or nothing matched, and
// CServerInfoOfOryginal then uses the entry itself.
NServerNode* NNewAddrBook::GetOryginalOf(NServerNode* site) const {
    if (!site || !site->Group()) return nullptr;
    NGroupNode* group = site->Group();
    if (group->sortIndex() != NGroupNode::kRecent) return site;
    // The site the entry was copied from, wherever it lives now.
    if (auto* original = qobject_cast<NServerNode*>(GetEntryForObjectURL(site->original()));
        original && original != site && original->Group() &&
        original->Group()->sortIndex() != NGroupNode::kRecent)
        return original;
    // The link can be dead when the original was deleted. The search stays in the entry's own
    // store and leaves out the whole recent group, or the entry would find itself or another copy.
    ObjectStore* store = site->Store();
    auto others = [&](bool byName) {
        return qobject_cast<NServerNode*>(store->FetchFirst(kServer, [&](const StoredObject* o) {
            auto* s = static_cast<const NServerNode*>(o);
            return s->Parent() != group && (!byName || s->name() == site->name()) &&
                   s->address() == site->address() && s->user() == site->user();
        }));
    };
    // A match that also has the same name is preferred; only without one are address and user
    // enough, which still finds an original that was renamed after the copy was made.
    if (NServerNode* found = others(true)) return found;
    return others(false);
}

CServerInfo NNewAddrBook::CServerInfoOfOryginal(NTreeNode* entry) const {
    auto* site = qobject_cast<NServerNode*>(entry);
    if (!site) return CServerInfo();
    NServerNode* source = GetOryginalOf(site);
    // For a recent entry this reads the original's present settings, so a change made there after
    // the copy applies here as well.
    return (source ? source : site)->CServerInfo();
}

QStringList NNewAddrBook::AllServerNames() const {
    QStringList names;
    for (NGroupNode* group : Groups())
        for (NServerNode* site : SortedServers(group))
            names << site->name();
    return names;
}

// Walks the groups and sites exactly as AllServerNames does, so the two lists match position by
// position as long as no site or sort order changes between the calls.
QList<QUrl> NNewAddrBook::AllServerIds() const {
    QList<QUrl> ids;
    for (NGroupNode* group : Groups())
        for (NServerNode* site : SortedServers(group))
            ids << site->URI();
    return ids;
}

// ===== Orders ==============================================================================================

QList<NGroupNode*> NNewAddrBook::Groups() const {
    QList<NGroupNode*> groups;
    if (!iUserStore) return groups;
    // Leaves out groups with an index below kUserGroup. The index order is fixed, and iGroupSort
    // turns round only the names among groups of equal index.
    for (StoredObject* object : iUserStore->Fetch(kGroup))
        if (auto* group = qobject_cast<NGroupNode*>(object);
            group && group->sortIndex() >= NGroupNode::kUserGroup)
            groups << group;
    const bool ascending = iGroupSort;
    std::stable_sort(groups.begin(), groups.end(), [ascending](const NGroupNode* a, const NGroupNode* b) {
        if (a->sortIndex() != b->sortIndex()) return a->sortIndex() < b->sortIndex();
        // Descending order swaps the arguments instead of negating the result. Equal names must
        // give false both ways, or the comparison would break the strict ordering std::stable_sort
        // requires.
        return ascending ? NameLess(a->name(), b->name()) : NameLess(b->name(), a->name());
    });
    return groups;
}

// Sorted by index alone, since these groups have a fixed place that neither the name nor the
// user's sort setting changes.
QList<NGroupNode*> NNewAddrBook::SpecialGroups() const {
    QList<NGroupNode*> groups;
    if (!iSpecStore) return groups;
    for (StoredObject* object : iSpecStore->Fetch(kGroup))
        if (auto* group = qobject_cast<NGroupNode*>(object)) groups << group;
    std::stable_sort(groups.begin(), groups.end(), [](const NGroupNode* a, const NGroupNode* b) {
        return a->sortIndex() < b->sortIndex();
    });
    return groups;
}

// Recent and quick connections are sorted by date, other groups by name; iServerSort gives the
// direction of both. With it set, entries dated 10:00 and 10:05 come out as 10:05, 10:00, and
// names from A to Z.
QList<NServerNode*> NNewAddrBook::SortedServers(const NGroupNode* group) const {
    QList<NServerNode*> sites = GetServersFromGroup(group);
    if (!group) return sites;
    const bool flag = iServerSort;
    if (group->sortIndex() == NGroupNode::kRecent || group->sortIndex() == NGroupNode::kQuickConnect) {
        std::stable_sort(sites.begin(), sites.end(), [flag](const NServerNode* a, const NServerNode* b) {
            // Made in the same moment: the later one counts as newer.
            if (a->date() == b->date()) return flag ? a->Id() > b->Id() : a->Id() < b->Id();
            return flag ? a->date() > b->date() : a->date() < b->date();
        });
    } else {
        std::stable_sort(sites.begin(), sites.end(), [flag](const NServerNode* a, const NServerNode* b) {
            if (a->name().compare(b->name(), Qt::CaseInsensitive) != 0)
                return flag ? NameLess(a->name(), b->name()) : NameLess(b->name(), a->name());
            // Names that are equal apart from case go by date, the oldest first, whichever
            // direction the names have.
            return a->date() < b->date();
        });
    }
    return sites;
}

// ===== Making ==============================================================================================

NGroupNode* NNewAddrBook::NewGroupWithName(const QString& name) {
    // Returns null without a user's store or when the insert fails. The group is saved at once,
    // but a failed save is only logged and the group is returned all the same.
    if (!iUserStore) return nullptr;
    auto* group = qobject_cast<NGroupNode*>(iUserStore->Insert(kGroup));
    if (!group) return nullptr;
    group->setName(name);
    group->setIsSpecialGroup(false);
    group->setSortIndex(NGroupNode::kUserGroup);
    QuickSave(iUserStore.get());
    return group;
}

// A batch is an ordinary group with another index, so it is made as one, then changed and saved a
// second time.
NGroupNode* NNewAddrBook::NewBatchWithName(const QString& name) {
    NGroupNode* group = NewGroupWithName(name);
    if (group) {
        group->setSortIndex(NGroupNode::kBatch);
        QuickSave(iUserStore.get());
    }
    return group;
}

// The entry is inserted into the site's own store, because a parent and its child have to live in
// the same one. The answer is whether that store could be saved.
bool NNewAddrBook::AddPath(const QString& path, const QString& name, const QString& type, NServerNode* site) {
    if (!site || !site->Store()) return false;
    auto* entry = qobject_cast<NPathNode*>(site->Store()->Insert(kPath));
    if (!entry) return false;
    entry->setName(name);
    entry->setType(type);
    entry->setPath(path);
    entry->SetParent(site);
    return QuickSave(site->Store()).isEmpty();
}

void NNewAddrBook::StoreRecentConnection(const CServerInfo& record) {
    StoreRecentConnection(NServerNode::URIOfABObject(record.GetABObject()));
}

// Does nothing for an empty address, a site that can no longer be found or a missing recent group.
// Connecting twice to the same site gives one recent entry with a newer date, not two.
void NNewAddrBook::StoreRecentConnection(const QUrl& uri) {
    if (uri.isEmpty()) return;
    NGroupNode* recent = GetEntryFromTable(kGroup, NGroupNode::kRecent);
    auto* site = qobject_cast<NServerNode*>(GetEntryForObjectURL(uri));
    if (!recent || !site) return;
    // A connection started from the recent list is its own entry; copying it would fill the group
    // with copies of copies.
    NServerNode* entry = site->Group() == recent ? site : GetServer(site, recent);
    if (!entry) {
        entry = site->InsertCopyWithParent(recent);
        if (!entry) return;
        // The link is set only on a fresh copy. GetOryginalOf follows it later to reach the site's
        // current settings.
        entry->setOriginal(site->URI());
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    entry->setDate(now);
    // A quick connection used again moves to the top of its list too.
    if (site->Group() && site->Group()->sortIndex() == NGroupNode::kQuickConnect) site->setDate(now);
    // Saves both stores: the recent entry is in the special groups' store, but the site it belongs
    // to may be in the user's.
    QuickSave();
}

// ===== Quick connections ===================================================================================

QList<NNewAddrBook::QuickSite> NNewAddrBook::QuickConnections() const {
    QList<QuickSite> sites;
    const QList<NServerNode*> entries = SortedServers(GetEntryFromTable(kGroup, NGroupNode::kQuickConnect));
    // Walks the sorted list backwards: with iServerSort set, SortedServers puts the newest first,
    // so the oldest comes first here. Entries without an address are passed over.
    for (qsizetype i = entries.size(); i-- > 0;) {
        if (entries[i]->address().isEmpty()) continue;
        sites << QuickSite{entries[i]->CServerInfo(), entries[i]->date()};
    }
    return sites;
}

// Protocol, address and user decide; the name does not, so a quick connection under another name
// still updates the same entry. The same address with another user or protocol is a different one.
NServerNode* NNewAddrBook::QuickSiteFor(const CServerInfo& record) const {
    for (NServerNode* site : GetServersFromGroup(GetEntryFromTable(kGroup, NGroupNode::kQuickConnect))) {
        const CServerInfo stored = site->CServerInfo();
        if (stored.iProtocol == record.iProtocol && stored.iAddr.View() == record.iAddr.View() &&
            stored.iUser.View() == record.iUser.View())
            return site;
    }
    return nullptr;
}

// Updates the matching entry or makes a new one, and answers its address in the store. The answer
// is an empty URL when the record has no address or there is no group to put it in.
QUrl NNewAddrBook::StoreQuickConnection(const CServerInfo& record) {
    NGroupNode* group = GetEntryFromTable(kGroup, NGroupNode::kQuickConnect);
    if (record.iAddr.IsEmpty() || !group || !iSpecStore) return QUrl();
    NServerNode* site = QuickSiteFor(record);
    if (!site) {
        site = qobject_cast<NServerNode*>(iSpecStore->Insert(kServer));
        if (!site) return QUrl();
        site->SetParent(group);
    }
    // No password is kept in the address.
    const QString address = Utf8(AddressWithoutPassword(record.iAddr));
    // A certificate was accepted for one address and must not carry over to another, so it is
    // cleared before the address changes. The record's own certificate, if it has one, is set
    // further down.
    if (site->address() != address) site->setTrustedCert(QString());
    // A connection without a name takes the address already stripped of its password, so the name
    // does not reveal it either.
    site->setName(record.iName.IsEmpty() ? address : record.iName.Value());
    site->setAddress(address);
    site->setProtocol(record.iProtocol);
    site->setUser(Utf8(record.iUser));
    site->setRfolder(record.iRemote.Value());
    site->setPassive(record.iPassive);
    site->setOsType(record.iOSType);
    if (!record.iTrustedCert.IsEmpty()) site->setTrustedCert(Utf8(record.iTrustedCert));
    site->setDate(QDateTime::currentDateTimeUtc());
    // A typed password goes to the secret store; a stored one stays as it is.
    if (!CFtpClient::IsSecretReference(record.iPass)) {
        QPointer<NNewAddrBook> self(this);
        site->SetPass(Utf8(record.iPass), [self](const NSecretVault::Result& result) {
            if (!self) return;
            if (!result.Ok())
                qWarning("A quick connection's password was not kept: %s", qPrintable(result.error));
            self->QuickSave(self->iSpecStore.get());
        });
    }
    const QList<NServerNode*> sites = SortedServers(group);
    for (qsizetype i = kMaxQuickSites; i < sites.size(); ++i)
        iSpecStore->Delete(sites[i]);
    // Saves the fields set so far without waiting for the secret store; the callback above saves
    // again once the password has been dealt with.
    QuickSave(iSpecStore.get());
    return site->URI();
}

// The site is found by the record's own link first; a record without a usable one is matched
// against the quick connections. If neither finds a site, the certificate is not kept. The store
// that holds the site is the one saved.
void NNewAddrBook::RememberTrustedCertificate(const CServerInfo& record) {
    auto* site =
        qobject_cast<NServerNode*>(GetEntryForObjectURL(NServerNode::URIOfABObject(record.GetABObject())));
    if (!site) site = QuickSiteFor(record);
    if (!site) return;
    site->setTrustedCert(Utf8(record.iTrustedCert));
    QuickSave(site->Store());
}

// ===== Open connections ====================================================================================

void NNewAddrBook::ABUpdate(NServerNode* site, const QString& key, const QVariant& value) {
    // Observe already passes only the keys in ObservedKeys; this second list narrows them to the
    // settings that concern a connection already open. Without a hook nothing happens.
    if (!site || !iUpdateHook) return;
    if (!QStringList{QStringLiteral("chmod"), QStringLiteral("chmodVal"), QStringLiteral("passive"),
                     QStringLiteral("protC"), QStringLiteral("password")}
             .contains(key))
        return;
    // Only "passive" and "password" set the last argument of the hook; for the three other keys it
    // is false.
    const bool windows = key == QLatin1String("passive") || key == QLatin1String("password");
    iUpdateHook(site->CServerInfo(), value, key, windows);
}

// ===== Menus ===============================================================================================

void NNewAddrBook::AddSitesToMenu(QMenu* menu,
                                  const std::function<void(QAction* item, const QUrl& site)>& chosen) const {
    if (!menu) return;
    const QList<NGroupNode*> groups = Groups();
    QList<NGroupNode*> normal, batches;
    for (NGroupNode* group : groups)
        (group->IsBatch() ? batches : normal) << group;
    QPointer<const NNewAddrBook> self(this);
    // Looks the group up by its address each time it runs, because a submenu can open long after
    // this method returned. If the group was deleted meanwhile, the look-up gives null and
    // SortedServers an empty list.
    auto addSites = [self, chosen](QMenu* into, const QUrl& group) {
        if (!self) return;
        auto* node = qobject_cast<NGroupNode*>(self->GetEntryForObjectURL(group));
        for (NServerNode* site : self->SortedServers(node)) {
            if (site->name().isEmpty()) continue;
            QAction* item = into->addAction(IconForProtocol(site->protocol()), site->name());
            item->setData(site->URI());
            const QUrl uri = site->URI();
            // The action keeps the site's address and not a pointer, so a site deleted while the
            // menu exists leaves nothing dangling. With the menu as context, the connection ends
            // with it.
            QObject::connect(item, &QAction::triggered, into, [item, uri, chosen] {
                if (chosen) chosen(item, uri);
            });
        }
    };
    const QIcon folder = NAppHelpUi::ThemeIcon(QStringLiteral("folder"), QStyle::SP_DirIcon);
    // A single normal group needs no submenu: its sites go straight into the menu. With two normal
    // groups, each gets a submenu that is filled when it opens.
    if (groups.size() == 1 || normal.size() == 1) {
        addSites(menu, groups.first()->URI());
    } else {
        for (NGroupNode* group : normal) {
            if (group->name().isEmpty()) continue;
            auto* sub = menu->addMenu(folder, group->name());
            sub->setObjectName(QStringLiteral("SitesOfGroup"));
            const QUrl uri = group->URI();
            QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, uri, addSites] {
                // The submenu is emptied on each opening before it is filled again; otherwise a
                // second opening would list the sites twice, and deleted or renamed ones would
                // remain.
                sub->clear();
                addSites(sub, uri);
            });
        }
    }
    for (NGroupNode* batch : batches) {
        QAction* item = menu->addAction(
            NAppHelpUi::ThemeIcon(QStringLiteral("system-run"), QStyle::SP_FileIcon), batch->name());
        item->setData(batch->URI());
        // Batch jobs come with their own work.
        item->setEnabled(false);
    }
}
