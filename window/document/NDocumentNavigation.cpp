// Folder navigation (up, down, the path pop-up, history), synchronised browsing, pane refresh
// with the delayed remote refresh, and stop and disconnect.
#include "common/base/NAppHelp.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/XString.h"
#include "panes/NBackFwd.h"
#include "panes/NCounterItem.h"
#include "local/NLocalCopier.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "viewers/NTrace.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"
#include "window/document/NServerPath.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace {

// Path components split at "/"; "/" alone is one empty component.
QStringList Components(const QString& path) {
    // The root needs its own case because splitting it would give an empty list, the same as an
    // empty path. "/a/b" gives a and b, "/" gives one empty part, and JoinedPath turns that part
    // back into "/".
    if (path == QLatin1String("/")) return {QString()};
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts;
}

// Gives an empty result for both the root and an empty path, so callers test for emptiness before
// they compare names; otherwise two roots would count as folders of the same name.
QString LastName(const QString& path) {
    const QStringList parts = Components(path);
    return parts.isEmpty() ? QString() : parts.last();
}

// An empty list gives "/", so a path stripped of all its parts ends at the root.
QString JoinedPath(const QStringList& parts) {
    return QStringLiteral("/") + parts.join(QLatin1Char('/'));
}

// Qt reports the Command key as ControlModifier on macOS. Holding it leaves the opposite pane
// where it is for this one action.
bool CommandHeld() {
    return QApplication::keyboardModifiers() & Qt::ControlModifier;
}

} // namespace

// ===== Synchronised browsing
// ===================================================================================

void NDocument::SynchroActionForBrowser(NFileBrowser* pane,
                                        const std::function<bool(NFileBrowser*, QString*)>& condition,
                                        const std::function<void(NFileBrowser*, const QString&)>& action) {
    // Runs a navigation step on the opposite pane as well. The condition decides whether that pane
    // can follow and may fill in the value, usually a path, that the action then receives; without
    // a condition the action runs with an empty value.
    if (!iSynchroBrowsing() || CommandHeld() || !pane || !action) return;
    NFileBrowser* opposite = pane->iOppositeBrowser;
    if (!opposite) return;
    QString value;
    if (condition && !condition(opposite, &value)) return;
    // The action calls the same navigation methods on the opposite pane, and those come back to
    // this function. The flag marks that nested round and has to be cleared once the action
    // returns.
    iSynchroBrowsingLocked = true;
    action(opposite, value);
    iSynchroBrowsingLocked = false;
}

// ===== Up and down
// ===============================================================================================

void NDocument::GoFolderUp(int tag) {
    GoFolderUp(GetBrowserObjectForType(tag));
}

void NDocument::GoFolderUp(NFileBrowser* pane) {
    if (!pane) return;
    // Protocol 12 goes up by a login command with three empty strings instead of CDUP.
    // ChangeRemoteDirByCombo treats the same protocol apart too.
    if (pane->ConnectInfo() && pane->ConnectInfo()->iProtocol == 12 && pane->Type() == 1) {
        BeginAsyncCommand(YNMR_CMD_LOGIN, CommandParameter::Strings({XString(""), XString(""), XString("")}),
                          pane);
        return;
    }
    if (pane->Type() == 2)
        GoLocalFolderUp(pane);
    else
        GoRemoteFolderUp(pane);
}

// The folder just left is passed on as the name to select, so going up from /a/b shows /a with b
// selected.
bool NDocument::GoLocalFolderUp(NFileBrowser* pane) {
    const QString current = pane->iCurrentPathString();
    if (current.isNull()) return false;
    // Above the root lies the empty path, which the panes show under the computer's name.
    if (current == QLatin1String("/")) return RefreshBrowserAndCombo(pane, QString(), QString());
    const QFileInfo info(current);
    if (!RefreshBrowserAndCombo(pane, info.absolutePath(), info.fileName())) return false;
    NFileBrowser* opposite = pane->iOppositeBrowser;
    if (opposite && opposite->Type() == 1) {
        const QString name = LastName(opposite->RemotePath());
        // The server side follows only out of a folder of the same name: leaving /Users/me/site
        // takes /www/site up as well, but leaves /www/other alone. The name comes from info, since
        // the local pane has already moved by now.
        if (!name.isEmpty() && name == info.fileName())
            SynchroActionForBrowser(pane, nullptr,
                                    [this](NFileBrowser* other, const QString&) { GoRemoteFolderUp(other); });
    }
    return true;
}

