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

#include "common/util/NThemeObserver.h"
#include "common/widgets/NButtonMenuDelegate.h"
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
class NFileBrowser;
class QAction;
class QMenu;
class NGroupNode;
class NPathNode;
class NServerNode;
class NTreeNode;
class ObjectStore;
class StoredObject;
// The view's (sites/window/).
class NABTableView;
class NTabs;
class QLineEdit;
class QMimeData;
class QWidget;
struct NABWindowParts;

class NNewAddrBook : public QObject, public NThemeObserver, public NButtonMenuDelegate {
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
    // The first time it opens the saved group row is selected; open, it looks for Bonjour hosts.
    void setPNABOpenState(int state);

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

    // ===== The site manager's view (sites/window/) ================================================
    // A group list (special groups first, then the user's), the sites of the selected group and an
    // editor that slides over both. It is shown in place of the pane of a browser window's tab
    // (state kInTab) or in a window of its own (kInWindow, "ABinWindow"). Built on first use.

    // The whole view (iView1), its own window, the group and site lists.
    QWidget* iView1();
    QWidget* iWindow();
    NABTableView* ABGroups();
    NABTableView* ABServers();
    // In tab mode: the tab bar, the tab view whose place it took and that tab's previous title.
    NTabs* iTabs() const;
    NBrowserView* iBrwsView() const;
    QString iBrwsTitle() const;

    // Asked by a tab bar (NTabs::DealyedABSwitch): shows the manager in the tab of `view`. False
    // when it is (or was) shown in its own window instead; the bar then restores the tab.
    bool ShowForTabs(NTabs* tabs, const QString& brwsTitle, NBrowserView* view, bool animate);
    // Closes it wherever it is shown (a tab gets its pane and title back).
    void Close(bool animate = true);
    // The detach button: from a tab into the window, or from the window into the front browser
    // window's tab.
    void SwitchWindow();
    void ThemeHasChanged(bool dark) override;
    // The pane's favourites button asked to arrange a remote pane's favourites: the site manager
    // opens in the pane's tab (unless shown already) on the editor's saved folders of the site the
    // pane's connection came from (a recent entry's source site); Done or Cancel closes it again.
    void ShowRemoteFavoritesFor(const QUrl& site, NFileBrowser* pane);
    // Menus of the menu buttons: tag 1 Options, tag 2 the SSH keys, any other New.
    QMenu* GetButtonMenuFor(NMenuButton* button) override;
    static QIcon IconForGroup(int sortIndex);

    // --- Lists (sites/window/NNewAddrBookData.cpp) -----------------------------------------------
    // The group of a group-list row (special groups, then the user's), or null.
    NGroupNode* GroupForIndex(int row) const;
    int NumberOfGroupRows() const;
    NGroupNode* SelectedGroup() const;
    // The sites the site list shows, in order; and those selected.
    QList<NServerNode*> ShownServers() const;
    QList<NServerNode*> SelectedServers() const;
    NServerNode* SelectedServer() const;
    void SelectGroupRow(int row);
    void SelectGroupNamed(const QString& name);
    void SelectGroupForDelete(const QString& name);
    // Scrolls to the row, selects it and edits its name.
    void EditGroupAtIndex(int row);
    void SelectServers(const QList<NServerNode*>& sites);
    // A group renamed in place.
    bool SetGroupName(int row, const QString& name);
    // The selected group's name, or "".
    QString serversHeader() const;
    bool canAddServer() const;
    bool canEditServer() const;
    bool childrenRemovableForGroup() const;
    // Site order: flips the direction (a click on the site list's header); groups likewise.
    void setServerSortDescriptors();
    void setGroupSortDescriptors();
    void ShowDisplayBatchInfo();
    // Drag and drop: the data of dragged sites (null: the drag is refused), what a drop onto a
    // row of a list does (Qt::IgnoreAction: refused; `between` a drop between rows), and the drop.
    QMimeData* WriteRows(const QList<int>& rows) const;
    Qt::DropAction ValidateDrop(NABTableView* table, const QMimeData* data, int row, bool between,
                                Qt::KeyboardModifiers modifiers) const;
    bool AcceptDrop(NABTableView* table, const QMimeData* data, int row, bool between,
                    Qt::KeyboardModifiers modifiers);

