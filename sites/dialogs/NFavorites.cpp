/*
 * Keeps the favourites of local and remote panes and fills menus with them. Local ones are a list
 * of name and path maps in the user defaults, read afresh for each call and written back whole
 * after a change. Remote ones are path nodes in the address book, reached from a pane through its
 * connection record to a site entry and from there to the original of that site. The remote calls
 * that take a pane share this route, so they fail quietly when a pane has no such site.
 */
#include "sites/dialogs/NFavorites.h"

#include "engine/ftp/CFtpClient.h"
#include "engine/text/GDriveExtension.h"
#include "panes/NFileBrowser.h"
#include "platform/ObjectStore.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/dialogs/NLocalFavorItem.h"
#include "sites/store/NPathNode.h"
#include "sites/store/NServerNode.h"

#include <QAction>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMimeDatabase>
#include <QStyle>
#include <QApplication>

namespace {

// These strings are the format of the saved favourites; with a changed key, entries already stored
// would no longer be found.
const QString kKey = QStringLiteral("LocalFavors");
const QString kName = QStringLiteral("Name");
const QString kPath = QStringLiteral("PathN");

QIcon LocalIcon(const QString& path) {
    static const QFileIconProvider provider;
    const QFileInfo info(path);
    // A path that can't be found now, such as one on an unmounted volume, still gets an icon: the
    // generic drive.
    if (info.exists()) return provider.icon(info);
    return QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
}

QIcon RemoteIcon(const QString& type, const QString& name) {
    if (type == QLatin1String("D"))
        return QIcon::fromTheme(QStringLiteral("folder"), QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    const QIcon generic = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return generic;
    static const QMimeDatabase database;
    // The file is on the server, so the type comes from the extension alone, with no look at the
    // contents. The icon falls back from the exact type to its generic one and then to the plain
    // file icon.
    const QMimeType mime = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), generic));
}

PathType PanePathType(NFileBrowser* pane, const QString& path) {
    CFtpClient* client = pane ? pane->Client() : nullptr;
    if (client && client->iPathType != kPathGuess) return client->iPathType;
    return GDriveExtension::GuessPathType(path);
}

} // namespace

// ===== Local ================================================================================================

QVariantList NFavorites::GetLocalFavorArray() {
    return UserDefaults::Standard().Array(kKey);
}

bool NFavorites::GetLocalFavorList(QMenu* menu) {
    if (!menu) return false;
    const QVariantList favourites = GetLocalFavorArray();
    bool added = false;
    for (int i = 0; i < favourites.size(); ++i) {
        const QVariantMap element = favourites[i].toMap();
        const QString name = element.value(kName).toString();
        const QString path = element.value(kPath).toString();
        if (name.isEmpty() || path.isEmpty()) continue;
        QAction* item = menu->addAction(LocalIcon(path), name);
        item->setData(QVariant::fromValue(NSpec(path)));
        item->setToolTip(path);
        // The tag is the index in the stored list, not the position in the menu. If the second of
        // three entries has no name, the two items shown carry tags 0 and 2.
        item->setProperty("tag", i);
        added = true;
    }
    return added;
}

bool NFavorites::AddLocalFavor(const QString& path, const QString& name) {
    if (path.isEmpty() || name.isEmpty()) return false;
    QVariantList favourites = GetLocalFavorArray();
    // Put in front, so the newest favourite comes first in the menu.
    favourites.prepend(QVariantMap{{kName, name}, {kPath, path}});
    SaveLocalFavors(favourites);
    return true;
}

// Matches the whole element, name and path together, and removes the first equal one. The caller
// must pass an element as GetLocalFavorArray returned it.
bool NFavorites::RemoveLocalFavor(const QVariant& element) {
    QVariantList favourites = GetLocalFavorArray();
    const qsizetype index = favourites.indexOf(element);
    if (index < 0) return false;
    favourites.removeAt(index);
    SaveLocalFavors(favourites);
    return true;
}

bool NFavorites::LocalFavorExists(const QString& path) {
    for (const QVariant& element : GetLocalFavorArray())
        if (element.toMap().value(kPath).toString() == path) return true;
    return false;
}

void NFavorites::SaveLocalFavors(const QVariantList& favourites) {
    UserDefaults::Standard().SetValue(kKey, favourites);
}