// The path is read before the command starts, because the opposite pane is compared with the
// folder being left, not with the one being entered.
bool NDocument::GoRemoteFolderUp(NFileBrowser* pane) {
    const QString remembered = pane->RemotePath();
    pane->SetSelectRemoteOn(LastName(remembered));
    pane->iUseOfflineBrowsing = true;
    KeepPlace(pane);
    // A refused command ends the step here, so the opposite pane doesn't move without this one.
    if (!BeginAsyncCommand(YNMR_CMD_CDUP, {}, pane)) return false;
    SynchroActionForBrowser(
        pane,
        [remembered](NFileBrowser* other, QString*) {
            // Two server panes go up together whatever their folders are called; a local pane
            // needs the matching name.
            if (other->Type() == 1) return true;
            const QString name = LastName(remembered);
            return !name.isEmpty() && name == LastName(other->iCurrentPathString());
        },
        [this](NFileBrowser* other, const QString&) {
            if (other->Type() == 1)
                GoRemoteFolderUp(other);
            else
                GoLocalFolderUp(other);
        });
    return true;
}

// True means the entry has been dealt with, which includes a missing entry and a broken link.
// False is kept for a link to something other than a folder, which the caller has to handle
// itself.
bool NDocument::GoLocalFolderDown(NFileBrowser* pane, FileInfoClass* entry) {
    if (!entry) return true;
    QString path = entry->iPath.Value() ? QFile::decodeName(entry->iPath.Value()) : QString();
    if (entry->iAttributes & kFileLink) {
        const QString resolved = NAppHelp::StringByResolvingSymlinksAndAliasesFor(path);
        if (resolved.isEmpty()) {
            // Plain assignment replaces the earlier attributes, so the row no longer carries what
            // it was marked with before.
            entry->iAttributes = kFileBadLink;
            return true;
        }
        if (!QFileInfo(resolved).isDir()) return false;
        // Once known to lead to a folder, the link carries the folder mark too. The pane then
        // enters the target's path, not the link's.
        entry->iAttributes |= kFileFolder;
        path = resolved;
    }
    SwitchToVisitedLocalFolder(path, pane);
    return true;
}

void NDocument::GoRemoteFolderDown(NFileBrowser* pane, const FileInfoClass* entry) {
    if (!pane || !entry || entry->iName.IsEmpty()) return;
    // The command and the closures below work on a copy, so they don't depend on the row's entry
    // staying in place once the folder starts to change.
    const FileInfoClass copy = *entry;
    pane->SetSelectRemoteOn(QStringLiteral(".."));
    pane->iUseOfflineBrowsing = true;
    KeepPlace(pane);
    if (!BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(copy.iName), pane)) return;
    // The decoded name serves the local side, which needs text for a path. An opposite server pane
    // gets the copied entry with its raw name. If decoding yields nothing, neither kind of pane
    // follows.
    const QString name = pane->DecodeRemoteText(copy.iName.CreateCFData());
    SynchroActionForBrowser(
        pane,
        [name](NFileBrowser* other, QString* value) {
            if (name.isEmpty()) return false;
            if (other->Type() == 1) return true;
            *value = QDir(other->iCurrentPathString()).filePath(name);
            return QFileInfo(*value).isDir();
        },
        [this, copy](NFileBrowser* other, const QString& value) {
            if (other->Type() == 1)
                GoRemoteFolderDown(other, &copy);
            else
                RefreshBrowserAndCombo(other, value, QStringLiteral(".."));
        });
}