    // --- Commands (sites/window/NNewAddrBookCommands.cpp) ------------------------------------------
    void DoubleClick();
    void NewGroup();
    void NewBatch();
    void NewServer();
    void DuplicateServer();
    QString NextUniqueNameFrom(const QString& name) const;
    void AddPath();
    void RemoveGroup();
    void RemoveServer();
    void RemovePath();
    void RemoveServerFromMenu();
    // Asks before removing (a group without sites goes at once).
    void ConfirmRemoveFrom(const QList<NTreeNode*>& objects);
    void ConfirmRemoveItem(const QList<QPointer<NTreeNode>>& objects, int answer);
    // The site list's context menu: the clicked row's site alone when it lies outside the
    // selection, else the selected sites.
    QList<NServerNode*> ObjectsToProcessForContextMenu() const;
    bool validateMenuItem(QAction* item) const;
    void EditServerFromMenu();
    void ConnectServerFromMenu();

    // --- Export and import (sites/window/NNewAddrBookExchange.cpp) -----------------------------------
    // The Options menu's items: tag 1 exports the user's sites, tag 2 imports sites.
    void OptionsMenuSelected(QAction* item);
    void ExportImport2(int tag);
    // Asks where to write the archive, then writes it (ExportTo).
    void Export();
    // Saves, then writes an archive of the user's store to `path` (replacing a file there). The
    // archive holds no password and no secret reference. An empty text, else why it failed.
    QString ExportTo(const QString& path);

    // --- Editor (sites/window/NNewAddrBookEditor.cpp) ----------------------------------------------
    // Tag 0 or 1 opens the editor, 2 keeps the edits (saved), 3 throws them away.
    void EditServer(int tag);
    void AnimateDown(bool open);
    bool iDetails() const;
    bool AcceptChanges();
    // The protocol rules for the selected site; `byUser` (the protocol pop-up) also applies the
    // address presets.
    void SetProtocol(bool byUser);
    void SetImplicitFTPS(bool on);
    QString iLastAddress() const;
    void setILastAddress(const QString& address);
    void SetNOOP();
    void SetPerm();
    void GetLocal();
    void EditProxy(bool on);
    void Anonymous();
    void SshKeyChosen(QAction* item);
    void ShowSshKey(bool show);
    void SshKeyBtnAction();
    // The reachability indicator for the field's host (null: the selected site's address).
    void TestReachability(QLineEdit* field);
    // The host an address names: without scheme, user, port and folder.
    static QString ReachabilityHost(const QString& address);

Q_SIGNALS:
    void iLastAddressChanged(const QString& address);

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
    // The view's pieces (sites/window/), a child object made with the view.
    NABWindowParts* iW = nullptr;
    void BuildView();
    void BuildEditor();
    NABWindowParts& W();
    void ShowInWindow();
    void windowWillClose();
    void RestoreSplit();
    void StoreSplit();
    void PositionView2();
    void ParkView2();
    void FrameDidChangeNotification();
    QMenu* GroupListMenu();
    QMenu* SiteListMenu();
    QMenu* SshKeyMenu();
    // Lists: rebuilt from the stores, keeping what was selected.
    void ReloadAll();
    void ReloadGroups();
    void ReloadServers();
    void ReloadPaths();
    void UpdateControls();
    void tableViewSelectionDidChange();
    void ServerSelectionDidChange();
    // The editor's controls from the selected site, and back.
    void LoadDetails();
    void ApplyTaggedRules(int protocol);
    void SetPasswordField(NServerNode* site);
    bool CheckCredentials();
    friend struct NABWindowParts;
    friend class NABListModel;
    std::unique_ptr<ObjectStore> iUserStore;
    std::unique_ptr<ObjectStore> iSpecStore;
    std::function<void()> iQuitHandler;
    std::function<void()> iBeforeSave;
    UpdateHook iUpdateHook;
    // Secret accounts seen in this run, removed once nothing refers to them.
    QSet<QString> iSecretCandidates;
};
