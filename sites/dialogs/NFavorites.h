// Favourite folders (and, on remote panes, files): the local ones in the setting "LocalFavors"
// (newest first, each {"Name", "PathN"}), the remote ones as the saved folders of the site a
// pane is connected to, kept with its source site (a recent entry's favourites go to the site it
// was copied from). Menus of favourites carry, for a local item, an NSpec with its path and its
// place in "LocalFavors" as tag; for a remote item the text of its kind letter ("D" folder, "L"
// link, "F" file) and its path. Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

class NFileBrowser;
class NPathNode;
class NServerNode;
class QMenu;

class NFavorites {
public:
    // --- Local ------------------------------------------------------------------------------
    static QVariantList GetLocalFavorArray();
    // One item per local favourite; true when there is one at least.
    static bool GetLocalFavorList(QMenu* menu);
    // False without a path or a name.
    static bool AddLocalFavor(const QString& path, const QString& name);
    // Removes the first element equal to this one; whether one was.
    static bool RemoveLocalFavor(const QVariant& element);
    static bool LocalFavorExists(const QString& path);
    static void SaveLocalFavors(const QVariantList& favourites);

    // --- Remote -----------------------------------------------------------------------------
    // The site's source site (its original for a copy in a special group), with its saved
    // folders by date then name when asked; null without a site.
    static NServerNode* GetOrgServerEqualTo(NServerNode* site, QList<NPathNode*>* paths = nullptr);
    // One item per saved folder of the source site of the site named by `abObject` (folders
    // only when asked); true when the site has saved folders.
    static bool GetRemoteFavorList(QMenu* menu, const QUrl& abObject, bool onlyFolders);
    // Adds a saved folder (kind "D", "L" or "F") to the source site of the pane's site.
    static bool AddRemoteFavor(const QString& path, const QString& name, const QString& type, NFileBrowser* pane);
    static bool RemoveRemoteFavor(const QString& path, NFileBrowser* pane);
    // Whether the pane's site has the path, compared with a trailing separator.
    static bool RemoteFavorExists(const QString& path, NFileBrowser* pane);

    // The site record of a pane's connection and its site-manager site (none: null).
    static NServerNode* SiteOfPane(NFileBrowser* pane);
    // The kind letter of an item's attribute word.
    static QString TypeOfAttributes(unsigned attributes);
};