// A server pane opposite is taken along by the same number of steps, up or down. That is worked
// out first, while the local pane still shows the folder the steps are counted from.
void NDocument::SwitchToVisitedLocalFolder(const QString& path, NFileBrowser* pane) {
    if (!pane) return;
    const QString current = pane->iCurrentPathString();
    SynchroActionForBrowser(
        pane,
        [path, current](NFileBrowser* other, QString* value) {
            if (path.isEmpty() || other->Type() != 1) return false;
            const QStringList t = Components(path), c = Components(current);
            QStringList o = Components(other->RemotePath());
            if (t.size() >= c.size()) {
                // The parts of the target beyond the current depth are added to the server's path.
                // From /a/b to /a/b/x/y, a server pane in /www goes to /www/x/y.
                o << t.mid(c.size());
                *value = JoinedPath(o);
                return true;
            }
            if (!o.isEmpty()) {
                const qsizetype levels = c.size() - t.size();
                for (qsizetype i = 0; i < levels; ++i) {
                    // Climbing stops at the server's first-level folder, so the last remaining
                    // part is kept.
                    if (o.size() <= 1) break;
                    // Each level left must have the same name on both sides. From /a/b/c to /a, a
                    // server pane in /www/b/c goes to /www, while one in /www/z/c stays, since z
                    // is not b.
                    if (c[c.size() - 1 - i] != o.last()) return false;
                    o.removeLast();
                }
            }
            *value = JoinedPath(o);
            return true;
        },
        [this](NFileBrowser* other, const QString& value) {
            // The joined path is display text; RealFileName turns it back into the name the server
            // uses.
            SwitchToVisitedRemoteFolder(other->RealFileName(value).CreateCFData(), other);
        });
    RefreshBrowserAndCombo(pane, path, QStringLiteral(".."));
}

// Takes the path in the server's own bytes. The decoded form is used to compare and to move the
// opposite pane, while the command gets the original bytes, so a name that doesn't decode well
// still reaches the server unchanged.
void NDocument::SwitchToVisitedRemoteFolder(const QByteArray& path, NFileBrowser* pane) {
    if (!pane || path.isNull()) return;
    const QString target = pane->DecodeRemoteText(path);
    const QString current = pane->RemotePath();
    SynchroActionForBrowser(
        pane,
        [target, current](NFileBrowser* other, QString* value) {
            if (target.isEmpty()) return false;
            const QStringList t = Components(target), c = Components(current);
            QStringList o =
                Components(other->Type() == 1 ? other->RemotePath() : other->iCurrentPathString());
            // Works like the local case, but without a floor: the opposite path may be stripped
            // down to the root. From /www/site/css to /www, a local pane in /Users/me/site/css
            // goes to /Users/me.
            if (t.size() < c.size()) {
                for (qsizetype i = 0; i < c.size() - t.size(); ++i) {
                    if (o.isEmpty() || c[c.size() - 1 - i] != o.last()) return false;
                    o.removeLast();
                }
            } else if (t.size() > c.size()) {
                o << t.mid(c.size());
            }
            *value = JoinedPath(o);
            // A local folder can be checked at once, so a missing one keeps that pane where it is.
            // A server folder shows whether it exists when the command runs.
            return other->Type() == 1 || QFileInfo(*value).isDir();
        },
        [this](NFileBrowser* other, const QString& value) {
            if (other->Type() == 2)
                SwitchToVisitedLocalFolder(value, other);
            else
                SwitchToVisitedRemoteFolder(other->RealFileName(value).CreateCFData(), other);
        });
    pane->SetSelectRemoteOn(QStringLiteral(".."));
    pane->iUseOfflineBrowsing = true;
    BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(XString(path.constData())), pane);
}

// ===== Path pop-up and history
// ==================================================================================

void NDocument::ChangeDirByCombo(NFileBrowser* pane, int index) {
    if (!pane) return;
    if (pane->Type() == 2)
        ChangeLocalDirByCombo(pane, index);
    else if (pane->Type() == 1)
        ChangeRemoteDirByCombo(pane, index);
}

// An index outside the list, such as -1, keeps the item the pop-up already shows.
void NDocument::ChangeLocalDirByCombo(NFileBrowser* pane, int index) {
    QComboBox* combo = pane->iPathSelector;
    if (!combo) return;
    if (index >= 0 && index < combo->count()) combo->setCurrentIndex(index);
    QString title;
    int levels = 0;
    const QVariant chosen = WndController::GetSelectedFolderFromCombo(combo, &title, &levels);
    KeepPlace(pane);
    // An item without a path stands for the computer level and is passed on as an empty path. The
    // remote pop-up has no such level and ignores an empty path.
    SwitchToVisitedLocalFolder(chosen.isValid() ? chosen.toString() : QString(), pane);
}