// ===== Remote ===============================================================================================

NServerNode* NFavorites::GetOrgServerEqualTo(NServerNode* site, QList<NPathNode*>* paths) {
    NNewAddrBook* book = NNewAddrBook::Shared();
    if (!site || !book) return nullptr;
    NServerNode* source = book->GetOryginalOf(site);
    // The caller's list is overwritten, and emptied when no original is found. The early return
    // above leaves it untouched, so callers start with an empty list.
    if (paths) *paths = source ? book->GetPathsOf(source) : QList<NPathNode*>();
    return source;
}

// Goes from the connection record's address book object to its URI and then to the entry. The
// result is null when a step has nothing to give or the entry is not a server node.
NServerNode* NFavorites::SiteOfPane(NFileBrowser* pane) {
    NNewAddrBook* book = NNewAddrBook::Shared();
    const CServerInfo* record = pane ? pane->ConnectInfo() : nullptr;
    if (!book || !record || !record->GetABObject()) return nullptr;
    return qobject_cast<NServerNode*>(book->GetEntryForObjectURL(NServerNode::URIOfABObject(record->GetABObject())));
}

bool NFavorites::GetRemoteFavorList(QMenu* menu, const QUrl& abObject, bool onlyFolders) {
    NNewAddrBook* book = NNewAddrBook::Shared();
    if (!menu || !book || abObject.isEmpty()) return false;
    QList<NPathNode*> paths;
    GetOrgServerEqualTo(qobject_cast<NServerNode*>(book->GetEntryForObjectURL(abObject)), &paths);
    for (NPathNode* entry : paths) {
        // An entry saved without a type counts as a folder, so it also passes the onlyFolders
        // filter.
        const QString type = entry->type().isEmpty() ? QStringLiteral("D") : entry->type();
        if (onlyFolders && type != QLatin1String("D")) continue;
        QAction* item = menu->addAction(RemoteIcon(type, entry->name()), entry->name());
        // The type letter is put directly before the path: a folder "/pub" becomes "D/pub". Code
        // reading the data has to take off the first character.
        item->setData(type + entry->path());
        item->setToolTip(entry->path());
    }
    // Tells whether the site has saved paths, which can be true even when onlyFolders left all of
    // them out of the menu.
    return !paths.isEmpty();
}

bool NFavorites::AddRemoteFavor(const QString& path, const QString& name, const QString& type, NFileBrowser* pane) {
    NNewAddrBook* book = NNewAddrBook::Shared();
    NServerNode* source = GetOrgServerEqualTo(SiteOfPane(pane));
    if (!book || !source) return false;
    return book->AddPath(path, name, type, source);
}

bool NFavorites::RemoveRemoteFavor(const QString& path, NFileBrowser* pane) {
    NNewAddrBook* book = NNewAddrBook::Shared();
    QList<NPathNode*> paths;
    if (!book || !GetOrgServerEqualTo(SiteOfPane(pane), &paths)) return false;
    for (NPathNode* entry : paths)
        if (entry->path() == path) {
            // The store is fetched before the deletion because the entry must not be used after
            // it. Returning straight away also keeps the loop off the deleted node, so one call
            // removes one entry.
            ObjectStore* store = entry->Store();
            store->Delete(entry);
            book->QuickSave(store);
            return true;
        }
    return false;
}

bool NFavorites::RemoteFavorExists(const QString& path, NFileBrowser* pane) {
    QList<NPathNode*> paths;
    if (!GetOrgServerEqualTo(SiteOfPane(pane), &paths)) return false;
    const PathType type = PanePathType(pane, path);
    // Both sides get the same closing slash treatment with the same path type, so a folder saved
    // as "/pub" is also recognised as "/pub/".
    const QString wanted = GDriveExtension::StringByAddingFinishedSlash(path, type);
    for (NPathNode* entry : paths)
        if (GDriveExtension::StringByAddingFinishedSlash(entry->path(), type) == wanted) return true;
    return false;
}

QString NFavorites::TypeOfAttributes(unsigned attributes) {
    // The order matters: the folder bit is tested first, so 0x24, with both bits set, gives "D".
    // 0x20 alone gives "L", and 0 gives "F".
    if (attributes & 4) return QStringLiteral("D");
    if (attributes & 0x20) return QStringLiteral("L");
    return QStringLiteral("F");
}
