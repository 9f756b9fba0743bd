/*
 * Turns right clicks, menu actions and drops on a pane's favourites button into menus and new
 * favourites. The add action and an accepted drop both end in AddLocalFavor or AddRemoteFavor,
 * which refuse a path already kept, store what is to be added in members and open the name sheet.
 * The sheet answers through a callback, so FavorName picks those members up later and passes them
 * to NFavorites. Hovering and dropping share the test in Accepts, so both follow one rule. The
 * arrange handler is static, shared by all the buttons.
 */
#include "sites/dialogs/NFavorButton.h"

#include "common/alerts/NQuestion.h"
#include "engine/core/EngineTypes.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/text/GDriveExtension.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "sites/dialogs/NFavorEntry.h"
#include "sites/dialogs/NFavorMenuDelegate.h"
#include "sites/dialogs/NFavorites.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

namespace {

// Made on first use and empty until SetArrangeHandler runs. An empty std::function tests as false,
// which validateMenuItem and ArrangeFavors check before going on, because calling an empty one
// would throw.
std::function<void(NFileBrowser*)>& ArrangeHandler() {
    static std::function<void(NFileBrowser*)> handler;
    return handler;
}

bool& ArrangesLocal() {
    static bool local = false;
    return local;
}

} // namespace

NFavorButton::NFavorButton(QWidget* parent) : NMenuButton(parent) {
    setAcceptDrops(true);
}

// Both values are replaced together, so a later call that leaves out localToo also turns arranging
// of local favourites off again.
void NFavorButton::SetArrangeHandler(std::function<void(NFileBrowser*)> handler, bool localToo) {
    ArrangeHandler() = std::move(handler);
    ArrangesLocal() = localToo;
}

bool NFavorButton::IsYouTube() const {
    return iBrowser && iBrowser->Client() && iBrowser->Client()->GetClientType() == kClientYouTube &&
           iBrowser->Type() == 1;
}

bool NFavorButton::IsRemote() const {
    return iBrowser && iBrowser->Type() == 1;
}

bool NFavorButton::IsLocal() const {
    return iBrowser && iBrowser->Type() == 2;
}

// The base class gets the click whenever there is no favourites menu to show: a YouTube pane, a
// disabled button, no delegate, or a delegate that returns null.
void NFavorButton::rightMouseDown(QMouseEvent* event) {
    if (IsYouTube() || !isEnabled() || !iFavorDelegate) {
        NMenuButton::rightMouseDown(event);
        return;
    }
    QMenu* menu = iFavorDelegate->FavorMenuFor(this);
    if (!menu) {
        NMenuButton::rightMouseDown(event);
        return;
    }
    // Pressed exactly while the menu is open; the menu belongs to the window.
    iFavorMenu = menu;
    setDown(true);
    // popup() returns at once, so the button is released from aboutToHide and not after the call.
    // Single-shot keeps connections from piling up if the delegate hands out the same menu again.
    connect(
        menu, &QMenu::aboutToHide, this,
        [this] {
            setDown(false);
            iFavorMenu = nullptr;
        },
        Qt::SingleShotConnection);
    menu->popup(MenuPosition());
    event->accept();
}

// Items are told apart by their "tag" property; an item without one reads as 0 and is refused by
// the default case.
bool NFavorButton::validateMenuItem(const QAction* item) const {
    if (!item || !iBrowser || IsYouTube()) return false;
    switch (item->property("tag").toInt()) {
    case 1:
        // A local pane needs a folder that exists on disk at this moment; a remote pane is
        // accepted without asking the server.
        return IsRemote() || (IsLocal() && QFileInfo(iBrowser->iCurrentPathString()).isDir());
    case 2:
        // The site manager shows the favourites to arrange.
        if (!ArrangeHandler()) return false;
        return IsRemote() || (ArrangesLocal() && IsLocal() && !NFavorites::GetLocalFavorArray().isEmpty());
    default:
        return false;
    }
}

void NFavorButton::AddFavorFolder() {
    if (!iBrowser) return;
    if (IsLocal()) {
        AddLocalFavor(iBrowser->iCurrentPathString());
    } else if (IsRemote()) {
        // 4 is the bit that NFavorites::TypeOfAttributes turns into "D", so the pane's current
        // folder is stored as a folder.
        AddRemoteFavor(iBrowser->RemotePath(), 4);
    }
}

void NFavorButton::ArrangeFavors() {
    if (iBrowser && ArrangeHandler()) ArrangeHandler()(iBrowser);
}

