// Before a transfer: the overwrite pre-checks that settle every existing target with the user
// once, up front, so that the transfer itself runs without questions for the chosen items; and
// the size count of remote items with their folders' contents, for progress and folder sizes.
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/local/LocalConfinement.h"
#include "engine/local/LocalFiles.h"
#include "engine/records/CUserAnswers.h"
#include "engine/text/TextEncoding.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

// Works on item lists before any data moves. The two list checks expect a header as entry 0 and
// the items after it; they look for what already stands at each target, record the decision in the
// item's flags, and let SettleCheckedList drop skipped items and say whether work is left.
// CalculateSize walks remote folders through CountSizes, which calls itself for subfolders and
// writes their totals into the entries. While a CountedListings object lives, the folder listings
// read by that walk are kept, and TakeCountedListing hands each out once instead of having it
// listed again.
constexpr size_t kRemoteNameSize = 4096;

bool IsDesktopLitter(const XString& name) {
    return name.IsEqual(".DS_Store") || name.IsEqual("Icon\r");
}

// Null for a null or empty list. The header is entry 0, which is why the loops over items start at
// index 1.
FileInfoClass* Header(CFileInfoList* items) {
    FileInfoClass* header = nullptr;
    int index = 0;
    return items && items->GetNext(header, index) ? header : nullptr;
}

// What stands at a local path, without following a final link.
struct LocalItem {
    bool exists = false;
    bool folder = false;
    uint64_t size = 0;
    UTCDateTime date;
};

// A failed lstat, whatever its cause, reads as nothing there. A link to a folder is reported as a
// non-folder with the link's own size and date.
LocalItem LookAt(const QString& path) {
    LocalItem item;
    struct stat st {};
    const QByteArray bytes = QFile::encodeName(path);
    if (::lstat(bytes.constData(), &st) != 0) return item;
    item.exists = true;
    item.folder = S_ISDIR(st.st_mode);
    item.size = item.folder ? 0 : static_cast<uint64_t>(st.st_size);
    item.date = UTCDateTime::FromUnix(st.st_mtim.tv_sec);
    return item;
}

// Removes the items marked skipped; the header stays.
void RemoveSkipped(CFileInfoList* items) {
    // Collected first and removed afterwards, since removing during the loop would shift the
    // entries under its index.
    std::vector<const FileInfoClass*> skipped;
    FileInfoClass* entry = nullptr;
    for (int index = 1; items->GetNext(entry, index);)
        if (entry && (entry->iAttributes & kFileSkipped)) skipped.push_back(entry);
    for (const FileInfoClass* gone : skipped)
        items->Remove(gone);
}

} // namespace

// ===== Overwrite pre-checks ========================================================================