void NDocument::ChangeRemoteDirByCombo(NFileBrowser* pane, int index) {
    QComboBox* combo = pane->iPathSelector;
    if (!combo) return;
    if (index >= 0 && index < combo->count()) combo->setCurrentIndex(index);
    QString title;
    int levels = 0;
    const QString path = WndController::GetSelectedFolderFromCombo(combo, &title, &levels).toString();
    if (path.isEmpty()) return;
    if (pane->ConnectInfo() && pane->ConnectInfo()->iProtocol == 12) {
        // This protocol gets the last name of the chosen path, not the full path.
        const QString last = LastName(path);
        if (!last.isEmpty())
            BeginAsyncCommand(YNMR_CMD_CWD, CommandParameter::Path(XString(last.toUtf8().constData())), pane);
        return;
    }
    KeepPlace(pane);
    SwitchToVisitedRemoteFolder(pane->RealFileName(path).CreateCFData(), pane);
    // This has to follow the call above, which sets the selection to the parent row; set earlier,
    // the title would be overwritten.
    if (!title.isEmpty()) pane->SetSelectRemoteOn(title);
}

void NDocument::UpdatePathSelector(NFileBrowser* pane) {
    if (!pane || !pane->iPathSelector) return;
    if (pane->Type() == 1)
        WndController::SetRemoteComboPath(pane, false);
    else
        WndController::SetLocalCombo(pane->iPathSelector, pane->iCurrentPathString());
}

// A locked pane has work running in its present folder, such as a local copy, so history waits
// until it is unlocked.
bool NDocument::GoBack(NFileBrowser* pane) {
    if (!pane || pane->Locked()) return false;
    return NPaneDocument::GoBack(pane);
}

bool NDocument::GoForward(NFileBrowser* pane) {
    if (!pane || pane->Locked()) return false;
    return NPaneDocument::GoForward(pane);
}

// ===== Refresh
// ======================================================================================================

bool NDocument::RefreshBrowser(NFileBrowser* pane, const QString& dir, const QString& select) {
    // A local pane takes one of three ways: the same folder without a refresh mark gets its title
    // and selection, the same folder with the mark has its rows read again, and another folder is
    // loaded. A pane of another type reports success without being changed.
    if (!pane) return false;
    if (pane->Type() != 2) return true;
    const QString current = pane->iCurrentPathString();
    if (dir == current && !pane->iNeedRefresh) {
        // The title is the folder's name. The root has none, so its path is shown, and the empty
        // path takes the computer's name.
        if (NTabs* tabs = pane->iTabs)
            tabs->SetTitleForTabWithBrowser(pane, dir.isEmpty() ? NAppHelp::ComputerName()
                                                  : QFileInfo(dir).fileName().isEmpty()
                                                      ? dir
                                                      : QFileInfo(dir).fileName());
        if (!select.isEmpty()) pane->SelectName(select);
        return true;
    }
    // The empty path is let through because the computer level is no directory on disk. A missing
    // folder returns false before anything in the pane has changed.
    if (!dir.isEmpty() && !QFileInfo(dir).isDir()) return false;
    if (dir == current && pane->iNeedRefresh) {
        pane->iNeedRefresh = false;
        pane->RefreshForRow(pane->pParentRow());
        return true;
    }
    // The parent row is not worth selecting in a freshly loaded folder, so ".." is passed on as no
    // selection.
    ShowLocalFolder(pane, dir, select == QLatin1String("..") ? QString() : select, true);
    if (NTabs* tabs = pane->iTabs)
        tabs->SetTitleForTabWithBrowser(pane, dir.isEmpty() ? NAppHelp::ComputerName()
                                              : QFileInfo(dir).fileName().isEmpty()
                                                  ? dir
                                                  : QFileInfo(dir).fileName());
    pane->iNeedRefresh = false;
    return true;
}

// The pop-up changes after the pane has accepted the folder, so a failed move leaves both on the
// old path.
bool NDocument::RefreshBrowserAndCombo(NFileBrowser* pane, const QString& dir, const QString& select) {
    if (!RefreshBrowser(pane, dir, select)) return false;
    if (pane->iPathSelector) WndController::SetLocalCombo(pane->iPathSelector, dir);
    return true;
}

