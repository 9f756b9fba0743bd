// Downloads: the command's item list (a transfer header, then the chosen items) walked from the
// top, remote folders listed and made locally, each file fetched by RetrieveFile, the questions
// about existing targets and failed items, progress, and the history records.
//
// A name from the server becomes a local path only through ConfinedLocalPath: a name that is
// empty, ".", "..", or holds "/" or NUL is refused for its item with a clear error, and the rest
// of the list goes on. Local folders are made fresh (mkdir does not follow a link), and files are
// created without following one (LocalDownloadFile).
#include "engine/core/AppBridge.h"
#include "engine/core/EngineClock.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/TraceLevelGuard.h"
#include "engine/local/LocalConfinement.h"
#include "engine/local/LocalFiles.h"
#include "engine/records/CUserAnswers.h"
#include "engine/text/RemotePathParts.h"
#include "platform/Localization.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// A folder or file above this size gets the download-progress mark while it comes.
constexpr double kProgressMarkSize = 3000000;

// Both names are compared whole. The second ends in a carriage return, so a file named plain
// "Icon" is not caught and is fetched as usual.
bool IsDesktopLitter(const XString& name) {
    return name.IsEqual(".DS_Store") || name.IsEqual("Icon\r");
}

// Either bit is enough, so a bucket is walked like a folder and, like one, adds nothing to the
// plain sum of file sizes in DownloadItems.
bool IsFolderEntry(const FileInfoClass& item) {
    return (item.iAttributes & (kFileFolder | kFileBucket)) != 0;
}

XString LastComponent(const XString& name) {
    XString copy = name;
    return copy.LastPathComponent();
}

} // namespace

// ===== Shared pieces ==============================================================================

XString CFtpClient::AnswersKey() const {
    // Answers that hold "for all" are kept under this key, so a choice made for one account does
    // not answer questions for another. Without a site the protocol part is 0.
    return CUserAnswers::MakeKey(iSite ? iSite->iProtocol : 0, iUser, iHost, iPassword);
}

// A display name wins over the decoded server name. The result is only a candidate: callers pass
// it through ConfinedLocalPath before it becomes part of a local path.
QString CFtpClient::LocalNameOf(const FileInfoClass& item) const {
    if (!item.iDisplayName.IsNull()) return item.iDisplayName.Value();
    return DecodeRemoteName(item.iName.CStr());
}

// The refusal is dressed as a server reply: the text goes into iReply and the error becomes
// FtpReplyErr. HandleItemFailure then takes its reply branch and shows this very text in its
// question.
void CFtpClient::RefuseLocalName(const QString& name, int problem) {
    CString reason;
    reason.SetLocalized(QString::fromUtf8(LocalNameProblemKey(static_cast<LocalNameProblem>(problem))));
    CString text;
    text.SetLocalized(QStringLiteral(MLOC("LocalNameRefused")));
    text.FormatWith2(name, reason.Value());
    const XString bytes = text.ToXString();
    iReply.Clear();
    iReply.SetText(bytes.CStr());
    iLastError = FtpReplyErr;
    XString line = bytes;
    line.AppendChar('\r');
    Log(line.CStr(), kStyleWarning);
}

// Callers log before they look at the result, so a fetch that failed gets a record too.
void CFtpClient::LogDownloadHistory(const XString& item, const QDateTime& start) {
    LogChange(YNMR_CMD_GET, item, start);
}

// ===== The command =================================================================================

bool CFtpClient::Download() {
    // The listings the size count made serve the walk for the whole command.
    const CountedListings counted(*this);
    // The result alone does not tell success: DownloadItems can return true with FtpAbortErr set,
    // for example when the check of existing targets is cancelled. That is why the settling below
    // tests the error as well, and puts replaced items back in that case.
    const bool ok = DownloadItems();
    // A queued folder's local twin (ExpandQueuedFolder) is settled by the whole command.
    SettleLocalFolders(ok && iLastError == FtpNoErr);
    return ok;
}