int CFtpClient::CheckDownloadList(CFileInfoList* items) {
    // Returns 1 to go on with the list, 2 when no item is left, 0 on an abort or stop, and -1 when
    // the REST probe failed. A list without items gives 1.
    FileInfoClass* header = Header(items);
    if (!header || items->GetCount() < 2) return 1;
    const int itemCount = items->GetCount() - 1;
    const QString folder = QFile::decodeName(QByteArray(header->iPath.CStr()));
    // For a single item the local name may stand in the header instead of the item; it then takes
    // precedence.
    const bool headerNamesItem = itemCount == 1 && !(header->iAttributes & kFileFolder) &&
                                 !header->iDisplayName.IsNull() && !header->iDisplayName.IsEmpty();
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();

    FileInfoClass* item = nullptr;
    for (int index = 1; items->GetNext(item, index);) {
        if (IsAborted()) return 0;
        if (!item) continue;
        // Runs again only after a new name was given, so that the new name is checked against the
        // disk too.
        for (;;) {
            const QString name = headerNamesItem ? header->iDisplayName.Value() : LocalNameOf(*item);
            // A name that cannot be a local path is refused by the download itself, with its reason.
            const QString path = ConfinedLocalPath(folder, name);
            if (path.isNull()) break;
            const LocalItem local = LookAt(path);
            if (!local.exists) break;

            const QStringList question =
                MakeOverwriteQuestion(name, item->iSize, local.size, item->iTime, local.date, 1);
            int answer;
            // An "all" answer given for files also covers folders and the other way round; skip
            // all is looked at before overwrite all.
            if (answers.GetAnswer(FtpDirExistErr, &key) == kAnswerSkipAll ||
                answers.GetAnswer(FtpFileExistErr, &key) == kAnswerSkipAll) {
                answer = kAnswerSkipAll;
            } else if (answers.GetAnswer(FtpDirExistErr, &key) == kAnswerYesAll ||
                       answers.GetAnswer(FtpFileExistErr, &key) == kAnswerYesAll) {
                answer = kAnswerYesAll;
            } else {
                const int code = local.folder ? FtpDirExistErr : FtpFileExistErr;
                int buttons = kDefaultButtons;
                // Resuming needs a local file shorter than the remote one: 100 of 400 bytes
                // qualifies, 400 of 400 does not.
                if (!local.folder && !item->IsFolder() && local.size < item->iSize) {
                    if (!iIsFtp) {
                        buttons |= kAnswerResume;
                    } else if (iRestState == Capability::Unknown) {
                        // Probed at most until the state is known; later items use the stored
                        // iRestState.
                        if (!ProbeRestSupport()) return -1;
                        buttons |= iRestState == Capability::Yes ? kAnswerResume : kAnswerResumeAll;
                    } else if (iRestState == Capability::Yes && !HasTextExtension(iTypePatterns[0], name)) {
                        buttons |= kAnswerResume;
                    }
                }
                XString reply;
                answer = Ask(code, buttons, &question, &reply);
                if (answer == kAnswerNewName && !reply.IsEmpty()) {
                    const QString renamed = QString::fromUtf8(reply.CStr());
                    // A single item's local name is the header's; both take the new name.
                    if (headerNamesItem) header->iDisplayName.AssignCFString(renamed);
                    item->iDisplayName.AssignCFString(renamed);
                    continue;
                }
                // Remembered under the key, so a yes or skip for all settles the following items
                // without another question. Stop is stored too, before the check returns.
                answers.SetAnswer(code, answer, &key);
                if (answer == kAnswerStop || answer == kAnswerStopAll) return 0;
            }
            switch (answer) {
            case kAnswerYes:
            case kAnswerYesAll:
            case kAnswerNewName:
                item->iAttributes |= kFileOverwrite;
                break;
            case kAnswerResume:
            case kAnswerResumeAll:
                item->iAttributes |= kFileResume;
                break;
            // An answer not listed above skips the item, so nothing is overwritten on an
            // unexpected value.
            default:
                item->iAttributes |= kFileSkipped;
                break;
            }
            Ask(FtpOverwriteCheck, iButtons, item);
            break;
        }
        if (itemCount == 1 && (item->iAttributes & kFileSkipped)) {
            RemoveSkipped(items);
            return 2;
        }
    }
    return SettleCheckedList(items, itemCount, FtpSetSize);
}

// itemCount is the number of items before skipping, which the list can no longer tell. With three
// items all skipped, the count falls from 4 to 1: only the header is left, sizeQuestion is asked
// with that list, and the result is 2. A single item gets no such question.
int CFtpClient::SettleCheckedList(CFileInfoList* items, int itemCount, int sizeQuestion) {
    iLastError = FtpNoErr;
    RemoveSkipped(items);
    if (itemCount > 1) {
        if (items->GetCount() > 1) return 1;
        Ask(sizeQuestion, iButtons, items);
        iLastError = FtpNoErr;
        return 2;
    }
    return items->GetCount() > 1 ? 1 : 2;
}

// Returns 1, 0 or 2 with the same meaning as CheckDownloadList, but compares against the remote
// listing given by the caller.
int CFtpClient::CheckUploadList(CFileInfoList* remoteListing, CFileInfoList* items) {
    if (!items || items->GetCount() < 2) return 1;
    const int itemCount = items->GetCount() - 1;
    FileInfoClass* item = nullptr;
    for (int index = 1; items->GetNext(item, index);) {
        if (IsAborted()) return 0;
        if (!item) continue;
        XString remoteName = item->iName;
        if (!item->iDisplayName.IsNull()) {
            // If the display name cannot be encoded for the site, the item's iName stays in use.
            char encoded[kRemoteNameSize];
            if (EncodeCFStringToText(item->iDisplayName.Value(), encoded, sizeof encoded,
                                     iUnicodeToSite.get()))
                remoteName = XString(encoded);
        }
        UTCDateTime localDate;
        int64_t localSize = 0;
        LocalFileDateAndSize(item->iPath.CStr(), &localDate, &localSize);
        const XString before = remoteName;
        bool created = false;
        std::uint64_t restart = 0;
        // GetNext has already moved index past the current item, so this tells whether another
        // follows.
        const bool moreItems = items->HasItemAt(index);
        const int outcome = CheckUploadConflict(remoteListing, &remoteName, item->IsFolder(), &created,
                                                static_cast<std::uint64_t>(localSize), localDate, &restart,
                                                itemCount > 1 && moreItems, 2);
        if (outcome == -1) return 0;
        if (outcome == 0) {
            item->iAttributes |= kFileSkipped;
        } else {
            item->iName = remoteName;
            // Same name and an outcome other than 2: nothing was settled for this item, so it gets
            // no flag and its date remains a date.
            if (remoteName == before && outcome != 2) continue;
            item->iAttributes |= kFileOverwrite;
            // The item's date field carries the restart offset from here on.
            item->iTime = UTCDateTime::FromSeconds(static_cast<int64_t>(restart));
        }
        Ask(FtpOverwriteCheck, iButtons, item);
        if (itemCount == 1 && (item->iAttributes & kFileSkipped)) {
            RemoveSkipped(items);
            return 2;
        }
    }
    return SettleCheckedList(items, itemCount, FtpSetSizeOpposite);
}

