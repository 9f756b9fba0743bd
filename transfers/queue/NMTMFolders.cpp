// Folder transfers in the queue: when a folder task's command has listed the remote folder
// (download, delete) or made it (upload), every item of the folder becomes a row below it, with
// its own task; folders among them become folder tasks in turn. When all rows of a folder task
// have ended, the folder task ends (a delete folder task then deletes the folder itself).
//
// A listing's entries are sorted out and their item lists made on a thread; the rows themselves
// are made and attached on the main thread only. A name the server gives becomes a local path
// only inside the folder it belongs to.
#include "common/prefs/NPrefs.h"
#include "engine/core/EngineClock.h"
#include "engine/core/EngineTypes.h"
#include "engine/local/LocalConfinement.h"
#include "engine/pool/NFtpTask.h"
#include "platform/Localization.h"
#include "transfers/NMTM.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <thread>

namespace {

// Trailing slashes are ignored: /srv/docs/ and /srv/docs both give docs. The path / keeps its one
// slash and gives an empty name, which the caller must check for. The pointer must not be null.
XString LastComponent(const char* path) {
    std::string_view text(path);
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    const size_t slash = text.rfind('/');
    return XString(std::string(slash == std::string_view::npos ? text : text.substr(slash + 1)).c_str());
}

// Keeps the closing slash, so a new last component can be appended directly: a/b gives a/, and a
// plain b gives an empty string.
XString FolderPartOf(const XString& name) {
    const std::string_view text = name.View();
    const size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) return XString("");
    return XString(std::string(text.substr(0, slash + 1)).c_str());
}

// These defaults hold when there are no preferences to ask: litter is skipped and links are not
// followed.
struct ListingSwitches {
    bool deletes = false;
    bool skipLitter = true;
    bool followLinks = false;
};

// The item lists of a folder's rows: the base entry (the folder being worked on), then the item.
std::vector<std::unique_ptr<CFileInfoList>>
MakeRowLists(const CFileInfoList& listing, const FileInfoClass& base, ListingSwitches switches) {
    std::vector<std::unique_ptr<CFileInfoList>> lists;
    auto& entries = const_cast<CFileInfoList&>(listing);
    FileInfoClass* entry = nullptr;
    // A listing has no header entry, so this starts at 0 and not at 1 as with a row's list.
    for (int index = 0; entries.GetNext(entry, index);) {
        if (!entry) continue;
        const QString display = NMTMRow::DisplayNameOf(*entry);
        // Litter files and links are left out of downloads only. A delete has to take them too,
        // because the folder itself is deleted after its contents.
        if (!switches.deletes && switches.skipLitter &&
            (display == QLatin1String(".DS_Store") || display == QLatin1String("Icon\r")))
            continue;
        if (!switches.deletes && (entry->iAttributes & kFileLink) && !switches.followLinks) continue;
        // These two name the folder itself and the one above it; taken as items they would send
        // the work round in circles or, in a delete, out of the chosen folder.
        if (display == QLatin1String("..") || display == QLatin1String(".")) continue;
        auto list = std::make_unique<CFileInfoList>();
        FileInfoClass* header = list->AddCopy(base);
        header->iDisplayName.AssignCFString(display);
        header->iAttributes |= kFileStayAfterDelete;
        FileInfoClass* item = list->AddCopy(*entry);
        if (switches.deletes) {
            // The remote folder goes into the item's path because CreateTaskForRow reads the place
            // of a delete from there.
            item->iPath = base.iName;
            item->iAttributes |= kFileStayAfterDelete;
        }
        lists.push_back(std::move(list));
    }
    return lists;
}

} // namespace

// ===== A listing arrives ===================================================================================