// The header is read first, then come the transfer type, the pre-count, the size announcement, the
// walk and, if asked for, the deletion on the server. The result and iLastError are separate
// answers, and a caller must read both.
bool CFtpClient::DownloadItems() {
    // Copied before any folder change, so that the way back and a restored connection both aim at
    // the folder that was listed when the command began.
    const XString listed = iListedPath;
    iFileCount = 0;
    iFolderCount = 0;
    iFolderFileCount = 0;
    iFolderTotal = 0;
    iFolderMarkPath.clear();
    // A mark left over from an earlier command would make HandleItemFailure end this one at its
    // first failed item.
    iStoppedWhileFailing = false;
    iQuietTransfer = false;
    iSystemError = 0;

    // ChangeDir writes its own error and reply, so the ones that explain how the command ended are
    // saved around it. Whether the way back worked is not reported.
    auto backToListed = [&]() {
        if (listed.IsEmpty()) return;
        const int error = iLastError;
        const FtpReply reply = iReply;
        ChangeDir(&listed);
        iLastError = error;
        iReply = reply;
    };

    // This points into iCmdItems. ExpandQueuedFolder replaces the contents of that list, so each
    // pass of the loop below reads the header anew.
    FileInfoClass* header = nullptr;
    QString destination;
    bool deleteAfter = false;
    TraceLevelGuard trace(iTraceLevel);
    if (trace.Saved() == 1) trace.Quiet();
    // A second pass comes only after a queued folder was expanded. A header with bit 0x20 and the
    // item "pub" becomes a header without that bit plus, say, a.txt and b.txt. The count goes from
    // 2 to 3, and the second pass takes the new local folder as destination and breaks out.
    for (;;) {
        // Entry 0 is the header, so a list worth walking holds at least two entries.
        if (!iCmdItems || iCmdItems->GetCount() < 2) {
            iLastError = FtpInitErr;
            return false;
        }
        {
            // An "apply to all" answer holds for one command. Without this, an earlier command's
            // choice would silently settle questions in this one.
            const XString key = AnswersKey();
            CUserAnswers::Global().ClearApplyToAll(&key);
        }
        int index = 0;
        iCmdItems->GetNext(header, index);
        destination.clear();
        if (!header->iPath.IsEmpty()) {
            // Links are resolved before the folder test, so the test and all later paths speak of
            // the real folder. An empty result or something that is no folder ends the command
            // before anything is fetched.
            const QString resolved = ResolveSymlinksAndAliases(header->iPath.CStr());
            const QByteArray bytes = QFile::encodeName(resolved);
            if (resolved.isEmpty() || !IsFolderPath(bytes.constData())) {
                iLastError = FtpDirOpenErr;
                return false;
            }
            // Written back because ExpandQueuedFolder reads the header's path as the parent of the
            // folder it makes.
            header->SetPathCFString(resolved);
            destination = resolved;
        }
        if (header->iAttributes & 0x1) {
            const XString folder = header->iUser;
            if (!ChangeDir(&folder)) return false;
        }
        deleteAfter = (header->iAttributes & 0x2) != 0;
        if (!(header->iAttributes & 0x20)) break;
        ForgetCurrentFolder();
        if (!ExpandQueuedFolder(iCmdItems.get())) return false;
        // An empty folder: its local twin is made, and there is nothing more to fetch.
        if (iCmdItems->GetCount() < 2) return true;
    }

    // The transfer type.
    if (!ChooseTransferMode(header->iSize)) return false;
    // The order of these two lines decides: the ASCII preference counts only when the items carry
    // their own local paths, and a protocol other than FTP then overrides it with 'I'.
    if (destination.isEmpty() && PrefsForceAscii()) iTransferMode = 'A';
    if (!iIsFtp) iTransferMode = 'I';
    if (iTransferMode == 'X' || iAutoType) LoadTextPatterns();
    if (iIsFtp && iTransferMode != 'X') {
        const bool text = iTransferMode == 'A';
        // A refused or failed type change gets one more try, on a restored connection. With 'X' no
        // type is sent at this point.
        if (!SetTransferType(text) && !(RestoreConnection(&listed) && SetTransferType(text))) return false;
    }

    // The pre-count: existing targets settled, then the whole size.
    if (!(header->iAttributes & 0x400)) {
        iFolderCount = 0;
        if (!destination.isEmpty()) {
            // An answer of 0 ends the command as aborted although the result is true. An answer of
            // 2 ends it without error, back in the listed folder. Any other answer lets the
            // download go on.
            const int checked = CheckDownloadList(iCmdItems.get());
            if (checked == 0) {
                iLastError = FtpAbortErr;
                return true;
            }
            if (checked == 2) {
                backToListed();
                iLastError = FtpNoErr;
                return true;
            }
            iLastError = FtpNoErr;
        }
        // With the preference on, folders are counted with their contents. Otherwise only plain
        // files add up: files of 1000 and 500 bytes beside a folder give 1500. Both ways start at
        // index 1 to pass over the header.
        if (PrefsPreCalcSize()) {
            bool complete = true;
            bool isFolder = false;
            iTotalBytes =
                static_cast<double>(CalculateSize(iCmdItems.get(), 1, &complete, nullptr, &isFolder));
        } else {
            double total = 0;
            FileInfoClass* entry = nullptr;
            for (int index = 1; iCmdItems->GetNext(entry, index);)
                if (entry && !IsFolderEntry(*entry)) total += static_cast<double>(entry->iSize);
            iTotalBytes = total;
        }
    }
    trace.Restore();
    // After a send, receive or closed error the connection cannot carry a folder change, so no way
    // back is tried.
    if (iLastError == FtpSendErr || iLastError == FtpRecvErr || iLastError == FtpClosedErr) return false;
    if (IsAborted()) {
        if (iLastError != FtpAbortErr) backToListed();
        // An abort that left no code gets one here, which tells the user's own stop from a lost
        // connection.
        if (iLastError == FtpNoErr) iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
        return false;
    }

    // The size announcement.
    iQuietTransfer = (header->iAttributes & 0x80000) != 0;
    if (!(header->iAttributes & 0x400) && !iQuietTransfer) {
        // One plain file needs no announcement: the list counts 2 and iFolderCount is still 0. Two
        // chosen items make the count 3, which always asks. A single folder asks only if the
        // pre-count raised iFolderCount.
        bool ask = iFolderCount != 0;
        if (iCmdItems->GetCount() > 2) {
            iFolderCount = 1;
            ask = true;
        }
        if (ask && Ask(FtpSetSize, iButtons, iCmdItems.get()) == kAnswerStop) {
            backToListed();
            iLastError = FtpUserErr;
            return false;
        }
        iLastError = FtpNoErr;
    }

    // One clock reading serves all timers. It is taken after the questions, so the time a user
    // needs to answer does not lower the transfer rate.
    const double now = EngineClock::Monotonic();
    iBytesDone = 0;
    iFileBytesDone = 0;
    iUnmovedBytes = 0;
    iStartTime = now;
    iTimeBase = now;
    iLastProgress = now;
    iLastRate = now;
    iLastItemProgress = now;

    if (!destination.isEmpty()) {
        const QByteArray shown = destination.toUtf8();
        LogFormat(kStyleNotice, "Starting download to \"%s\"\r", shown.constData());
    }
    // The header may give a single file another local name. An expanded queued folder also has a
    // display name in its header, but its kFileFolder bit keeps that name from being given to the
    // only file inside: with "pub" holding just a.txt, the file stays a.txt.
    const QString singleName =
        iCmdItems->GetCount() == 2 && !(header->iAttributes & kFileFolder) && !header->iDisplayName.IsNull()
            ? header->iDisplayName.Value()
            : QString();
    const bool ok = DownloadList(iCmdItems.get(), destination, 1, singleName, nullptr, true);
    if (!iQuietTransfer && iLastError != FtpAbortErr) backToListed();

    if (ok && iLastError == FtpNoErr && deleteAfter && FindStopForAll() == 0) {
        SendStatusText(kMsgStatusText, Localization::Text(QStringLiteral(MLOC("StatRMV"))));
        const XString folder = header->iUser;
        // The owner reads the transfer's own list afterwards: the deletion works on a copy.
        std::unique_ptr<CFileInfoList> transferred = std::move(iCmdItems);
        // DeleteItems works on the member list, so the copy stands in for it and the original is
        // put back afterwards, whatever the result.
        iCmdItems = std::make_unique<CFileInfoList>(*transferred);
        // The header is no item to delete. Only the copy loses it.
        iCmdItems->RemoveFirst();
        const bool deleted = DeleteItems();
        const int error = iLastError;
        iCmdItems = std::move(transferred);
        iLastError = error;
        ClearGeneralPasteboard();
        // Forgotten even when the deletion failed, because some of the items may be gone by then.
        ForgetCachedListing(&folder);
        if (!deleted) return false;
    }
    // A stop for all turns into FtpAbortErr while the result stays as it was. Download reads this
    // error and puts back what was set aside.
    if (FindStopForAll() != 0) iLastError = FtpAbortErr;
    return ok;
}

