// Deleting items (folders with everything in them), moving and renaming: the walks over the
// command's item list, the questions about refused deletions and existing names, and the
// cached listings each change makes stale.
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CUserAnswers.h"
#include "engine/text/RemotePathParts.h"
#include "platform/Localization.h"

#include <QByteArray>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Matches the folder's own entry as well as its parent. Entering either during a delete walk would
// lead back into the same folder or out of it, so DeleteItemList passes both over.
bool IsParentEntry(const FileInfoClass& item) {
    return item.iName.IsEqual("..") || item.iName.IsEqual(".");
}

// The name as the transcript shows it: control characters as \xNN.
XString VisibleName(const XString& name) {
    XString shown("");
    for (const char c : name.View()) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the
        // test below 0x20 and turn UTF-8 names into escapes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // An escape takes four characters and the terminator, such as \x0A for a line feed, so
            // eight bytes are enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown.Append(escaped);
        } else {
            shown.AppendChar(c);
        }
    }
    return shown;
}

} // namespace

// ===== Names a walk may send =======================================================================

bool CFtpClient::IsPlainListedName(const XString& name, PathType type) {
    // A plain name is exactly one path component, so a command built from it stays in the current
    // folder. The path type decides the doubtful characters: "a\b" passes on Unix and VMS but not
    // on DOS or an unknown type, and "C:x" fails on DOS and VMS.
    if (name.IsEmpty() || name.IsEqual(".") || name.IsEqual("..")) return false;
    for (const char c : name.View()) {
        switch (c) {
        case '/':
        case '\0':
        case '\r':
        case '\n':
            return false;
        case '\\':
            // A Unix server takes it as part of the name; a DOS one, or one not known yet, as a
            // separator.
            if (type != kPathUnix && type != kPathVms) return false;
            break;
        case ':':
            // A drive or a device.
            if (type == kPathDos || type == kPathVms) return false;
            break;
        case '[':
        case ']':
        case '<':
        case '>':
            if (type == kPathVms) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// Looser than IsPlainListedName: slashes are allowed, and each part between them is checked.
// "/a//b" passes because empty parts do no harm here, while "a/../b" fails at its second part.
bool CFtpClient::IsSendableItemName(const XString& name) {
    const std::string_view text = name.View();
    // The explicit length of 3 keeps the NUL in the set; a view built from the bare literal would
    // end before it.
    if (text.empty() || text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    // For "a/.." the first round takes "a" and moves to 2, the second takes ".." and refuses.
    // After the last part, the position becomes size + 1, which ends the loop.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('/', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(at, end - at);
        if (part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

// Runs on a fresh listing before any of its names reaches CWD, DELE or RMD. The predicate returns
// true for entries to remove, so a name with a slash or line break is never sent by the walk.
void CFtpClient::DropUnplainNames(CFileInfoList& listing) {
    listing.RemoveWhere([this](const FileInfoClass& entry) {
        if (IsPlainListedName(entry.iName, iPathType)) return false;
        // Every "LIST -la" shows the folder itself and its parent.
        if (entry.IsFolder() && IsParentEntry(entry)) return true;
        // Counts over the whole command, not per folder. DeleteItems turns a count above zero into
        // a failure, even when the rest was deleted.
        ++iSkippedNames;
        CString line;
        line.SetLocalized(QStringLiteral("FtpWalkSkippedName"));
        // The escaped form keeps a carriage return or line feed in the name from splitting this
        // transcript line.
        line.FormatWith1(DecodeRemoteName(VisibleName(entry.iName).CStr()));
        XString text = line.ToXString();
        text.AppendChar('\r');
        Log(text.CStr(), kStyleWarning);
        return true;
    });
}

void CFtpClient::SetSkippedNamesReply() {
    SetReplyText(MLOC("FtpWalkSkippedNames"), QString::number(iSkippedNames));
}

// ===== Deleting ===================================================================================

bool CFtpClient::EnterItemsFolder(XString* base, bool* changed) {
    *changed = false;
    // Only the first item is looked at: if it is marked as carrying its own folder, that folder
    // becomes the base for the entire list.
    FileInfoClass* first = nullptr;
    int index = 0;
    if (iCmdItems && iCmdItems->GetNext(first, index) && first && (first->iAttributes & kFileOwnFolderPath) &&
        !first->iPath.IsEmpty()) {
        const XString folder = first->iPath;
        if (!ChangeDir(&folder)) return false;
        // The kept listing belongs to the folder just left, so it and its path are cleared
        // together.
        iListing.RemoveAll();
        iListedPath = XString("");
        *base = folder;
        *changed = true;
        return true;
    }
    // Item paths are taken from this folder: it must be the one the server is in, not one
    // remembered from before a change the client could not follow.
    if (!iCurrentPathKnown && iPwdText.IsEmpty()) {
        // The useful result is iCurrentPath, which GetCurrentDir fills on the way. Passing a local
        // keeps the answer out of iResult, where a null argument would put it.
        XString current;
        if (!GetCurrentDir(&current)) return false;
    }
    *base = iCurrentPath;
    return true;
}

bool CFtpClient::DeleteItems() {
    // Emptied before the first check, so a command that fails early does not report the items of
    // the one before.
    iDeletedItems.RemoveAll();
    if (!iCmdItems || iCmdItems->IsEmpty()) {
        iLastError = FtpInitErr;
        return false;
    }
    // The folder to come back to. A path the client no longer vouches for (after CDUP, a CWD
    // it could not follow) is asked afresh; never go back to the folder it was in before.
    XString remembered;
    // GetCurrentDir sets iPwdText and iCurrentPath together, so a non-empty iPwdText vouches for
    // the path even when the reply code was not 257 and iCurrentPathKnown stayed false.
    if (iCurrentPathKnown || !iPwdText.IsEmpty()) {
        remembered = iCurrentPath;
    } else if (!GetCurrentDir(&remembered)) {
        // A server that will not name its folder still deletes; the client then stays put.
        if (iLastError != FtpReplyErr || IsStopping()) return false;
        remembered = XString("");
        iLastError = FtpNoErr;
    }
    FileInfoClass* first = nullptr;
    int index = 0;
    iCmdItems->GetNext(first, index);
    // The starting folder and this flag are both taken before EnterItemsFolder, which may change
    // folder and so overwrite iCurrentPath.
    const bool stay = first && (first->iAttributes & kFileStayAfterDelete);

    XString base;
    bool changed = false;
    if (!EnterItemsFolder(&base, &changed)) return false;
    // Relative item names are joined to the base, so an empty one would leave them pointing at no
    // definite folder. An error already set is kept.
    if (base.IsEmpty()) {
        if (iLastError == FtpNoErr) iLastError = FtpInitErr;
        return false;
    }
    // These three hold for one command and are shared by all levels of the walk: whether a refused
    // RMD may be retried with "-la", whether folders are listed that way from the start, and how
    // many names were passed over.
    iAllowLongRetry = true;
    iWalkListLong = false;
    iSkippedNames = 0;
    bool ok = DeleteItemList(iCmdItems.get(), base, true);
    // Done after a failure too, since some items may be gone by then.
    ForgetCachedListing(&base);
    // Names passed over were not deleted: the command did not do all it was asked.
    if (ok && iSkippedNames > 0) {
        SetSkippedNamesReply();
        ok = false;
    }
    // Saved here because the question and the way back below can both overwrite the error and the
    // reply.
    int error = iLastError;
    FtpReply reply = iReply;

    if (changed) {
        Ask(FtpDeletedItems, iButtons, &iDeletedItems);
        iLastError = error;
    }
    if (!stay && !remembered.IsEmpty()) {
        const bool back = ChangeDir(&remembered);
        // A failed return spoils a successful deletion, but never replaces the reason of a
        // deletion that had already failed.
        if (ok && !back) {
            ok = false;
            error = iLastError;
            reply = iReply;
        }
    }
    if (ok) {
        ClearCommandParams();
        return true;
    }
    // The reply that made the deletion fail, not that of the way back.
    iReply = reply;
    iLastError = error;
    return false;
}

// Guards the recursion between DeleteItemList and DeleteFolderItem: one level per nested list, and
// at kMaxWalkDepth the next is refused with a reply text. The caller must test the object before
// going on.
CFtpClient::WalkLevel::WalkLevel(CFtpClient& client)
    : iClient(client), iEntered(client.iWalkDepth < kMaxWalkDepth) {
    if (iEntered)
        ++iClient.iWalkDepth;
    else
        iClient.SetReplyText(MLOC("FtpWalkTooDeep"));
}

CFtpClient::WalkLevel::~WalkLevel() {
    // A refused level added nothing, so it must take nothing away, or the count would drift.
    if (iEntered) --iClient.iWalkDepth;
}

// Top-level items may lie in different folders, so their parent is entered first and only the last
// component is sent. Deeper lists hold names from the folder the server is already in. False stops
// the whole walk; a null list counts as done.
bool CFtpClient::DeleteItemList(CFileInfoList* list, const XString& base, bool topLevel) {
    if (!list) return true;
    const WalkLevel level(*this);
    if (!level) return false;

    XString remembered;
    FileInfoClass* item = nullptr;
    for (int index = 0; list->GetNext(item, index);) {
        // An abort leaves the loop but still returns true. DeleteFolderItem therefore checks
        // IsAborted itself before it sends RMD for a folder that may not be empty.
        if (IsAborted()) break;
        if (!item) continue;
        // A link is removed as a link: entering it would empty the folder it points to.
        if ((item->iAttributes & kFileFolder) && !(item->iAttributes & kFileLink)) {
            if (IsParentEntry(*item)) continue;
            // 1 lets the walk go on, 0 means the server refused to remove the folder and the user
            // may choose to continue, and -1 ends the walk with the error already set.
            const int removed = DeleteFolderItem(item, base, topLevel);
            if (removed < 0) return false;
            if (removed == 0 && !AskAboutRefusedDeletion()) return false;
            continue;
        }
        if (topLevel) {
            SendStatusText(kMsgStatusText, LocalNameOf(*item));
            if (!EnterParentFolder(item->iName, remembered, base, true)) return false;
        }
        XString name = item->iName;
        if (topLevel) name = name.LastPathComponent();
        if (DeleteFile(name)) {
            if (topLevel) iDeletedItems.AddCopy(*item);
            continue;
        }
        if (!AskAboutRefusedDeletion()) return false;
    }
    return true;
}

// Enters the folder, lists it, deletes the contents through DeleteItemList, steps back and sends
// RMD. With base "/pub" and top-level item "a/b", folderPath is "/pub/a/b", returnTo is "/pub/a"
// and the name sent is "b".
int CFtpClient::DeleteFolderItem(FileInfoClass* item, const XString& base, bool topLevel) {
    XString name = item->iName;
    if (topLevel) name = name.LastPathComponent();

    XString folderPath;
    XString returnTo;
    if (topLevel) {
        if (item->iName.IsAbsolutePath(kPathGuess)) {
            folderPath = item->iName;
        } else {
            folderPath = base;
            folderPath.AppendPathComponent(item->iName, iPathType, false);
        }
        XString copy = folderPath;
        returnTo = copy.SuperPath();
    } else {
        // In a nested folder the server is already in the parent, so the bare name is enough to
        // enter it and the current folder is the place to return to.
        if (!GetCurrentDir(&returnTo)) return -1;
        folderPath = name;
    }
    // The name the folder must show once entered; VMS lists folders as "NAME.DIR;1".
    XString wanted = name;
    if (iPathType == kPathVms) {
        // "NAME.DIR;1" is found at 4 and becomes "NAME". Position 0 is left alone, as cutting
        // there would leave an empty name to compare with.
        const long dir = wanted.Find(".DIR");
        if (dir > 0) wanted.Truncate(static_cast<size_t>(dir));
    }

    // Back where the walk was, keeping the failure.
    auto failBack = [&]() {
        const int error = iLastError;
        const FtpReply reply = iReply;
        ChangeDir(&returnTo);
        iLastError = error;
        iReply = reply;
        return -1;
    };

    // Two rounds at most: the retry is taken only when attempt is 0, and the second lists with
    // "-la" to show names the first listing may have hidden.
    for (int attempt = 0;; ++attempt) {
        if (!ChangeDir(&folderPath)) return -1;
        if (item->iAttributes & kFileLink) ForgetCurrentFolder();

        CFileInfoList contents;
        const bool longListing = iWalkListLong || attempt > 0;
        // Everything in the folder must go, hidden names and links too; links are never followed.
        const bool listed = ListCurrentDirRetrying(&contents, 1, 1, 0, longListing ? "-la" : nullptr, false);
        if (!listed) return failBack();
        DropUnplainNames(contents);

        // Nothing is deleted in a folder that is not the one asked for.
        int vms = iPathType == kPathVms ? 1 : 0;
        const XString entered = VmsLastComponent(iCurrentPath, &vms);
        // Lengths are compared first because strncasecmp looks only at the length of the entered
        // name: "data" would otherwise match "database". Case is ignored.
        if (entered.Length() != wanted.Length() ||
            strncasecmp(entered.CStr(), wanted.CStr(), entered.Length()) != 0) {
            SetReplyText(MLOC("FtpDeleteWrongFolder"));
            return failBack();
        }
        // Dropped before the contents go, so a walk that stops halfway leaves no stale listing
        // behind.
        ForgetCachedListing(&iCurrentPath);

        // History is switched off for the contents and restored afterwards, so deleting a
        // top-level folder records its own RMD and not one entry for each thing inside.
        const bool itemHistory = iItemHistory;
        iItemHistory = false;
        const XString here = iCurrentPath;
        const bool emptied = DeleteItemList(&contents, here, false);
        iItemHistory = itemHistory;
        if (!emptied) return failBack();
        // The name given to RMD is relative to the parent, so the client must be back there first.
        if (!ChangeDir(&returnTo)) return -1;
        if (IsAborted()) return 1;

        if (topLevel)
            SendStatusText(kMsgStatusText, LocalNameOf(*item));
        else
            iItemHistory = false;
        const bool wasLong = iWalkListLong;
        if (RemoveDir(name)) {
            if (attempt > 0)
                Log("LIST -la command did help. Will use it for every directory listing.\r", kStyleNotice);
            if (topLevel) iDeletedItems.AddCopy(*item);
            // The current folder is the parent by now; its listing still shows the removed folder.
            ForgetCachedListing(&iCurrentPath);
            return 1;
        }
        // Anything but a refusal, such as a lost connection, makes further commands pointless, so
        // the walk ends without a question.
        if (iLastError != FtpReplyErr) return -1;
        if (!iListLa && attempt == 0 && iAllowLongRetry) {
            if (!wasLong)
                Log("Couldn't remove directory. Trying again with LIST -la command.\r", kStyleNotice);
            iWalkListLong = true;
            iLastError = FtpNoErr;
            continue;
        }
        if (attempt > 0) Log("LIST -la command didn't help. Will not use it again.\r", kStyleNotice);
        // Ends the retries for the rest of this command, so later refused folders go straight to
        // the question.
        iAllowLongRetry = false;
        return 0;
    }
}

// Takes the folder from the item's path: with base "/pub", "a/x" leads to "/pub/a" and "x" to
// "/pub" itself. A trailing separator is cut first, so "a/b/" gives the parent "a". If the change
// fails, RestoreConnection gets a try before the walk is given up.
bool CFtpClient::EnterParentFolder(const XString& itemPath, XString& remembered, const XString& base,
                                   bool forget) {
    XString trimmed = itemPath;
    trimmed.RemoveTrailingSeparator(kPathGuess);
    const bool hasParent = trimmed.FindChar('/') >= 0;
    XString parent = trimmed;
    parent = parent.SuperPath();
    if (hasParent && parent == remembered) return true;

    XString target = base;
    if (hasParent) {
        if (parent.IsAbsolutePath(kPathGuess))
            target = parent;
        else
            target.AppendPathComponent(parent, kPathGuess, false);
    }
    if (!ChangeDir(&target) && !RestoreConnection(&target)) return false;
    remembered = hasParent ? parent : XString("");
    // The base folder's listing is dropped once, when the delete command ends.
    if (forget && hasParent) ForgetCachedListing(&target);
    return true;
}

// True means the walk may pass over the refused item and go on. Such an item is not added to
// iDeletedItems, which takes only what the server agreed to delete.
bool CFtpClient::AskAboutRefusedDeletion() {
    if (iLastError != FtpReplyErr || IsAborted()) return false;
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    if (!answers.HasIgnoredCode(iReply.iCode, &key)) {
        const QByteArray text(iReply.GetText());
        const int answer = Ask(FtpReplyErr, kAnswerYes | kAnswerStop | kAnswerYesAll, text.constData());
        answers.SetAnswer(FtpReplyErr, answer, &key);
        // Yes to all is kept by reply code, so ignoring 550 does not silence a refusal with
        // another code.
        if (answer == kAnswerYesAll) answers.AddIgnoredCode(iReply.iCode, &key);
    }
    if (answers.HasAnswerForAll(FtpReplyErr, &key)) {
        iLastError = FtpReplyErr;
        return false;
    }
    // Without this, a deletion the user chose to skip would remain as the command's error after
    // the walk succeeds.
    iLastError = FtpNoErr;
    return true;
}

// ===== Moving and renaming =========================================================================

FileInfoClass* CFtpClient::TakeMoveDestination(int& index) {
    // The first entry is the destination and the rest are the items to move, hence at least two.
    // The index comes back past the destination, so the loop in MoveItems starts at the first
    // item.
    index = 0;
    if (!iCmdItems || iCmdItems->GetCount() < 2) {
        iLastError = FtpInitErr;
        ClearCommandParams();
        return nullptr;
    }
    FileInfoClass* destination = nullptr;
    iCmdItems->GetNext(destination, index);
    if (!destination) {
        iLastError = FtpInitErr;
        ClearCommandParams();
    }
    return destination;
}

// Each item is moved by a rename. With folder "new" and item "a.txt", "a.txt" becomes "new/a.txt";
// in reverse, "new/a.txt" becomes "a.txt".
bool CFtpClient::MoveItems() {
    int index = 0;
    FileInfoClass* destination = TakeMoveDestination(index);
    if (!destination) return false;
    XString folder = destination->iName;
    folder.RemoveTrailingSeparator(kPathGuess);
    const bool reverse = (destination->iAttributes & kMoveReverse) != 0;
    const bool single = iCmdItems->GetCount() == 2;

    bool ok = true;
    FileInfoClass* item = nullptr;
    while (iCmdItems->GetNext(item, index)) {
        if (IsStopping()) break;
        if (!item) continue;
        SendStatusText(kMsgStatusText, LocalNameOf(*item));
        XString leafSource = item->iName;
        const XString leaf = leafSource.LastPathComponent();
        XString from;
        XString to;
        if (iPathType == kPathVms) {
            XString cut = folder;
            const long dir = cut.Find(".DIR");
            if (dir >= 0) cut.Truncate(static_cast<size_t>(dir));
            if (!reverse) {
                from = item->iName;
                // For folder "SUB.DIR;1" the cut leaves "SUB", and item "A.TXT;1" gets the target
                // "[.SUB]A.TXT;1".
                to = XString("[.").Concat(cut).ConcatText("]").Concat(item->iName);
            } else {
                from = cut.Concat(item->iName);
                to = iCurrentPath;
                to.AppendPathComponent(item->iName, kPathVms, true);
            }
        } else {
            XString target = folder;
            target.AppendPathComponent(leaf, iPathType, false);
            from = reverse ? target : item->iName;
            to = reverse ? leaf : target;
        }
        if (RenameItem(&from, &to, item->IsFolder())) {
            ForgetCachedListing(nullptr);
            continue;
        }
        if (IsStopping()) break;
        // One item and no folder of that name: the destination is the item's new name.
        if (single && !reverse && RenameItem(&from, &folder, item->IsFolder())) {
            // The first attempt left its refusal here; the second one succeeded, so it must not be
            // reported.
            iLastError = FtpNoErr;
            ForgetCachedListing(nullptr);
            continue;
        }
        // The first item that cannot be moved ends the command; those moved before it stay where
        // they are now.
        ok = false;
        break;
    }
    const int error = iLastError;
    ClearCommandParams();
    iLastError = error;
    return ok;
}

// The list holds the old name, the new name and then the existing entries to check for a clash.
// The names go to iCmdPath and iCmdArg2, where RenameItem reads them; the list is released
// whatever the answer.
bool CFtpClient::TakeRenameParams(bool* firstIsFolder) {
    if (!iCmdItems || iCmdItems->GetCount() < 2) {
        iLastError = FtpInitErr;
        return false;
    }
    FileInfoClass* first = nullptr;
    FileInfoClass* second = nullptr;
    int index = 0;
    iCmdItems->GetNext(first, index);
    iCmdItems->GetNext(second, index);
    if (firstIsFolder) *firstIsFolder = first->IsFolder();
    iCmdPath = first->iName;
    iCmdArg2 = second->iName;
    // Both leading entries must go before the search, or the new name would be found as a clash
    // with itself.
    iCmdItems->RemoveFirst();
    iCmdItems->RemoveFirst();

    bool go = true;
    if (const FileInfoClass* existing = iCmdItems->FindByName(iCmdArg2.CStr())) {
        const QString name = existing->iDisplayName.IsNull() ? DecodeRemoteName(iCmdArg2.CStr())
                                                             : existing->iDisplayName.Value();
        const QByteArray text = name.toUtf8();
        go = Ask(FtpFileExistErr, kAnswerYes | kAnswerStop, text.constData()) == kAnswerYes;
        iLastError = go ? FtpNoErr : FtpFileExistErr;
    }
    iCmdItems.reset();
    return go;
}

// Called with names by MoveItems, or with a null source to take them from the command's list. True
// means the last reply was of class 2, or that the user declined the overwrite.
bool CFtpClient::RenameItem(const XString* from, const XString* to, bool) {
    // A declined overwrite ends the command as done; the owner reads FtpFileExistErr.
    if (!from && !TakeRenameParams()) return iLastError == FtpFileExistErr;
    const XString oldName = from ? *from : iCmdPath;
    const XString newName = to ? *to : iCmdArg2;
    const QDateTime start = NowDate();

    if (SendCommand("RNFR", oldName) <= 0 || ReadReply(0) <= 0) return false;
    bool completed = false;
    // RNTO is sent only after an intermediate reply such as 350. Otherwise the answer to RNFR
    // stands as the result and is the one recorded.
    if (iReply.iClass == 3) {
        if (SendCommand("RNTO", newName) <= 0 || ReadReply(0) <= 0) return false;
        completed = true;
    }
    XString item = JoinedItemPath(iCurrentPath, oldName);
    item.Append(" --> ");
    item.Append(JoinedItemPath(iCurrentPath, newName).CStr());
    LogChange(YNMR_CMD_RENAME, item, start);

    // Completed means RNTO was answered, not accepted; the listings are dropped either way. Moving
    // "/a/x" to "/b/y" while in "/a" drops "/a", "/b" and then "/a/x", and the comparisons avoid
    // dropping the current folder twice.
    if (completed) {
        ForgetCachedListing(&iCurrentPath);
        const XString newFolder = FolderOfPath(newName);
        if (!(newFolder == iCurrentPath)) ForgetCachedListing(&newFolder);
        const XString oldFolder = FolderOfPath(oldName);
        if (!(oldFolder == iCurrentPath)) ForgetCachedListing(&oldFolder);
        // A renamed folder's own listing lives under its old path.
        const XString oldPath = JoinedItemPath(iCurrentPath, oldName);
        ForgetCachedListing(&oldPath);
    }
    if (iReply.iClass == 2) return true;
    iLastError = FtpReplyErr;
    return false;
}
