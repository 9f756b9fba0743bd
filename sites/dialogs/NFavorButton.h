// A pane's favourites button (iFavor): a left click pops the pane's favourites (its delegate's
// GetButtonMenuFor, tags 2 and 7), a right click the menu to add the pane's folder or arrange the
// favourites (FavorMenuFor); a single local file or folder dropped on a local pane's button, or
// one of a remote pane's own rows dropped on its button, becomes a favourite. Adding asks for the name in the "FavoriteMgr" sheet, or says "DblFavor"
// when the favourite exists already. Nothing of it works on a YouTube pane.
#pragma once

#include "common/widgets/NMenuButton.h"
#include "panes/NFileBrowser.h"
#include "sites/dialogs/NFavorEntry.h"

#include <QPointer>
#include <QString>
#include <functional>

class NFavorMenuDelegate;
class QAction;
class QMimeData;

class NFavorButton : public NMenuButton {
    Q_OBJECT
public:
    explicit NFavorButton(QWidget* parent = nullptr);

    void SetBrowser(NFileBrowser* pane) { iBrowser = pane; }
    NFileBrowser* Browser() const { return iBrowser; }
    void SetFavorDelegate(NFavorMenuDelegate* delegate) { iFavorDelegate = delegate; }

    // The menu actions (items tagged 1 and 2 of the right-click menu).
    void AddFavorFolder();
    void ArrangeFavors();
    // Whether an item of the right-click menu may run now.
    bool validateMenuItem(const QAction* item) const;

    // The pane's folder (or a file) as a favourite: "DblFavor" when it is one, else the name
    // sheet; false when it was one already.
    bool AddLocalFavor(const QString& path);
    bool AddRemoteFavor(const QString& path, unsigned attributes);
    // The end of the name sheet.
    void FavorName(int code);
    // The single local path a drag carries, or "" (none, several, not local files).
    static QString GetFavorPath(const QMimeData* data);

    // The right-click menu while it is open.
    QMenu* OpenFavorMenu() const { return iFavorMenu; }
    // Whether a site manager shows a site's saved folders (ArrangeFavors needs it), and the local
    // favourites too (`localToo`).
    static void SetArrangeHandler(std::function<void(NFileBrowser* pane)> handler, bool localToo = false);

protected:
    void rightMouseDown(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool IsYouTube() const;
    bool IsRemote() const;
    bool IsLocal() const;
    bool Accepts(const QMimeData* data) const;
    // Takes the drag (as a copy) when it Accepts, else refuses it; whether it took it.
    bool TakeDrag(QDragMoveEvent* event) const;

    QPointer<NFileBrowser> iBrowser;
    NFavorMenuDelegate* iFavorDelegate = nullptr;
    QPointer<QMenu> iFavorMenu;
    QPointer<NFavorEntry> iEntry;
    // What the name sheet adds.
    QString iPath;
    unsigned iAttributes = 0;
    bool iLocal = true;
};
