// When the window's commands may run: one function of rules (validateMenuItem) for the main
// menu, the pane's context menu and the keys, and the availability questions it shares with
// drag and drop (may the chosen items be copied, deleted, renamed, linked; may a folder be made).
// The rules look at the selected pane, its kind, its site and the rows a command would act on.
#include "common/util/NAppHelpUi.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CServerInfo.h"
#include "engine/records/FileInfoClass.h"
#include "panes/NBackFwd.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserRow.h"
#include "panes/NTypeHeadOutline.h"
#include "panes/PaneSeam.h"
#include "platform/Localization.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QAction>

namespace {

bool Is(const QString& action, const char* name) {
    return action == QLatin1String(name);
}

// Leaves an item alone when its text already matches, so validating the same menu again changes
// nothing.
void SetTitle(QAction* item, const char* key) {
    const QString text = Localization::Text(QString::fromLatin1(key));
    if (item->text() != text) item->setText(text);
}

// Gives -1 for a missing pane or a pane without a site, so comparisons with a protocol number
// simply fail and callers need no null test.
int Protocol(const NFileBrowser* pane) {
    const CServerInfo* site = pane ? pane->ConnectInfo() : nullptr;
    return site ? site->iProtocol : -1;
}

bool IsUpDir(const NFileBrowserRow* row) {
    return row && row->iName == QLatin1String("..");
}

} // namespace

// ===== Availability =======================================================================================

QList<NFileBrowserRow*> NDocument::ChosenRows(NFileBrowser* pane) {
    // Takes the outline's context-menu indexes. An index that yields no row is skipped, so the
    // list can be shorter than the selection, and it is empty for a null pane or one without an
    // outline. The pointers are the outline's own rows, not copies.
    QList<NFileBrowserRow*> rows;
    if (NTypeHeadOutline* outline = pane ? pane->Browser() : nullptr)
        for (int index : outline->IndexesToProcessForContextMenu())
            if (NFileBrowserRow* row = outline->ItemAtRow(index)) rows << row;
    return rows;
}

// Panes of another type than 1 never count as busy here, whatever iAsyncCommand holds.
bool NDocument::BusyRemote(const NFileBrowser* pane) {
    return pane && pane->Type() == 1 && pane->iAsyncCommand != 0;
}

// Two or more rows pass without a look at their names: [".."] gives false, ["..", "a"] gives true.
// Code that then acts on the rows has to skip ".." itself.
bool NDocument::AnyFileSelectedOtherThenUpDir(const QList<NFileBrowserRow*>& rows) {
    return rows.size() > 1 || (rows.size() == 1 && !IsUpDir(rows.first()));
}

// The low four bits tell the kind of copy and the bits of 0xF0 refuse it. Between two shown panes
// 1 is like to like, 2 local to remote and 3 remote to local; with one pane shown it is 4 from a
// local pane and 5 from a remote one. Plain 0xF0 means no copy is possible at all.
int NDocument::DetermineCopyFunctionFor(NFileBrowser* pane) const {
    if (!pane || !iWC) return 0xF0;
    const bool one = iWC->CollapsedSide() != WndController::kNoneCollapsed;
    NFileBrowser* opposite = pane->iOppositeBrowser;
    int code = 0xF0;
    if (pane->Type() == 2) {
        code = one ? 4 : !opposite ? 0xF0 : opposite->Type() == 2 ? 1 : opposite->Type() == 1 ? 2 : 0xF0;
    } else if (pane->Type() == 1) {
        code = one ? 5 : !opposite ? 0xF0 : opposite->Type() == 2 ? 3 : opposite->Type() == 1 ? 1 : 0xF0;
        // The kind survives the refusal, 3 becoming 0xF3, so validateMenuItem can still pick the
        // title of the disabled item.
        if (code != 0xF0 && pane->Locked()) code |= 0xF0;
    }
    // Past this return opposite can't be null, because a missing opposite pane has already
    // produced 0xF0. The drop test below relies on that.
    if (code == 0xF0 || one) return code;
    // Would the other pane take the first chosen item, dropped on its folder?
    std::vector<NFileBrowserRow*> first;
    for (NFileBrowserRow* row : ChosenRows(pane))
        if (row->iItemID() && !IsUpDir(row)) {
            first.push_back(row);
            break;
        }
    // One item stands for the whole selection. With nothing but ".." or rows without an entry
    // chosen, the copy is refused as well.
    if (first.empty() || opposite->ValidateRowsDrop(pane, first) == Qt::IgnoreAction) code |= 0xF0;
    return code;
}