void NMTM::ListingReady(const CFileInfoList* listing, NMTMRow* folderPointer, const char* folderText) {
    // Turns the listing of a folder row into work for its children. The folder's own name and
    // local place are settled here on the main thread, a thread then makes the item lists, and
    // IterateListingReady makes the rows from them.
    if (!listing || !folderPointer) return;
    // Holds the row for the whole call, since it may be taken out of its parent further down.
    const RowPtr folder = Retained(folderPointer);
    // Rows from an earlier listing go first, so listing a folder twice does not double its items.
    folder->RawChildren().clear();
    CFileInfoList* list = folder->Param();
    FileInfoClass* header = NMTMRow::EntryAt(list, 0);
    FileInfoClass* item = NMTMRow::EntryAt(list, 1);
    if (!header || !item) return;

    // Joined before the item may be renamed below, so the children are addressed through the name
    // that was asked for.
    const XString remoteFolder = NMTMRow::JoinRemote(header->iName, item->iName);
    QString localFolder = QFile::decodeName(header->iPath.CStr());
    QString folderName = NMTMRow::DisplayNameOf(*item);
    if (folderText && *folderText) {
        const XString last = LastComponent(folderText);
        const QString lastShown = LocalName(last, folder.get());
        if (!last.IsEmpty() && lastShown != folderName) {
            // The server reached the folder under another name.
            XString renamed = FolderPartOf(item->iName);
            renamed.Append(last.CStr());
            item->iName = renamed;
            header->iDisplayName.AssignCFString(lastShown);
            item->iDisplayName.AssignCFString(lastShown);
            folderName = lastShown;
        }
    }
    // Without a local folder in the header there is nothing to confine, and the children get an
    // empty local path.
    if (!localFolder.isEmpty()) {
        LocalNameProblem problem = LocalNameProblem::None;
        const QString inside = ConfinedLocalPath(localFolder, folderName, &problem);
        // A null answer means the name was refused. No child row is made then, and the folder ends
        // as an error with the reason in its trace.
        if (inside.isNull()) {
            folder->AppendTrace(
                QByteArray(1, char(7)) +
                NMTMRow::Format(
                    Localization::Text(QStringLiteral(MLOC("TMLocalNameRefused"))),
                    {folderName, Localization::Text(QString::fromLatin1(LocalNameProblemKey(problem)))})
                    .toUtf8());
            folder->iHaveErrors = true;
            folder->SetState(NMTMRow::kError);
            // The parent may have been waiting for just this folder, so it has to check its rows
            // again now.
            if (NMTMRow* parent = folder->iParent(); parent && folder->InFolderTask())
                ItemFolderFinishedInParent(parent);
            return;
        }
        localFolder = inside;
    }
    // The base becomes entry 0 of each child's list, with this folder as its remote name and local
    // path. A child folder joins its own name to it when its listing arrives, so the paths grow by
    // one level at a time.
    FileInfoClass base = *header;
    base.iName = remoteFolder;
    base.SetPathCFString(localFolder);

    // This state marks that the lists are being made. IterateListingReady goes on only if it still
    // finds it, so a row stopped in between gets no children.
    folder->SetState(NMTMRow::kHeld);
    ListingSwitches switches;
    switches.deletes = folder->iKind == NMTMRow::kDelete;
    if (const NPrefs* prefs = NPrefs::Shared()) {
        switches.skipLitter = prefs->DSStore();
        switches.followLinks = prefs->FollowLinks();
    }
    // The thread works on its own copy, because the caller's listing is only given for this call.
    auto copy = std::make_shared<CFileInfoList>(*listing);
    std::weak_ptr<NMTMRow> weak = folder;
    QPointer<NMTM> self(this);
    std::thread([copy, base, switches, weak, self] {
        auto lists = std::make_shared<std::vector<std::unique_ptr<CFileInfoList>>>(
            MakeRowLists(*copy, base, switches));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [lists, weak, self] {
                const RowPtr alive = weak.lock();
                if (self && alive) self->IterateListingReady(alive, std::move(*lists));
            },
            Qt::QueuedConnection);
    }).detach();
}