// ===== Walking the list ==============================================================================

bool CFtpClient::DownloadList(CFileInfoList* list, const QString& localFolder, int startIndex,
                              const QString& localName, const XString* startFolder, bool returnFlag) {
    // No list means nothing to do and counts as success. WalkLevel is held until this call
    // returns, so folders inside folders each hold their own. A level that tests false ends the
    // walk.
    if (!list) return true;
    const WalkLevel level(*this);
    if (!level) return false;
    // The start index carries two meanings. The command's list starts at 1, behind its header,
    // while a folder's contents start at 0 and are therefore treated as lying below the top.
    const bool topLevel = startIndex != 0;

    XString start;
    if (startFolder) {
        start = *startFolder;
    } else if (returnFlag || !topLevel) {
        if (!GetCurrentDir(&start)) return false;
    }

    XString remembered;
    FileInfoClass* item = nullptr;
    for (int index = startIndex; list->GetNext(item, index);) {
        if (!item || item->iName.IsEqual("..")) continue;
        const bool isLink = (item->iAttributes & kFileLink) != 0;
        // The preference holds only for links met inside folders. A link the user chose at the top
        // is fetched in any case.
        if (!topLevel && isLink && !PrefsFollowLinks()) continue;
        // GetNext has already moved the index on, so this looks at the item after the current one.
        // Inside a folder the answer is taken as yes, since the levels above may have more.
        const bool moreItems = topLevel ? list->HasItemAt(index) : true;
        // A listed name that is no plain name of its folder is never sent in a command; at the
        // top, where names may be paths, none that leads out of its folder or cannot be carried.
        if (topLevel ? !IsSendableItemName(item->iName) : !IsPlainListedName(item->iName, iPathType)) {
            // The message is stored as the reply because HandleItemFailure builds its question
            // from there. Unless the answer ends the list, the walk goes on with the next item.
            CString line;
            line.SetLocalized(QStringLiteral(MLOC("FtpWalkSkippedName")));
            line.FormatWith1(LocalNameOf(*item));
            const XString text = line.ToXString();
            iReply.Clear();
            iReply.SetText(text.CStr());
            iLastError = FtpReplyErr;
            XString logged = text;
            logged.AppendChar('\r');
            Log(logged.CStr(), kStyleWarning);
            if (HandleItemFailure(item, LocalNameOf(*item), topLevel, moreItems) == ItemOutcome::Fail)
                return false;
            continue;
        }

        // Starting with Again sends a plain file straight into the loop below. That loop also
        // repeats an item when HandleItemFailure wants it fetched anew.
        ItemOutcome outcome = ItemOutcome::Again;
        if (IsFolderEntry(*item)) {
            // Again: a link below the top level that leads to no folder is fetched as a file.
            outcome =
                DownloadFolderEntry(item, localFolder, localName, start, topLevel, moreItems, returnFlag);
            // Walking a folder moves the current folder about, so what was remembered for the
            // files before it no longer holds and the next file must enter its parent again.
            remembered = XString("");
        }
        while (outcome == ItemOutcome::Again)
            outcome = DownloadFileEntry(item, localFolder, localName, start, remembered, topLevel, moreItems);
        if (outcome == ItemOutcome::Fail) return false;
        if (IsAborted()) {
            if (iLastError == FtpNoErr) iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            return false;
        }
    }
    return true;
}