// ===== Sizes ========================================================================================

std::uint64_t CFtpClient::CalculateSize(CFileInfoList* items, int startIndex, bool* complete,
                                        const XString* startFolder, bool* isFolder) {
    // iFolderCount runs on across calls, so only its growth tells whether this call met a folder:
    // 3 before and 5 after gives true.
    const unsigned long foldersBefore = iFolderCount;
    const std::uint64_t total = CountSizes(items, startIndex, complete, startFolder, true);
    if (isFolder) *isFolder = iFolderCount > foldersBefore;
    return total;
}

// Adds up file sizes and descends into folders. *complete is only ever set to false, when
// something could not be counted, so the caller sets it to true first. An abort returns 0, not the
// part counted so far.
std::uint64_t CFtpClient::CountSizes(CFileInfoList* items, int startIndex, bool* complete,
                                     const XString* startFolder, bool topLevel) {
    if (iLastError == FtpSendErr || iLastError == FtpRecvErr || !items) return 0;
    const WalkLevel level(*this);
    if (!level) {
        if (complete) *complete = false;
        return 0;
    }
    XString start;
    // Nested calls are told their folder, which saves asking the server again.
    if (startFolder) {
        start = *startFolder;
    } else if (!GetCurrentDir(&start)) {
        // One reconnect is tried. If the folder stays unknown, the empty start makes the loop
        // leave subfolders with ChangeDirUp.
        if (!(RestoreConnection(nullptr) && GetCurrentDir(&start))) start = XString("");
        iLastError = FtpNoErr;
    }

    std::uint64_t total = 0;
    FileInfoClass* entry = nullptr;
    for (int index = startIndex; items->GetNext(entry, index);) {
        if (IsAborted()) return 0;
        if (!entry) continue;
        // Below the top level a link goes to LinkSize only when links are followed; otherwise its
        // other flags decide how it counts.
        const bool isLink = (entry->iAttributes & kFileLink) && (topLevel || PrefsFollowLinks());
        const bool isFolder = (entry->iAttributes & (kFileFolder | kFileBucket)) != 0;
        if (isFolder && !isLink && entry->iName.IsEqual("..")) continue;
        // A name that would lead anywhere but into its own folder, or that a command cannot
        // carry, is never entered (the download passes it over with a message).
        if ((isLink || isFolder) &&
            (topLevel ? !IsSendableItemName(entry->iName) : !IsPlainListedName(entry->iName, iPathType))) {
            if (complete) *complete = false;
            continue;
        }
        if (isLink) {
            bool linkIsFolder = false;
            total += LinkSize(entry, topLevel, start, complete, &linkIsFolder);
            continue;
        }
        if (isFolder) {
            ++iFolderCount;
            // A caller that does not ask for completeness accepts a folder size already known,
            // such as one stored by an earlier count, and saves the walk.
            if (!complete && entry->iSize != 0) {
                total += entry->iSize;
                continue;
            }
            const XString name = entry->iName;
            if (!ChangeDir(&name)) {
                if (complete) *complete = false;
                // A broken connection ends the loop with the total so far; a mere refusal costs
                // only this folder.
                if (iLastError == FtpSendErr || iLastError == FtpRecvErr) break;
                iLastError = FtpNoErr;
                continue;
            }
            CFileInfoList contents;
            if (ListCurrentDirRetrying(&contents, -1, 1, 0, nullptr, true)) {
                // Starts over at each folder entered, subfolders included, while iFileCount runs
                // on.
                iFolderFileCount = 0;
                const XString here = iCurrentPath;
                // Must come before the nested count, which writes into contents.
                KeepCountedListing(here, contents);
                const std::uint64_t size = CountSizes(&contents, 0, complete, &here, false);
                // Files of 100 and 250 bytes and a subfolder of 50 store 400 here and add 400 to
                // the parent's total.
                entry->iSize = size;
                total += size;
            } else if (complete) {
                *complete = false;
            }
            if (IsAborted()) return 0;
            if (start.IsEmpty() || !ChangeDir(&start)) ChangeDirUp();
            continue;
        }
        // Left out of both the file counts and the total when the preference is on.
        if (PrefsDSStore() && IsDesktopLitter(entry->iName)) continue;
        ++iFileCount;
        ++iFolderFileCount;
        total += entry->iSize;
    }
    return total;
}