void NMTM::IterateListingReady(const RowPtr& folder, std::vector<std::unique_ptr<CFileInfoList>> lists) {
    // Stopped meanwhile: nothing more.
    if (folder->State() != NMTMRow::kHeld) return;
    // Rows at every depth point to the topmost folder row, not just to their direct parent; a top
    // folder is its own root.
    const RowPtr root = folder->FolderItemPtr() ? folder->FolderItemPtr() : folder;
    for (auto& list : lists) {
        FileInfoClass* entry = NMTMRow::EntryAt(list.get(), 1);
        if (!entry) continue;
        const int itemKind = entry->IsFolder() ? NMTMRow::kFolderTask : NMTMRow::kFileTask;
        RowPtr row = NMTMRow::InitWithKind(folder->iKind, NMTMRow::DisplayNameOf(*entry), entry->iSize,
                                           itemKind, this, root);
        row->setIParent(folder);
        // The places are passed empty because each item list already carries the remote and local
        // folder.
        CreateTaskForRow(row, folder->SharedSite(), QString(), QString(), folder->iKind, list.get(),
                         folder->iBrowser());
        folder->RawChildren().push_back(std::move(row));
    }
    folder->SetState(NMTMRow::kTransferring);
    // Only the top folder of a download starts its clock here; folders inside it do not keep one
    // of their own at this point.
    if (!folder->InFolderTask() && folder->iKind == NMTMRow::kDownload) {
        folder->pProgressAnimate = false;
        folder->pProgressIndeterminate = false;
        folder->iMFTimeStart = EngineClock::Monotonic();
    }
    // An empty folder has no row whose end could finish it, so it is ended here. Inside another
    // folder a delete stays as a finished row, while other kinds are removed from the parent;
    // either way the parent checks whether it is done too.
    if (folder->RawChildren().empty()) {
        const RowPtr parent = folder->ParentPtr();
        if (folder->InFolderTask() && parent) {
            if (folder->iKind == NMTMRow::kDelete)
                folder->SetState(NMTMRow::kFinished);
            else
                parent->RemoveChild(folder.get());
            ItemFolderFinishedInParent(parent.get());
        } else {
            folder->SetState(NMTMRow::kFinished);
        }
    }
    UpdateStatusNow();
    StartNextTask(nullptr);
}

// ===== A remote folder was made (upload)
// =======================================================================

void NMTM::MkdReady(NMTMRow* folderPointer, const char* folderText) {
    // The upload counterpart of ListingReady: the remote folder now exists, so the local folder's
    // contents become its child rows. Here the whole work is done in this call, without a thread.
    if (!folderPointer) return;
    const RowPtr folder = Retained(folderPointer);
    folder->RawChildren().clear();
    CFileInfoList* list = folder->Param();
    FileInfoClass* header = NMTMRow::EntryAt(list, 0);
    FileInfoClass* item = NMTMRow::EntryAt(list, 1);
    if (!header || !item) return;
    const QString display = NMTMRow::DisplayNameOf(*item);
    // The remote name is made from the shown name, and is replaced below when the server reports a
    // folder name that differs from the header's.
    XString remoteName = RemoteName(display, folder.get());
    const QString localFolder = QFile::decodeName(item->iPath.CStr());
    if (folderText && *folderText) {
        const QString shown = LocalName(XString(folderText), folder.get());
        if (header->iDisplayName.IsNull() || shown != header->iDisplayName.Value()) {
            header->iDisplayName.AssignCFString(shown);
            remoteName = XString(folderText);
        }
    }
    const XString remoteFolder = NMTMRow::JoinRemote(header->iName, remoteName);

    if (!localFolder.isEmpty()) {
        const RowPtr root = folder->FolderItemPtr() ? folder->FolderItemPtr() : folder;
        // Without preferences, hidden files stay out, litter is skipped and local links are
        // uploaded.
        const NPrefs* prefs = NPrefs::Shared();
        const bool showHidden = prefs && prefs->ShowHidden();
        const bool skipLitter = !prefs || prefs->DSStore();
        const bool localLinks = !prefs || prefs->LocalLinks();
        // System makes Qt list special files and broken links too. The dot entries must stay out,
        // or the folder would contain itself.
        QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
        if (showHidden) filters |= QDir::Hidden;
        const QFileInfoList contents = QDir(localFolder).entryInfoList(filters, QDir::Name);
        // An empty result can also mean that the folder could not be read. This is only noted in
        // the trace; the folder goes on without children.
        if (contents.isEmpty() && !QFileInfo(localFolder).isReadable())
            folder->AppendTrace(QByteArray(1, char(7)) + "Cannot read the folder " +
                                QFile::encodeName(localFolder) + '\n');
        for (const QFileInfo& info : contents) {
            const QString name = info.fileName();
            if (skipLitter && (name == QLatin1String(".DS_Store") || name == QLatin1String("Icon\r")))
                continue;
            if (info.isSymLink() && !localLinks) continue;
            uint32_t attributes = 0;
            // For a link isDir looks at its target, so a link to a folder gets both marks and
            // becomes a folder task.
            if (info.isDir()) attributes |= kFileFolder;
            if (info.isSymLink()) attributes |= kFileLink;
            if (info.isHidden()) attributes |= kFileHidden;
            // A folder counts as 0 here, and a negative size is raised to 0 before the cast would
            // turn it into a huge unsigned number.
            const uint64_t size = info.isDir() ? 0 : static_cast<uint64_t>(std::max<qint64>(0, info.size()));
            CFileInfoList rowList;
            FileInfoClass* rowHeader = rowList.AddCopy(*header);
            rowHeader->iName = remoteFolder;
            rowHeader->iDisplayName.AssignCFString(name);
            rowHeader->iAttributes |= kFileStayAfterDelete;
            FileInfoClass* rowItem = rowList.AddCopy(*item);
            // The full local path goes into the item; when the item is a folder, its own MkdReady
            // reads its contents from there.
            rowItem->SetPathCFString(info.filePath());
            rowItem->iDisplayName.AssignCFString(name);
            // The entry was copied from the folder's item, so its attributes are replaced as a
            // whole; otherwise a file would keep the folder mark.
            rowItem->iAttributes = attributes;
            rowItem->iSize = size;
            const int itemKind = info.isDir() ? NMTMRow::kFolderTask : NMTMRow::kFileTask;
            RowPtr row = NMTMRow::InitWithKind(folder->iKind, name, size, itemKind, this, root);
            row->setIParent(folder);
            CreateTaskForRow(row, folder->SharedSite(), QString(), QString(), folder->iKind, &rowList,
                             folder->iBrowser());
            folder->RawChildren().push_back(std::move(row));
        }
    }
    // The state changes before StartNextTask, so the queue sees this folder as running when it
    // looks for work.
    folder->SetState(NMTMRow::kTransferring);
    UpdateStatusNow();
    StartNextTask(nullptr);
    if (!folder->InFolderTask()) {
        folder->iMFTimeStart = EngineClock::Monotonic();
        folder->iPendingTime = 0;
    }
}