// Next when the folder was dealt with (fetched, skipped, or passed over after a question); Again
// for a link below the top level that leads to no folder (the caller fetches it as a file); Fail
// when the list must end.
CFtpClient::ItemOutcome CFtpClient::DownloadFolderEntry(FileInfoClass* item, const QString& localFolder,
                                                        const QString& localName, const XString& start,
                                                        bool topLevel, bool moreItems, bool returnFlag) {
    const bool isLink = (item->iAttributes & kFileLink) != 0;
    const QString name = localName.isEmpty() ? LocalNameOf(*item) : localName;
    QString parent = localFolder;
    // Without a local folder the item's own path names the target, and its parent is what stands
    // before the last slash: "/Users/a/pub" gives "/Users/a". For "/pub" the slash is at 0, so the
    // parent is "/".
    if (parent.isEmpty() && !item->iPath.IsEmpty()) {
        parent = QFile::decodeName(QByteArray(item->iPath.CStr()));
        const qsizetype slash = parent.lastIndexOf(QLatin1Char('/'));
        parent = slash > 0 ? parent.left(slash) : QStringLiteral("/");
    }
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();

    // Back where the level started, keeping the error that ends the walk.
    auto goBack = [&]() {
        const int error = iLastError;
        const FtpReply reply = iReply;
        // The start folder is tried by name first, since going up from a folder reached through a
        // link may lead to the parent of its target. Going up is the fallback.
        if (!returnFlag || start.IsEmpty() || !ChangeDir(&start)) ChangeDirUp();
        iLastError = error;
        iReply = reply;
    };
    // The folder could not be entered or listed: the user decides whether the rest goes on.
    auto askAboutFolder = [&]() {
        if (!iConnected.Get() || IsAborted()) return false;
        // An earlier "yes to all" passes over the folder without a question. A true result means
        // that the walk goes on and the error is cleared. A lost connection or an abort is not
        // asked about at all.
        if (answers.GetAnswer(FtpCdListErr, &key) != kAnswerYesAll) {
            const QByteArray text = name.toUtf8();
            const int buttons = kAnswerYes | (topLevel && moreItems ? kAnswerStop | kAnswerYesAll : 0);
            const int answer = Ask(FtpCdListErr, buttons, text.constData());
            answers.SetAnswer(FtpCdListErr, answer, &key);
            if (answers.HasAnswerForAll(FtpCdListErr, &key)) return false;
        }
        iLastError = FtpNoErr;
        return true;
    };

    if (parent.isEmpty()) {
        std::fputs("Morlu FTP internal error - GETBBE: GetInfo == NULL\n", stderr);
        iLastError = FtpInitErr;
        return ItemOutcome::Fail;
    }
    LocalNameProblem problem = LocalNameProblem::None;
    // Checked before the first server command for this folder. PrepareLocalFolder checks again,
    // because the user may type another name there. The outcome is reduced to Fail or Next, as
    // Again would make the caller fetch the folder as a file.
    if (ConfinedLocalPath(parent, name, &problem).isNull()) {
        RefuseLocalName(name, static_cast<int>(problem));
        return HandleItemFailure(item, name, topLevel, moreItems) == ItemOutcome::Fail ? ItemOutcome::Fail
                                                                                       : ItemOutcome::Next;
    }

    bool entered;
    if (topLevel) {
        SendStatusText(kMsgStatusText, LocalNameOf(*item));
        // EnterParentFolder enters the parent of the path it is given. With "/." added, that
        // parent is the folder itself: "a/b/" becomes "a/b", then "a/b/.", and "a/b" is entered.
        if (item->iName.FindChar('/') >= 0) {
            XString inside = item->iName;
            inside.RemoveTrailingSeparator(kPathGuess);
            inside.Append("/.");
            XString none;
            entered = EnterParentFolder(inside, none, start, false);
        } else {
            const XString folder = item->iName;
            // An earlier item may have left another folder current, and a plain name is meant
            // relative to the start.
            entered = (start.IsEmpty() || ChangeDir(&start)) && ChangeDir(&folder);
        }
    } else {
        const XString folder = item->iName;
        entered = ChangeDir(&folder);
    }
    if (!entered) {
        if (isLink && !topLevel && iConnected.Get() && !IsAborted()) {
            iLastError = FtpNoErr;
            return ItemOutcome::Again;
        }
        // A folder the server will not let us into is asked about like one it will not list.
        if (iLastError == FtpReplyErr && askAboutFolder()) return ItemOutcome::Next;
        // A failed entry without a code gets one, so that the walk does not end without a reason.
        if (iLastError == FtpNoErr) iLastError = FtpCdListErr;
        return ItemOutcome::Fail;
    }
    // Through a link the real folder may lie elsewhere, so the known path is dropped before
    // GetCurrentDir is asked where we are.
    if (isLink) ForgetCurrentFolder();

    const QDateTime started = NowDate();
    XString here;
    // The listing comes before the local folder is made. A folder that cannot be listed thus
    // leaves nothing behind locally and replaces nothing. A listing kept from the size count is
    // used first and saves asking the server again.
    CFileInfoList contents;
    const bool listed =
        (TakeCountedListing(&contents) ||
         ListCurrentDirRetrying(&contents, -1, 1, PrefsFollowLinks() ? 1 : 0, nullptr, true)) &&
        GetCurrentDir(&here);
    if (!listed) {
        goBack();
        return askAboutFolder() ? ItemOutcome::Next : ItemOutcome::Fail;
    }

    QString localPath;
    const int ready = PrepareLocalFolder(name, &localPath, parent, moreItems, item->iAttributes, item->iTime);
    if (ready == 0) {
        goBack();
        return ItemOutcome::Fail;
    }
    if (ready == 2) {
        goBack();
        iLastError = FtpNoErr;
        return ItemOutcome::Next;
    }
    // The permission to overwrite is handed down to the contents, so replacing a folder does not
    // ask again for everything inside it.
    if (item->iAttributes & kFileOverwrite) {
        FileInfoClass* entry = nullptr;
        for (int index = 0; contents.GetNext(entry, index);)
            if (entry) entry->iAttributes |= kFileOverwrite;
    }
    // Only folders at the top are marked, because the total and the path are single members that a
    // nested folder would overwrite. A folder of exactly 3000000 bytes gets no mark.
    const bool marked = topLevel && static_cast<double>(item->iSize) > kProgressMarkSize;
    if (marked) {
        iFolderTotal = static_cast<double>(item->iSize);
        iFolderMarkPath = QFile::encodeName(localPath);
        SetFinderDownloadProgress(iFolderMarkPath.constData(), 0);
    }
    // Index 0 makes the contents a lower level, the empty name lets each entry keep its own, and
    // "here" spares that level from asking for its start folder.
    const bool fetched = DownloadList(&contents, localPath, 0, QString(), &here, returnFlag);
    SettleLocalFolder(localPath, fetched);
    if (marked) {
        ClearFinderDownloadProgress(iFolderMarkPath.constData());
        iFolderTotal = 0;
        iFolderMarkPath.clear();
    }
    LogDownloadHistory(here, started);
    // The date is set after the contents are in place, since writing into a folder changes its
    // modification time. Zero seconds stands for no date to set.
    if (PrefsPresDate() && item->iTime.Seconds() != 0) {
        const QByteArray path = QFile::encodeName(localPath);
        PathSetModDate(path.constData(), item->iTime);
    }
    if (fetched && topLevel) item->iAttributes |= kFileVolumeOrTop;
    // Without a connection there is no folder to go back to.
    if (!iConnected.Get() && !fetched) return ItemOutcome::Fail;
    goBack();
    return fetched ? ItemOutcome::Next : ItemOutcome::Fail;
}