void NDocument::RefreshBrowser(NFileBrowser* pane) {
    if (!pane) return;
    if (pane->Type() != 1) {
        // Without the mark, asking for the folder already shown would set the title and read
        // nothing.
        pane->iNeedRefresh = true;
        RefreshBrowser(pane, pane->iCurrentPathString(), QString());
        return;
    }
    CFtpClient* client = pane->Client();
    if (!client || !client->iConnected.Get()) return;
    // Both steps are needed for a listing that comes from the server: navigation turns offline
    // browsing on, and the client still remembers the folder it listed last.
    pane->iUseOfflineBrowsing = false;
    client->ForgetCurrentFolder();
    BeginAsyncCommand(YNMR_CMD_RELIST, CommandParameter::Path(XString("")), pane);
}

void NDocument::RefreshBrowser(NFileBrowser* pane, bool force) {
    if (!pane) return;
    if (force) pane->iNeedRefresh = true;
    RefreshBrowser(pane);
}

// Compares whole paths, so a pane showing a folder inside or above the given one is not read
// again.
void NDocument::RefreshLocalBrowsersWithDir(const QString& path) {
    for (NFileBrowser* pane : {iLBrws, iRBrws})
        if (pane && pane->Type() == 2 && pane->iCurrentPathString() == path) {
            pane->iNeedRefresh = true;
            RefreshBrowser(pane, path, QString());
        }
}

void NDocument::RefreshLocalBrowsers() {
    // No mark is set here: a pane has its rows read again if it was already marked, and otherwise
    // gets its title.
    for (NFileBrowser* pane : {iLBrws, iRBrws})
        if (pane && pane->Type() == 2) RefreshBrowser(pane, pane->iCurrentPathString(), QString());
}

// Collects requests for a second before any listing starts. Each equal request starts the wait
// afresh, so five uploads 200 ms apart lead to one listing a second after the last of them.
void NDocument::RefreshRemoteBrowsersForServer(const CServerInfo& server, const QByteArray& path) {
    auto request = std::make_unique<NServerPath>(server, path);
    // An equal request waiting is replaced: one listing follows a burst.
    for (auto it = iPendingRefresh.begin(); it != iPendingRefresh.end(); ++it)
        if (it->first->isEqual(*request)) {
            // The timer is stopped first because deleteLater leaves it alive until the event loop
            // gets to it.
            it->second->stop();
            it->second->deleteLater();
            iPendingRefresh.erase(it);
            break;
        }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // The plain pointer serves to find the entry again by address. It is not followed, so an entry
    // that has since been replaced is simply not found.
    NServerPath* key = request.get();
    connect(timer, &QTimer::timeout, this, [this, key, timer] {
        for (auto it = iPendingRefresh.begin(); it != iPendingRefresh.end(); ++it)
            if (it->first.get() == key) {
                // The order counts here. The request is copied because erasing the entry destroys
                // it, and the entry is erased before the refresh because a busy pane puts an equal
                // request back into this same list.
                const NServerPath held = *it->first;
                iPendingRefresh.erase(it);
                timer->deleteLater();
                RefreshRemoteBrowsersForServerPath(held);
                return;
            }
    });
    iPendingRefresh.emplace_back(std::move(request), timer);
    timer->start(1000);
}

// Goes through every tab on both sides, not just the two panes in view.
void NDocument::RefreshRemoteBrowsersForServerPath(const NServerPath& request) {
    if (!iWC || !iWC->RTab()) return;
    // One refusal repeats the whole request, so panes that accepted it are listed a second time as
    // well.
    bool refused = false;
    for (NTabs* tabs : {iWC->LTab(), iWC->RTab()}) {
        if (!tabs) continue;
        for (NFileBrowser* pane : tabs->Browsers()) {
            const CServerInfo* site = pane->ConnectInfo();
            // A pane whose client is lent lists its folder when it takes the client back.
            if (pane->Type() != 1 || !site || !pane->iStolenFtpWithPath.isEmpty()) continue;
            // Address and user decide whether a pane belongs to the server; the other site
            // settings are not compared.
            if (QByteArray(site->iAddr.CStr()) != QByteArray(request.ServerInfo().iAddr.CStr()) ||
                QByteArray(site->iUser.CStr()) != QByteArray(request.ServerInfo().iUser.CStr()))
                continue;
            if (request.Path().isEmpty()) {
                // Without a path, the first matching pane is refreshed in full and the search ends
                // there.
                RefreshBrowser(pane);
                return;
            }
            const XString folder = pane->RealFileName(pane->RemotePath());
            XString remainder;
            // A result of 0 means the path has nothing to do with the pane's folder. With 2 there
            // is a remainder, which goes behind the marker so that the command names that part
            // too; other results send the marker alone.
            const int relation = XString(request.Path().constData()).IsSubPathOf(folder.CStr(), &remainder);
            if (relation == 0) continue;
            QByteArray parameter(NFileBrowser::kRefreshMarker);
            if (relation == 2) parameter.append(remainder.CreateCFData());
            if (!BeginAsyncCommand(YNMR_CMD_LISTDIR, CommandParameter::Path(XString(parameter.constData())),
                                   pane))
                refused = true;
        }
    }
    // A busy pane never loses its refresh: it comes back a second later.
    if (refused) RefreshRemoteBrowsersForServer(request.ServerInfo(), request.Path());
}