// ===== The end of a folder
// =====================================================================================

void NMTM::ItemFolderFinishedInParent(NMTMRow* folderPointer) {
    // Called when a row below this folder has ended. It returns without change while another row
    // is still open, so the call for the last one settles the folder, and the result then moves up
    // through the parents by recursion. A file row has no children and is ignored.
    if (!folderPointer || folderPointer->iItemKind == NMTMRow::kFileTask) return;
    const RowPtr folder = Retained(folderPointer);
    // The item the whole folder replaced is settled once its last row ended, after the states
    // below.
    struct Settle {
        // Its destructor runs at each return below, also when rows are still open. Holding the
        // root by RowPtr keeps it alive even if the folder is removed from its parent meanwhile.
        RowPtr root;
        ~Settle() { root->SettleReplacedLocalItem(); }
    } settle{folder->FolderItemPtr() ? folder->FolderItemPtr() : folder};
    bool failed = false;
    // With rows in error, finished and transferring the third one returns here; once that ends
    // too, the folder fails. A scheduled row does not hold the folder back.
    for (const RowPtr& row : folder->RawChildren()) {
        const int s = row->State();
        if (s == NMTMRow::kError)
            failed = true;
        else if (s != NMTMRow::kFinished && s != NMTMRow::kSkipped && s != NMTMRow::kScheduled)
            return;
    }
    if (folder->InFolderTask()) {
        // Taken before RemoveChild, because the parent is still needed for the next check.
        const RowPtr parent = folder->ParentPtr();
        // A failed folder is not removed: it stays in the parent's list as an error, which makes
        // the parent's own check fail as well once its other rows have ended.
        if (failed) {
            folder->SetState(NMTMRow::kError);
            if (parent) ItemFolderFinishedInParent(parent.get());
            return;
        }
        if (!parent) {
            folder->SetState(NMTMRow::kFinished);
        } else if (folder->iKind == NMTMRow::kDelete && folder->iCommand == YNMR_CMD_QDELDIR) {
            folder->SetState(NMTMRow::kFinished);
            ItemFolderFinishedInParent(parent.get());
        } else {
            // A folder that went well leaves the tree, and the parent's check then runs without
            // it. This is done after the loop above, since a parent's list must not change while
            // it is being walked.
            parent->RemoveChild(folder.get());
            ItemFolderFinishedInParent(parent.get());
        }
        return;
    }
    // From here on the folder is a top one, with no folder above it to tell.
    if (failed) {
        folder->SetState(NMTMRow::kError);
        return;
    }
    folder->iPendingTime = 99;
    Stop(folder.get());
    // Set after Stop, so the folder ends as finished whatever state stopping it left behind.
    folder->SetState(NMTMRow::kFinished);
}