// The name is checked, the parent folder entered and the room tested before RetrieveFile runs.
// Again comes only out of HandleItemFailure, which has changed the item's flags by then, so the
// repeated call takes another course.
CFtpClient::ItemOutcome CFtpClient::DownloadFileEntry(FileInfoClass* item, const QString& localFolder,
                                                      const QString& localName, const XString& start,
                                                      XString& remembered, bool topLevel, bool moreItems) {
    if (PrefsDSStore() && IsDesktopLitter(item->iName)) return ItemOutcome::Next;

    QString folder = localFolder;
    QString name = localName;
    // Here the item's path is the complete local file, not a folder. The name may then stay empty,
    // and messages use the path or the remote name instead.
    if (folder.isEmpty()) {
        // The item names its own local file (a file opened for editing).
        folder = QFile::decodeName(QByteArray(item->iPath.CStr()));
        if (folder.isEmpty()) {
            std::fputs("Morlu FTP internal error - GETBBE: GetInfo == NULL\n", stderr);
            iLastError = FtpInitErr;
            return ItemOutcome::Fail;
        }
    } else if (name.isEmpty()) {
        name = LocalNameOf(*item);
    }
    if (!name.isEmpty()) {
        LocalNameProblem problem = LocalNameProblem::None;
        if (ConfinedLocalPath(folder, name, &problem).isNull()) {
            RefuseLocalName(name, static_cast<int>(problem));
            return HandleItemFailure(item, name, topLevel, moreItems);
        }
    }

    const QDateTime started = NowDate();
    // At the top a name may be a path: for "docs/a.txt" the folder "docs" is entered and "a.txt"
    // is fetched. "remembered" carries the entered folder from one item to the next. A quiet
    // transfer sends the name as it stands.
    XString fetchName = item->iName;
    if (topLevel && !iQuietTransfer) {
        SendStatusText(kMsgStatusText, LocalNameOf(*item));
        if (!EnterParentFolder(item->iName, remembered, start, false)) return ItemOutcome::Fail;
        fetchName = LastComponent(item->iName);
    }

    // A size of 0 may mean empty or not known, so the room is not tested for it.
    std::uint64_t size = item->iSize;
    if (size != 0) {
        bool stop = false;
        if (!CheckFreeSpace(folder, name.isEmpty() ? LocalNameOf(*item) : name, size, &stop)) {
            Log("Not enough space on the disk.\r", kStyleWarning);
            if (stop) return ItemOutcome::Fail;
            iLastError = FtpNoErr;
            return ItemOutcome::Next;
        }
    }
    if (iIsFtp && topLevel && !iQuietTransfer) {
        // The listed size may be out of date, so the server is asked. A server that refuses the
        // question does no harm: the error is cleared and the listed size stays in use.
        std::uint64_t asked = 0;
        if (QueryFileSize(fetchName, &asked))
            size = asked;
        else if (iLastError == FtpReplyErr)
            iLastError = FtpNoErr;
    }

    // If the connection must be restored during the fetch, this is the folder to return to: the
    // current one when known, otherwise the level's start.
    const XString reconnectFolder = iCurrentPathKnown ? iCurrentPath : start;
    const bool ok = RetrieveFile(fetchName, name, folder, item->iPermissions, size, moreItems, item->iTime,
                                 reconnectFolder, (item->iAttributes & kFileOverwrite) != 0,
                                 (item->iAttributes & kFileResume) != 0);
    // This code is not held against the item. With the error cleared, even a false result passes
    // through HandleItemFailure as Next.
    if (iLastError == FtpSetInfo) iLastError = FtpNoErr;
    LogDownloadHistory(JoinedItemPath(iCurrentPath, fetchName), started);

    if (ok) {
        if (topLevel) item->iAttributes |= kFileVolumeOrTop;
        if (localFolder.isEmpty()) {
            Ask(FtpBBEReady, iButtons, item);
            iLastError = FtpNoErr;
        }
        return ItemOutcome::Next;
    }
    return HandleItemFailure(item, name.isEmpty() ? folder : name, topLevel, moreItems);
}