// ===== Control lookups and names
// ====================================================================================

NFileBrowser* NDocument::GetBrowserObjectForType(int tag) const {
    for (int left : kLeftTags)
        if (tag == left) return iLBrws;
    for (int right : kRightTags)
        if (tag == right) return iRBrws;
    return nullptr;
}

QWidget* NDocument::GetControl(int type, NFileBrowser* pane) const {
    if (!pane) return nullptr;
    if (type == 4 || type == 9 || type == 16 || type == 17) return pane->iPathSelector;
    return nullptr;
}

// Tries the plain name, then the name with 1 to 97 behind it. If all of them are taken the result
// is empty, and the caller must not create a folder from it.
QString NDocument::GetRemoteNewFolderName(NFileBrowser* pane) const {
    if (!pane) return {};
    const QString base = Localization::Text(QStringLiteral(MLOC("NewFold")));
    if (!pane->FileNameExists(base)) return base;
    for (int i = 1; i <= 97; ++i) {
        const QString name = QStringLiteral("%1 %2").arg(base).arg(i);
        if (!pane->FileNameExists(name)) return name;
    }
    return {};
}

void NDocument::SetFolder(uint32_t code, NFileBrowser* pane) {
    if (!pane) return;
    QString folder;
    // This code leaves the folder empty, which leads to the computer level.
    if (code != 0x7364736B /* 'sdsk' */) {
        folder = NAppHelp::RealDirectory(code);
        // Two of the codes have a fixed path to fall back on when the system names no folder; any
        // other unresolved code leaves the pane as it is.
        if (folder.isEmpty()) {
            if (code == 0x61707073 /* 'apps' */)
                folder = QStringLiteral("/Applications");
            else if (code == 0x69737364 /* 'issd' */)
                folder = QDir::homePath() + QStringLiteral("/Downloads");
            else
                return;
        }
        folder = NAppHelp::StringByResolvingSymlinksAndAliasesFor(folder);
    }
    // A server pane has to give up its session first, because RefreshBrowser shows folders in
    // local panes and would pass over this one.
    if (pane->Type() == 1) SetDisconnectedState(pane);
    RefreshBrowserAndCombo(pane, folder, QStringLiteral(".."));
}

// ===== Stop and disconnect
// ============================================================================================

bool NDocument::BrowserCanBeStopped(NFileBrowser* pane) const {
    if (!pane) return false;
    if (pane->iLocalCopyInProgress || pane->iLocalZipInProgress) return true;
    // The NOOP command keeps an idle connection open. It is not the user's work, so it doesn't
    // offer a stop.
    return pane->Type() == 1 && pane->iAsyncCommand != 0 && pane->iAsyncCommand != YNMR_CMD_NOOP;
}

bool NDocument::BrowserCanBeDisconnected(NFileBrowser* pane) const {
    return pane && pane->Type() == 1;
}

bool NDocument::AnyBrowserCanBeStopped() const {
    return BrowserCanBeStopped(iLBrws) || BrowserCanBeStopped(iRBrws);
}

bool NDocument::AnyBrowserCanBeDisconnected() const {
    return BrowserCanBeDisconnected(iLBrws) || BrowserCanBeDisconnected(iRBrws);
}