// Answers in the same form as the copy codes: 1 allows a delete, 0xF1 is a disabled delete and
// 0xF2 a disabled eject. validateMenuItem takes the title from the low four bits and enables the
// item below 16.
int NDocument::DetermineDeleteFunctionFor(NFileBrowser* pane, const QList<NFileBrowserRow*>& rows) const {
    if (!pane) return 0;
    if (pane->Type() == 2) {
        if (rows.isEmpty()) return 0xF2;
        int withPath = 0, volumes = 0;
        for (const NFileBrowserRow* row : rows) {
            const FileInfoClass* entry = row->iItemID();
            // Rows without a path and ".." don't count, so a selection made of nothing else ends
            // as 0xF2 below.
            if (!entry || !entry->iPath.Value() || IsUpDir(row)) continue;
            ++withPath;
            if (entry->iAttributes & kFileVolumeOrTop) ++volumes;
        }
        if (withPath == 0) return 0xF2;
        // Volumes are ejected, which this program does not do: their eject stays disabled.
        return volumes ? 0xF2 : 1;
    }
    if (BusyRemote(pane) || rows.isEmpty()) return 0xF1;
    // Several remote rows pass even with ".." among them; DeleteRemoteFiles leaves that row out
    // when it builds its list.
    if (rows.size() > 1) return 1;
    return IsUpDir(rows.first()) ? 0xF1 : 1;
}

bool NDocument::DetermineRenameFunctionFor(NFileBrowser* pane, bool checkSelection,
                                           const QList<NFileBrowserRow*>& rows) const {
    if (!pane || BusyRemote(pane)) return false;
    // With checkSelection false the question is whether the pane can rename at all, and rows isn't
    // looked at.
    if (!checkSelection) return true;
    // One item is renamed in place at a time.
    return rows.size() == 1 && !IsUpDir(rows.first());
}

bool NDocument::DetermineAliasFunctionFor(NFileBrowser* pane, const QList<NFileBrowserRow*>& rows) const {
    // Links of storage objects come with the links work; local items get their alias here.
    if (!pane || pane->Type() != 2 || rows.isEmpty()) return false;
    // The attribute test below covers a lone item. With several, MakeAlias tries them one by one
    // and reports those that fail.
    if (rows.size() > 1) return true;
    const NFileBrowserRow* row = rows.first();
    const FileInfoClass* entry = row->iItemID();
    return !IsUpDir(row) && entry &&
           !(entry->iAttributes & (0x800 | kFileOverwrite | kFileBadLink | kFileLink | kFileVolumeOrTop));
}

bool NDocument::DetermineNewFolderFunctionFor(NFileBrowser* pane) const {
    if (!pane) return false;
    // A local pane without a current path has nowhere to put the folder.
    if (pane->Type() == 2 && pane->iCurrentPathString().isEmpty()) return false;
    if (BusyRemote(pane)) return false;
    if (pane->Type() != 1 && pane->Type() != 2) return false;
    return Protocol(pane) != 12;
}

// ===== Menu items =========================================================================================