// Turns iLastError into an outcome. Next comes with the error cleared, and Fail leaves a code for
// the owner. The order of the tests matters: lost connections and the user's stops are sorted out
// before the general questions, so nobody is asked about them.
CFtpClient::ItemOutcome CFtpClient::HandleItemFailure(FileInfoClass* item, const QString& localName,
                                                      bool topLevel, bool moreItems) {
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    const bool isLink = (item->iAttributes & kFileLink) != 0;
    // Ask can change the error and the reply, so this copy decides below and iReply is saved
    // around the questions.
    int error = iLastError;
    if (error == FtpNoErr) return ItemOutcome::Next;

    if (error == FtpRefusedFile) {
        // The server refused the file: the user hears its reason once per file, and may let the
        // rest of the refusals pass.
        if (answers.GetAnswer(FtpRefusedFile, &key) != kAnswerYesAll) {
            const QByteArray remote = QByteArray(item->iName.CStr());
            char text[2048];
            std::snprintf(text, sizeof text, "File \"%s\" retrive error. %s", remote.constData(),
                          iReply.GetText());
            const FtpReply reply = iReply;
            const int answer =
                Ask(FtpRefusedFile, kAnswerYes | kAnswerStop | (moreItems ? kAnswerYesAll : 0), text);
            answers.SetAnswer(FtpRefusedFile, answer, &key);
            iReply = reply;
            if (answer == kAnswerStop || answer == kAnswerStopAll) {
                // The owner is told the server's own refusal.
                iLastError = FtpReplyErr;
                return ItemOutcome::Fail;
            }
        }
        iLastError = FtpNoErr;
        return IsAborted() ? ItemOutcome::Fail : ItemOutcome::Next;
    }
    // The size announcement answered with stop: the user's stop.
    if (error == FtpSetSize) {
        iLastError = FtpUserErr;
        return ItemOutcome::Fail;
    }
    if (!iConnected.Get() || error == FtpClosedErr) return ItemOutcome::Fail;
    // The user's own stop (a question answered with stop leaves its code) ends the list.
    if (error == FtpFileIncompl || error == FtpAbortErr || error == FtpFileExistErr ||
        error == FtpDirExistErr || error == FtpDiscErr || error == FtpUserErr)
        return ItemOutcome::Fail;

    if (error == FtpReplyErr) {
        if ((isLink && !PrefsLinkErrors()) || answers.HasIgnoredCode(iReply.iCode, &key)) {
            iLastError = FtpNoErr;
            return ItemOutcome::Next;
        }
        QByteArray text(iReply.GetText());
        text += " (";
        text += item->iName.CStr();
        text += ").";
        const int buttons = kAnswerYes | kAnswerStop | (!topLevel || moreItems ? kAnswerYesAll : 0);
        const FtpReply reply = iReply;
        const int answer = Ask(FtpReplyErr, buttons, text.constData());
        iReply = reply;
        answers.SetAnswer(FtpReplyErr, answer, &key);
        // "Yes to all" for a reply covers only its code. After such an answer to a 550, later 550
        // replies pass silently while a 553 still asks.
        if (answer == kAnswerYesAll) answers.AddIgnoredCode(iReply.iCode, &key);
    } else {
        if (answers.GetAnswer(error, &key) == kAnswerYesAll) {
            iLastError = FtpNoErr;
            return ItemOutcome::Next;
        }
        // Only a resume that does not match offers the command's own buttons. The other errors let
        // the user go on or stop.
        const int buttons = error == FtpResumeDiffErr ? iButtons : kAnswerYes | kAnswerStop;
        QByteArray text = localName.toUtf8();
        if (error == FtpFileWriteErr && iSystemError != 0)
            text = "\n" + localName.toUtf8() + " - " + QByteArray(std::strerror(iSystemError));
        const int answer = Ask(error, buttons, text.constData());
        answers.SetAnswer(error, answer, &key);
        // The resume bit must go, or the repeated fetch would meet the same difference again. The
        // overwrite bit lets it replace the partial file without another question.
        if (error == FtpResumeDiffErr && answer == kAnswerYes && iIsFtp) {
            // Fetched anew from the start.
            item->iAttributes = (item->iAttributes & ~kFileResume) | kFileOverwrite;
            iLastError = FtpNoErr;
            return ItemOutcome::Again;
        }
    }
    // A full disk ends the list whatever was answered, since the next file would meet the same
    // lack of room.
    if (answers.HasAnswerForAll(error, &key) || error == FtpDiskFullErr) {
        iLastError = error;
        return ItemOutcome::Fail;
    }
    if (iStoppedWhileFailing) {
        // The mark is used up here, so it ends one walk and does not reach into the next.
        iStoppedWhileFailing = false;
        iLastError = IsAborted() || error == FtpResumeDiffErr ? FtpAbortErr : FtpAbortErr2;
        return ItemOutcome::Fail;
    }
    iLastError = FtpNoErr;
    return IsAborted() ? ItemOutcome::Fail : ItemOutcome::Next;
}