bool NFavorButton::AddLocalFavor(const QString& path) {
    if (path.isEmpty()) return false;
    if (NFavorites::LocalFavorExists(path)) {
        NQuestion::ShowSheet(Localization::Text(QStringLiteral(MLOC("DblFavor"))), NQuestion::kYes,
                             NQuestion::kIconNote, window());
        return false;
    }
    // Set before the sheet opens, because FavorName reads them when it ends. A local favourite is
    // stored without a type, hence 0.
    iPath = path;
    iLocal = true;
    iAttributes = 0;
    const QString name = QFileInfo(path).fileName();
    iEntry = new NFavorEntry();
    // QFileInfo gives an empty file name for a path that ends in a slash: "/home/me" proposes
    // "me", while "/" proposes the whole path.
    iEntry->SetEdit(name.isEmpty() ? path : name, path);
    iEntry->BeginSheet(window(), [this](int code) { FavorName(code); });
    return true;
}

bool NFavorButton::AddRemoteFavor(const QString& path, unsigned attributes) {
    if (path.isEmpty() || !iBrowser) return false;
    if (NFavorites::RemoteFavorExists(path, iBrowser)) {
        NQuestion::ShowSheet(Localization::Text(QStringLiteral(MLOC("DblFavor"))), NQuestion::kYes,
                             NQuestion::kIconNote, window());
        return false;
    }
    iPath = path;
    iLocal = false;
    iAttributes = attributes;
    CFtpClient* client = iBrowser->Client();
    // The path type decides how the last component is cut off. The client's own type wins; without
    // a client, or while it is still kPathGuess, the type is guessed from the path.
    const PathType type =
        client && client->iPathType != kPathGuess ? client->iPathType : GDriveExtension::GuessPathType(path);
    const QString name = GDriveExtension::LastRemotePathComponent(path, type);
    iEntry = new NFavorEntry();
    iEntry->SetEdit(name.isEmpty() ? path : name, path);
    iEntry->BeginSheet(window(), [this](int code) { FavorName(code); });
    return true;
}

// Any code but 1 adds nothing. iEntry is a QPointer, so it reads null here if the sheet has
// already been destroyed.
void NFavorButton::FavorName(int code) {
    NFavorEntry* entry = iEntry;
    if (code != 1 || !entry) return;
    if (iLocal)
        NFavorites::AddLocalFavor(iPath, entry->iName);
    else
        NFavorites::AddRemoteFavor(iPath, entry->iName, NFavorites::TypeOfAttributes(iAttributes), iBrowser);
}

QString NFavorButton::GetFavorPath(const QMimeData* data) {
    if (!data || !data->hasUrls()) return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return QString();
    return urls.first().toLocalFile();
}

// The pane's own rows are tested first, so such a drag is judged by the remote rule alone and
// never falls through to the local file test. The null arguments leave out the path and
// attributes, which dropEvent fetches itself.
bool NFavorButton::Accepts(const QMimeData* data) const {
    if (!isEnabled() || !iBrowser || IsYouTube()) return false;
    // One of this pane's own remote rows, on a pane whose site keeps favourites.
    if (iBrowser->GetPromisedPath(data, nullptr, nullptr))
        return IsRemote() && NFavorites::GetOrgServerEqualTo(NFavorites::SiteOfPane(iBrowser)) != nullptr;
    return IsLocal() && !GetFavorPath(data).isEmpty();
}

bool NFavorButton::TakeDrag(QDragMoveEvent* event) const {
    if (!Accepts(event->mimeData())) {
        event->ignore();
        return false;
    }
    // The source may propose a move; setting a copy tells it that its item stays where it is.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void NFavorButton::dragEnterEvent(QDragEnterEvent* event) {
    if (TakeDrag(event)) setDown(true);
}

void NFavorButton::dragMoveEvent(QDragMoveEvent* event) {
    TakeDrag(event);
}

void NFavorButton::dragLeaveEvent(QDragLeaveEvent* event) {
    setDown(false);
    NMenuButton::dragLeaveEvent(event);
}

void NFavorButton::dropEvent(QDropEvent* event) {
    setDown(false);
    const QMimeData* data = event->mimeData();
    // Tested again because the pane or the button's state can have changed since the last drag
    // move. Passing it also guarantees that iBrowser is set for the code below.
    if (!Accepts(data)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    QString path;
    uint32_t attributes = 0;
    if (iBrowser->GetPromisedPath(data, &path, &attributes))
        AddRemoteFavor(path, attributes);
    else
        AddLocalFavor(GetFavorPath(data));
}