// Listings are kept only during this object's lifetime. It holds a reference, so the client must
// outlive it.
CFtpClient::CountedListings::CountedListings(CFtpClient& client) : iClient(client) {
    iClient.iKeepCountedListings = true;
}

// Everything kept goes with the scope, so a later transfer cannot pick up listings from this
// count.
CFtpClient::CountedListings::~CountedListings() {
    iClient.iKeepCountedListings = false;
    iClient.iCountedListings.clear();
    iClient.iAmbiguousFolders.clear();
    iClient.iCountedEntries = 0;
}

void CFtpClient::KeepCountedListing(const XString& folder, const CFileInfoList& listing) {
    if (!iKeepCountedListings || folder.IsEmpty()) return;
    std::string key(folder.CStr());
    // A server that names two folders alike cannot tell them apart: neither is taken then.
    if (iAmbiguousFolders.count(key)) return;
    // The first listing of a path is kept; a second one removes it and marks the path; a third is
    // turned away by the test above.
    if (const auto known = iCountedListings.find(key); known != iCountedListings.end()) {
        // The min keeps the unsigned counter from wrapping below zero.
        iCountedEntries -= std::min(iCountedEntries, size_t(known->second.GetCount()));
        iCountedListings.erase(known);
        iAmbiguousFolders.insert(std::move(key));
        return;
    }
    const size_t entries = size_t(listing.GetCount());
    // The limit is on entries over all kept listings. A listing that does not fit is left out, and
    // a smaller one may still be kept later.
    if (iCountedEntries + entries > kCountedListingEntries) return;
    // A copy: the count writes the folders' sizes into the entries it walks.
    iCountedListings.emplace(std::move(key), listing);
    iCountedEntries += entries;
}

// False means nothing was kept for the current folder, and *list is untouched.
bool CFtpClient::TakeCountedListing(CFileInfoList* list) {
    // The walk resolves links when it follows them; the count's listing does not.
    if (iCountedListings.empty() || PrefsFollowLinks()) return false;
    XString folder;
    // The path is asked from the server, since the lookup needs the exact text under which the
    // listing was kept.
    if (!GetCurrentDir(&folder)) return false;
    const auto found = iCountedListings.find(std::string(folder.CStr()));
    if (found == iCountedListings.end()) return false;
    list->Swap(found->second);
    // After the swap the kept entries are in *list, so its count is the one to subtract; the
    // caller's old contents go with the erased slot.
    iCountedEntries -= std::min(iCountedEntries, size_t(list->GetCount()));
    iCountedListings.erase(found);
    iCurrentPath = folder;
    return true;
}

// Finds out whether a link leads to a folder by trying to enter it. It returns 0 on every path, so
// links add nothing to the total.
std::uint64_t CFtpClient::LinkSize(FileInfoClass* link, bool topLevel, const XString& startFolder,
                                   bool* complete, bool* isFolder) {
    if (isFolder) *isFolder = false;
    if (!link) return 0;
    if (iTraceLevel.load() != 3) Log("Calculating folder size... ", kStyleNotice);
    const XString name = link->iName;
    if (ChangeDir(&name)) {
        if (startFolder.IsEmpty() || !ChangeDir(&startFolder)) ChangeDirUp();
        link->iSize = 0;
        // A link that could be entered is noted in the offline cache, one name per line, in the
        // link file of the folder that holds it.
        if (iOfflineCache && !iHost.IsEmpty()) {
            if (FILE* file = iOfflineCache->OpenLinkFile(CacheSite(), startFolder.CStr(), true)) {
                std::fwrite(name.CStr(), 1, name.Length(), file);
                std::fputc('\n', file);
                iOfflineCache->CommitLinkFile(file);
            }
        }
        return 0;
    }
    // A refusal only means the link cannot be entered, so it is cleared. Other errors stay in
    // iLastError for the caller.
    if (iLastError == FtpReplyErr) iLastError = FtpNoErr;
    if (topLevel && complete) *complete = false;
    return 0;
}