// Commands 1, 2 and 3 are stopped by disconnecting; any other is first asked to end with the
// connection kept.
bool NDocument::Stop(NFileBrowser* pane) {
    if (pane && pane->Type() == 1 &&
        (pane->iAsyncCommand == 1 || pane->iAsyncCommand == 2 || pane->iAsyncCommand == 3))
        return Stop(pane, true);
    return Stop(pane, false);
}

bool NDocument::Stop(NFileBrowser* pane, bool disconnect) {
    if (!pane) return false;
    // This applies to the pane that was asked, even if the opposite one turns out to be the
    // target.
    pane->ClearWaitingForList();
    // The given pane comes first, then its opposite. Stopping an idle local pane next to a server
    // pane therefore acts on the server pane. When disconnecting, a running local copy doesn't
    // count.
    auto passes = [&](NFileBrowser* p) {
        if (!p) return false;
        if (disconnect) return BrowserCanBeDisconnected(p);
        return BrowserCanBeStopped(p) || BrowserCanBeDisconnected(p);
    };
    NFileBrowser* target = passes(pane)                     ? pane
                           : passes(pane->iOppositeBrowser) ? pane->iOppositeBrowser.data()
                                                            : nullptr;
    if (!target) return false;
    if (target->Type() != 1) {
        // A local copy ends within a second; archives come with their own work.
        if (!target->iLocalCopyInProgress) return false;
        // This asks the copier to end; the pane stays locked until LocalCopyFinished runs.
        target->LocalCopier()->Abort();
        return true;
    }
    NTrace* trace = target->Trace();
    CFtpClient* client = target->Client();
    const int command = target->iAsyncCommand;
    // Must be read before StopCommand below. A first stop asks the command to end; a second one,
    // while that request is still open, disconnects, which gives a way out when the server doesn't
    // answer.
    const bool stoppedBefore = client && client->StopRequested();
    // Disconnecting is also the outcome when nothing is running, since there is no command to
    // interrupt.
    if (command == 0 || command == YNMR_CMD_NOOP || !client || disconnect || stoppedBefore || command == 1 ||
        command == 3) {
        if (trace)
            trace->AppendText(Localization::Text(QStringLiteral(MLOC("UserDisc"))) + QLatin1Char('\r'),
                              NTrace::kStyleError);
        target->iAsyncCommand = 0;
        SetDisconnectedState(target);
        target->TransferFromBrwsFinished();
    } else {
        // Sizes still being counted will not be completed, so their rows show a dash. This has to
        // come before the list is disposed of, as it supplies the names.
        for (int i = 0; i < target->CounterListSize(); ++i)
            target->ChangeSizeItem(target->CounterListItem(i)->iDisplayedName, QStringLiteral("-"));
        target->DisposeCounterList();
        if (trace)
            trace->AppendText(Localization::Text(QStringLiteral(MLOC("UserStop"))) + QLatin1Char('\r'),
                              NTrace::kStyleError);
        client->StopCommand();
        // The two relay commands show a transfer in the pane, which has to be ended here.
        if (command == YNMR_CMD_RELAY || command == YNMR_CMD_RELAYLIST) target->TransferFromBrwsFinished();
        target->SetAbortMode(QStringLiteral(MLOC("StatABOR")));
    }
    if (iWC) iWC->ScheduleMenuValidation();
    return true;
}

// ===== Tabs and selection ==================================================================================

NFileBrowser* NDocument::NewTab() {
    NFileBrowser* pane = SelectedBrowser();
    NTabs* tabs = pane ? pane->iTabs : nullptr;
    if (!tabs) return nullptr;
    QString path;
    // Setting 1 opens the home folder, 2 and 3 both open the local folder of the selected pane,
    // and any other value leaves the path empty.
    switch (UserDefaults::Standard().Integer(QStringLiteral("newTabContent"))) {
    case 1:
        path = QDir::homePath();
        break;
    case 2:
    case 3:
        path = pane->iCurrentPathString();
        break;
    default:
        break;
    }
    return tabs->AddTab(NAppHelp::ComputerName(), true, path);
}

void NDocument::SelectAll() {
    NFileBrowser* pane = SelectedBrowser();
    // With no pane selected, the left one takes the command.
    if (!pane) pane = iLBrws;
    if (pane) pane->SelectAll();
}