// ===== Local folders and room =========================================================================

int CFtpClient::PrepareLocalFolder(const QString& name, QString* localPath, const QString& parent,
                                   bool moreItems, uint32_t attributes, const UTCDateTime& remoteDate) {
    // Returns 1 with *localPath set when the folder was made, 0 when the walk must stop, and 2
    // when only this folder is passed over. *localPath is written only with 1.
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    QString current = name;
    bool replace = (attributes & kFileOverwrite) != 0;

    auto cannotMake = [&](const QString& path) {
        // Read first, because the question below can run calls that change errno.
        iSystemError = errno;
        iLastError = FtpDirCreateErr;
        if (answers.GetAnswer(FtpDirCreateErr, &key) != kAnswerYesAll) {
            const QByteArray text = path.toUtf8();
            const int answer =
                Ask(FtpDirCreateErr, moreItems ? kAnswerYes | kAnswerStop | kAnswerYesAll : kAnswerYes,
                    text.constData());
            answers.SetAnswer(FtpDirCreateErr, answer, &key);
        }
        iLastError = FtpDirCreateErr;
        return answers.HasAnswerForAll(FtpDirCreateErr, &key) ? 0 : 2;
    };

    for (;;) {
        LocalNameProblem problem = LocalNameProblem::None;
        // Checked on each pass, since the current name may be one the user has just typed.
        const QString path = ConfinedLocalPath(parent, current, &problem);
        if (path.isNull()) {
            RefuseLocalName(current, static_cast<int>(problem));
            return 2;
        }
        const QByteArray bytes = QFile::encodeName(path);
        struct stat st {};
        // lstat looks at a link itself, so even a link to nothing counts as an existing item and
        // is asked about.
        if (::lstat(bytes.constData(), &st) != 0) {
            // mkdir never follows a link: the folder is new, and so is everything written into it.
            if (::mkdir(bytes.constData(), 0755) == 0) {
                *localPath = path;
                return 1;
            }
            // An item set aside for a folder that cannot be made comes back at once.
            const int error = errno;
            if (replace) SettleLocalFolder(path, false);
            // cannotMake reads errno for the reason, and putting the old item back may have
            // changed it.
            errno = error;
            return cannotMake(path);
        }
        if (answers.GetAnswer(FtpDirExistErr, &key) == kAnswerSkipAll) return 2;
        if (!replace && answers.GetAnswer(FtpDirExistErr, &key) != kAnswerYesAll) {
            UTCDateTime localDate = UTCDateTime::FromUnix(st.st_mtim.tv_sec);
            const QStringList question = MakeOverwriteQuestion(current, 0, 0, remoteDate, localDate, 1);
            XString reply;
            const int answer = Ask(FtpDirExistErr, kDefaultButtons, &question, &reply);
            // The typed name goes through the whole loop again: it is confined, looked up and, if
            // it exists too, asked about in turn. Nothing is stored as an answer for all.
            if (answer == kAnswerNewName && !reply.IsEmpty()) {
                current = QString::fromUtf8(reply.CStr());
                continue;
            }
            answers.SetAnswer(FtpDirExistErr, answer, &key);
            if (answer == kAnswerStop || answer == kAnswerStopAll) return 0;
            if (answer != kAnswerYes && answer != kAnswerYesAll) return 2;
        }
        // Replaced: the old item (a link itself, never its target) waits under a hidden name
        // until the new folder's walk ended.
        LocalSetAside aside;
        if (!aside.SetAside(bytes)) {
            errno = aside.Error();
            return cannotMake(path);
        }
        iReplacedLocalItems.push_back(std::move(aside));
        // The next pass finds the path free and makes the folder. Should something have appeared
        // there meanwhile, it is replaced without a second question.
        replace = true;
    }
}

// Safe to call for a folder that replaced nothing: without a matching entry it does nothing.
// Otherwise the old item is dropped after a complete walk and put back after a broken one, and its
// entry leaves the list.
void CFtpClient::SettleLocalFolder(const QString& localPath, bool complete) {
    const QByteArray target = QFile::encodeName(localPath);
    for (auto it = iReplacedLocalItems.begin(); it != iReplacedLocalItems.end(); ++it) {
        if (it->Target() != target) continue;
        if (complete) {
            it->Discard();
        } else if (!it->PutBack()) {
            // Never lost: it stays under its hidden name, and the transcript says where.
            LogFormat(kStyleWarning, "The replaced item could not be put back: it is kept as \"%s\" (%s).\r",
                      it->AsidePath().constData(), std::strerror(it->Error()));
            it->Forget();
        }
        iReplacedLocalItems.erase(it);
        return;
    }
}

// The entry moves to the caller, who must settle it from then on, because SettleLocalFolders no
// longer finds it. Null means that nothing was replaced at this path.
std::unique_ptr<LocalSetAside> CFtpClient::TakeReplacedLocalItem(const QString& localPath) {
    const QByteArray target = QFile::encodeName(localPath);
    for (auto it = iReplacedLocalItems.begin(); it != iReplacedLocalItems.end(); ++it) {
        if (it->Target() != target) continue;
        auto taken = std::make_unique<LocalSetAside>(std::move(*it));
        iReplacedLocalItems.erase(it);
        return taken;
    }
    return nullptr;
}