bool NDocument::validateMenuItem(QAction* item) const {
    // Rules run from general to particular: unknown commands, the window's own ones, then those
    // that need a selected pane. Titles are set along the way, often before a refusal, so a
    // disabled item still reads correctly for the pane.
    const QString action = item->property("action").toString();
    if (!HasCommand(action)) return false;
    const int tag = NAppHelpUi::Tag(item);
    // The window's own commands.
    if (Is(action, "ToggleDrawer:") || Is(action, "ChangeTwoOneBrowser:") || Is(action, "performClose:") ||
        Is(action, "ShowTrace:"))
        return true;

    NFileBrowser* pane = SelectedBrowser();
    if (!pane) return false;
    const int type = pane->Type();
    const bool batch = type == 8;
    const bool youTube = type == 1 && Protocol(pane) == 12;
    const bool s3 = type == 1 && Protocol(pane) == 11;
    // An empty remote path and "/" both count as the root, where moving is refused below.
    const bool s3Root = s3 && (pane->RemotePath().isEmpty() || pane->RemotePath() == QLatin1String("/"));
    const bool zip = pane->ContainsZipListing() != nullptr;
    const bool busyLocally = pane->iLocalCopyInProgress || pane->iLocalZipInProgress;
    const bool noFolder = type == 2 && pane->iCurrentPathString().isEmpty();
    // Read once, so the rules below judge the same selection.
    const QList<NFileBrowserRow*> rows = ChosenRows(pane);
    NFileBrowser* opposite = pane->iOppositeBrowser;

    if (Is(action, "ChangeTab:")) {
        NTabs* tabs = PaneSeam::Tabs(pane);
        return tabs && tabs->CanDragTabs();
    }
    if (Is(action, "CloseTab")) {
        NTabs* tabs = PaneSeam::Tabs(pane);
        // The last tab of a pane can't be closed by this command.
        return tabs && tabs->Count() > 1;
    }
    if (Is(action, "DisconnectFtp:")) return AnyBrowserCanBeDisconnected();
    // One sheet at a time on a window.
    if (Is(action, "QuickConnect:")) return !busyLocally && !SheetIsUp();
    if (Is(action, "NewFolder:")) {
        // Just the item with tag 17 is retitled; another item that carries the same action keeps
        // its text.
        if (tag == 17)
            SetTitle(item, s3 && pane->RemotePath() == QLatin1String("/") ? MLOC("NewBucket1")
                                                                          : MLOC("NewFolder1"));
        return !batch && !zip && DetermineNewFolderFunctionFor(pane);
    }
    if (Is(action, "DeleteItem:")) {
        if (batch || youTube) return false;
        if (zip) {
            SetTitle(item, MLOC("MenuDelete"));
            return false;
        }
        // For a chosen volume the code is 0xF2: the low bits 2 select the eject title, and 0xF2 is
        // not below 16, so the item is disabled.
        const int code = DetermineDeleteFunctionFor(pane, rows);
        if ((code & 0xF) == 1) SetTitle(item, MLOC("MenuDelete"));
        if ((code & 0xF) == 2) SetTitle(item, MLOC("MenuEject"));
        return code < 16;
    }
    if (Is(action, "RenameItem:")) {
        if (batch || zip || s3 || youTube) return false;
        return DetermineRenameFunctionFor(pane, true, rows);
    }
    if (Is(action, "MakeDuplicate:")) {
        // A remote duplicate (download and duplicate) comes with its own work.
        if (batch || youTube || zip || rows.isEmpty() || noFolder || type != 2) return false;
        return !busyLocally && AnyFileSelectedOtherThenUpDir(rows);
    }
    if (Is(action, "UploadDownload:")) {
        if (batch) return false;
        // Set before the checks on rows, so the title follows the pane's type even with nothing
        // chosen.
        SetTitle(item, type == 1 ? MLOC("MenuDownload") : MLOC("MenuUpload"));
        if (zip || rows.isEmpty()) return false;
        if (type == 1) return !youTube;
        return opposite && opposite->Type() == 1;
    }
    if (Is(action, "CopyCommand:")) {
        if (batch || youTube) return false;
        // Tag 22 is the move, which ConfirmCopy carries out inside the selected pane, hence the
        // need for a current folder there.
        if (tag == 22 && noFolder) return false;
        if (iWC && iWC->CollapsedSide() != WndController::kNoneCollapsed) {
            if (tag == 21) SetTitle(item, type == 1 ? MLOC("MenuDownload") : MLOC("MenuCopyD"));
            return !zip && !rows.isEmpty();
        }
        const int code = DetermineCopyFunctionFor(pane);
        // Testing the low bits alone lets a refused copy such as 0xF2 take this title too.
        if (tag == 21 && ((code & 0xF) >= 1 && (code & 0xF) <= 3)) SetTitle(item, MLOC("MenuCopyD"));
        // A move stays in its own pane, so the copy code, which judges the opposite pane, has no
        // say in it.
        if (tag == 22) return !zip && !s3Root && AnyFileSelectedOtherThenUpDir(rows);
        if (!(code & 0xF0)) return true;
        const auto hasFolder = [](const NFileBrowser* side) {
            return side && (side->Type() == 1 ? !side->RemotePath().isEmpty()
                                              : !side->iCurrentPathString().isEmpty());
        };
        // A refused copy stays available for one row when the folders are known, since
        // ConfirmCopy's sheet accepts a typed path instead of the one it proposes.
        return rows.size() == 1 && hasFolder(pane) && (tag != 21 || hasFolder(opposite));
    }
    if (Is(action, "GoToFolder:")) {
        if (batch) return false;
        switch (tag) {
        case 1:
            return pane->CanGoUp();
        case 2:
            SetTitle(item, type == 2 ? MLOC("CompCombo") : MLOC("RootFoldName"));
            return pane->CanGoUp();
        case 4:
        case 5:
        case 6:
        case 7:
        case 10:
            return type == 2;
        case 100:
            return pane->BackFwd() && pane->BackFwd()->CanGoBack();
        case 101:
            return pane->BackFwd() && pane->BackFwd()->CanGoForward();
        case 8:
            // The go-to-folder sheet comes with its own work.
            return false;
        default:
            return true;
        }
    }
    if (Is(action, "MakeAlias:")) {
        if (batch) return false;
        SetTitle(item, s3 ? MLOC("HttpAuthUrl") : MLOC("MakeAlias"));
        return DetermineAliasFunctionFor(pane, rows);
    }
    if (Is(action, "NewTab:")) return true;
    if (Is(action, "selectAll:") || Is(action, "Refresh:")) return !batch;
    if (Is(action, "cut:") || Is(action, "copy:")) {
        if (batch) return false;
        if (Is(action, "copy:")) SetTitle(item, type == 1 ? MLOC("MenuCopyUrl") : MLOC("MenuCopy"));
        if (type == 1) {
            // Remote items can be copied, as the URL title tells, but not cut.
            if (youTube || Is(action, "cut:")) return false;
        } else if (!(type == 2 || (Is(action, "copy:") && type == 4))) {
            return false;
        }
        return !rows.isEmpty();
    }
    if (Is(action, "paste:")) return !pane->Locked() && pane->CanPaste();
    if (Is(action, "ShowContextMenu:")) return pane->Browser() != nullptr;
    // Toolbar and key commands that no menu item carries.
    if (Is(action, "UpDownCopy:")) {
        // While an upload list is still being built no further transfer is offered; UploadPaths
        // would refuse it anyway.
        if (rows.isEmpty() || iAddingDnDItems_) return false;
        if (type == 1) return !youTube;
        return type == 2 && opposite && opposite->Type() == 1 && opposite->Client() &&
               opposite->Client()->iLoggedIn.Get();
    }
    if (Is(action, "StopFtp:")) return AnyBrowserCanBeStopped();
    // A remote pane needs no selection because UploadItems opens a file dialog for it, while a
    // local pane sends its chosen rows.
    if (Is(action, "UploadItems:")) return !BusyRemote(pane) && (type == 1 || !rows.isEmpty());
    // Commands the window has but no rule above mentions are enabled.
    return true;
}