void CFtpClient::SettleLocalFolders(bool complete) {
    // Each call must remove an entry for this loop to end. The last entry's own target is passed
    // in, so a match is found.
    while (!iReplacedLocalItems.empty())
        SettleLocalFolder(QFile::decodeName(iReplacedLocalItems.back().Target()), complete);
}

bool CFtpClient::CheckFreeSpace(const QString& folder, const QString& name, std::uint64_t size, bool* stop) {
    *stop = false;
    const QByteArray path = QFile::encodeName(folder);
    const int64_t room = FreeSpaceForPath(path.constData());
    // A negative value means the room is not known, and the download is tried. It is tested before
    // the cast, which would turn it into a huge number. Room equal to the size is enough.
    if (room < 0 || static_cast<std::uint64_t>(room) >= size) return true;
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    const QByteArray text = name.toUtf8();
    const int answer = Ask(FtpDiskFullErr, kAnswerYes | kAnswerStop | kAnswerSkip, text.constData());
    answers.SetAnswer(FtpDiskFullErr, answer, &key);
    if (answer == kAnswerStop || answer == kAnswerStopAll) {
        *stop = true;
        return false;
    }
    if (answer == kAnswerSkip) {
        // A skipped file counts as done, so the progress can still reach the whole: with 1500
        // bytes in total, skipping a file of 500 leaves 1000 to fetch.
        AddBytesDone(static_cast<std::int64_t>(size));
        return false;
    }
    iLastError = FtpNoErr;
    return true;
}

// ===== Queued folders =================================================================================

bool CFtpClient::ExpandQueuedFolder(CFileInfoList* list) {
    // Rewrites a header and one queued item in place: a folder becomes a new header and its
    // contents, a file a new header and its fresh listing entry. The new list is built apart and
    // assigned at the end, so a failure leaves the old one unchanged.
    FileInfoClass* header = nullptr;
    FileInfoClass* item = nullptr;
    int index = 0;
    if (!list || !list->GetNext(header, index) || !list->GetNext(item, index) || !header || !item) {
        iLastError = FtpInitErr;
        return false;
    }
    auto newHeader = std::make_unique<FileInfoClass>(*header);
    XString trimmed = item->iName;
    trimmed.RemoveTrailingSeparator(kPathGuess);
    int vms = iPathType == kPathVms ? 1 : 0;
    const XString last = iPathType == kPathVms ? VmsLastComponent(trimmed, &vms) : LastComponent(trimmed);
    newHeader->iName = last;
    newHeader->iDisplayName.AssignCFString(DecodeRemoteName(last.CStr()));
    // Clearing 0x20 is what ends the loop in DownloadItems.
    newHeader->iAttributes = (newHeader->iAttributes | kFileFolder) & ~0x20u;

    bool entered = false;
    // With bit 0x400 the item is taken as a file without a try. Otherwise entering it is the test:
    // a server reply of refusal means it is handled as a file, while any other error ends the
    // expansion.
    if (!(header->iAttributes & 0x400)) {
        const XString folder = item->iName;
        entered = ChangeDir(&folder);
        if (!entered && iLastError != FtpReplyErr) return false;
        iLastError = FtpNoErr;
    }
    ForgetCurrentFolder();

    CFileInfoList rewritten;
    if (entered) {
        CFileInfoList contents;
        if (!ListCurrentDirRetrying(&contents, 1, 1, -1, nullptr, false)) return false;
        // The root has no last component, so its local folder gets a localized name.
        QString name = last.IsEmpty() ? Localization::Text(QStringLiteral(MLOC("RootFoldName")))
                                      : DecodeRemoteName(last.CStr());
        QString localPath;
        const QString parent = QFile::decodeName(QByteArray(header->iPath.CStr()));
        const int ready = PrepareLocalFolder(name, &localPath, parent, false, item->iAttributes, item->iTime);
        if (ready != 1) {
            // A folder the user passed over ends the command without an error, while a refused
            // name keeps its reply so that the reason is shown.
            if (ready == 2 && iLastError != FtpReplyErr) iLastError = FtpNoErr;
            return false;
        }
        newHeader->SetPathCFString(localPath);
        rewritten.Add(std::move(newHeader));
        FileInfoClass* entry = nullptr;
        for (int at = 0; contents.GetNext(entry, at);)
            if (entry && !entry->iName.IsEqual("..")) rewritten.Add(std::make_unique<FileInfoClass>(*entry));
    } else {
        XString parent = trimmed;
        // Without a slash the item already lies in the current folder. For "docs/a.txt" the folder
        // "docs" is entered and "a.txt" is looked up in its listing.
        const bool hasParent = trimmed.FindChar('/') >= 0;
        parent = parent.SuperPath();
        if (hasParent && !ChangeDir(&parent)) return false;
        CFileInfoList contents;
        if (!ListCurrentDirRetrying(&contents, 1, 1, -1, nullptr, false)) return false;
        const FileInfoClass* found = contents.FindByName(last.CStr());
        if (!found) {
            iLastError = FtpFileIncompl;
            iCurrentPath = item->iName;
            return false;
        }
        auto entry = std::make_unique<FileInfoClass>(*found);
        // The fresh entry comes from the server's listing, so the local path chosen for the queued
        // item is carried over.
        entry->iPath = item->iPath;
        rewritten.Add(std::move(newHeader));
        rewritten.Add(std::move(entry));
    }
    // From here on, pointers into the old list, such as header and item, must not be used.
    list->Assign(rewritten);
    return true;
}
