// Commands made in the engine itself from several operations, for every protocol alike: a named
// folder's listing, folder sizes, remote find, permissions by masks, raw commands typed by the
// user and the preparation steps of queued folder transfers. They call only virtual operations,
// so the other protocols run them unchanged.
//
// A raw command goes out as the user typed it, as one line: a line break inside it is refused
// (SendCommand never sends CR, LF or NUL), so it can never become two commands.
#include "engine/core/PrefsAccessors.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/TraceLevelGuard.h"
#include "engine/text/TextEncoding.h"

#include <QByteArray>
#include <QFile>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr char kExpandMarker[] = "*#sta1#poz#*";
constexpr char kRefreshMarker[] = "*#sta2#poz#*";
constexpr char kQueueMarker[] = "*#sta3#poz#*";
constexpr size_t kMarkerLength = sizeof(kExpandMarker) - 1;

bool HasMarker(const XString& text, const char* marker) {
    const std::string_view view = text.View();
    return view.size() >= kMarkerLength && view.substr(0, kMarkerLength) == marker;
}

bool StartsWithWord(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
    return true;
}

} // namespace

// ===== A named folder (5) =========================================================================

bool CFtpClient::ListNamedDir() {
    // A pane's sub-folder listing: the two markers ask for a fresh listing, without the cache;
    // afterwards the command path holds the whole request again, marker included, so that the
    // pane finds the row it asked for.
    const XString request = iCmdPath;
    const bool marked = HasMarker(request, kExpandMarker) || HasMarker(request, kRefreshMarker);
    if (marked) iCmdPath = request.MidToEnd(static_cast<long>(kMarkerLength));
    const bool listed = ListDir(nullptr, !marked);
    iCmdPath = request;
    return listed;
}

// ===== Folder sizes (16, 39) ======================================================================

void CFtpClient::SetSizeResult(bool failed, std::uint64_t total, unsigned long files, unsigned long folders,
                               bool complete) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%" PRIu64 " %lu %lu %c", failed ? "!" : "", total, files, folders,
                  complete ? 'D' : 'd');
    iResult = XString(text);
}

bool CFtpClient::FolderSize() {
    return FolderSize(nullptr, nullptr, nullptr);
}

bool CFtpClient::FolderSize(const XString* path, std::uint64_t* outSize, bool* outComplete) {
    const XString folder = path ? *path : iCmdPath;
    if (iTraceLevel.load() != 3) Log("Calculating folder size... ", kStyleNotice);
    // A walk runs quiet unless the full transcript is asked for.
    TraceLevelGuard transcript(iTraceLevel);
    if (transcript.Saved() != 3) transcript.Quiet();
    if (!path) {
        iFileCount = 0;
        iFolderCount = 0;
        iFolderFileCount = 0;
    }
    auto finish = [&](const char* line) {
        transcript.Restore();
        if (transcript.Saved() != 3) Log(line, kStyleNotice);
    };

    XString remembered;
    if (!GetCurrentDir(&remembered)) remembered = XString("");
    ForgetCurrentFolder();
    auto comeBack = [&]() {
        const int error = iLastError;
        const FtpReply reply = iReply;
        if (remembered.IsEmpty() || !ChangeDir(&remembered)) ChangeDirUp();
        iLastError = error;
        iReply = reply;
    };

    if (!ChangeDir(&folder)) {
        if (outSize) *outSize = 0;
        if (outComplete) *outComplete = false;
        SetSizeResult(true, 0, 0, 0, false);
        finish(IsAborted() ? "aborted\r" : "failed\r");
        return false;
    }
    if (outSize) {
        // The quick form: whether the folder can be entered.
        comeBack();
        *outSize = 0;
        if (outComplete) *outComplete = true;
        iLastError = FtpNoErr;
        finish("completed\r");
        return true;
    }

    bool complete = true;
    std::uint64_t total = 0;
    CFileInfoList contents;
    bool listed = ListCurrentDirRetrying(&contents, -1, 1, 0, nullptr, true);
    if (listed) {
        // A listing that names something outside the folder is no plain listing of it.
        const int skippedBefore = iSkippedNames;
        DropUnplainNames(contents);
        if (iSkippedNames > skippedBefore) complete = false;
        const XString here = iCurrentPath;
        total = CalculateSize(&contents, 0, &complete, iCurrentPathKnown ? &here : nullptr, nullptr);
    }
    comeBack();
    if (outComplete) *outComplete = complete;
    if (!listed || (total == 0 && IsAborted())) {
        SetSizeResult(true, 0, 0, 0, false);
        iLastError = FtpNoErr;
        finish(IsAborted() ? "aborted\r" : "failed\r");
        return false;
    }
    SetSizeResult(false, total, iFileCount, iFolderCount, complete);
    iLastError = FtpNoErr;
    finish("completed\r");
    return true;
}

bool CFtpClient::SizesOfList() {
    if (!iCmdItems || iCmdItems->GetCount() == 0) {
        iLastError = FtpInitErr;
        return false;
    }
    std::uint64_t total = 0;
    unsigned long files = 0;
    unsigned long folders = 0;
    FileInfoClass* entry = nullptr;
    for (int index = 0; iCmdItems->GetNext(entry, index);) {
        if (IsStopping()) break;
        if (!entry) continue;
        const XString name = entry->iName;
        std::uint64_t size = 0;
        bool complete = true;
        if (!FolderSize(&name, &size, &complete)) {
            SetSizeResult(true, total, files, folders, false);
            return false;
        }
        total += size;
        files += iFileCount;
        folders += iFolderCount;
    }
    SetSizeResult(false, total, files, folders, true);
    return true;
}

// ===== Find (17) ====================================================================================

bool CFtpClient::FindItems() {
    const XString pattern = iCmdPath;
    const XString startFolder = iCmdArg2;
    const std::string_view options = iCmdArg3.View();
    const bool recursive = !options.empty() && (options[0] == 'Y' || options[0] == 'y');
    const bool collect = !options.empty() && std::isupper(static_cast<unsigned char>(options[0]));

    Log("Finding files... ", kStyleNotice);
    // A walk runs quiet unless the full transcript is asked for.
    TraceLevelGuard transcript(iTraceLevel);
    if (transcript.Saved() != 3) transcript.Quiet();
    if (transcript.Saved() == 3) Log("\r", kStyleNotice);

    XString current;
    if (!GetCurrentDir(&current)) current = XString("");
    if (!startFolder.IsEmpty() && !(startFolder == current)) {
        if (!ChangeDir(&startFolder)) {
            transcript.Restore();
            Log("failed\r", kStyleNotice);
            return false;
        }
    }
    iFindContext = std::make_unique<FindContext>();
    if (!iFindContext->SetPattern(pattern.CStr(), false)) {
        iFindContext.reset();
        transcript.Restore();
        Log("failed\r", kStyleNotice);
        return false;
    }
    iFoundItems.RemoveAll();
    iFileCount = 0;
    iFolderCount = 0;
    const bool shortOptions = options.size() < 3;
    iShowHiddenSwitch = shortOptions || std::toupper(static_cast<unsigned char>(options[1])) == 'Y' ? 1 : 0;
    iShowLinksSwitch = shortOptions || std::toupper(static_cast<unsigned char>(options[2])) == 'Y' ? 1 : 0;
    iResolveLinksSwitch = 0;

    const bool walked = FindInFolder(recursive, collect);

    iShowHiddenSwitch = -1;
    iShowLinksSwitch = -1;
    iResolveLinksSwitch = -1;
    transcript.Restore();
    Log(walked ? "completed\r" : IsAborted() ? "aborted\r" : "failed\r", kStyleNotice);
    {
        const int error = iLastError;
        const FtpReply reply = iReply;
        if (current.IsEmpty() || !ChangeDir(&current)) ChangeDirUp();
        iLastError = error;
        iReply = reply;
    }
    iFindContext.reset();
    if (iLastError != FtpSendErr && iLastError != FtpRecvErr && iLastError != FtpClosedErr)
        iLastError = FtpNoErr;
    char text[64];
    std::snprintf(text, sizeof text, "%lu %lu", iFileCount, iFolderCount);
    iResult = XString(text);
    return walked;
}

bool CFtpClient::FindInFolder(bool recursive, bool collect) {
    const WalkLevel level(*this);
    if (!level) return false;
    CFileInfoList contents;
    if (!ListCurrentDir(&contents, nullptr, false)) return false;
    XString here;
    if (!GetCurrentDir(&here)) here = iCurrentPath;

    auto found = [&](const FileInfoClass& entry) {
        FileInfoClass copy(entry);
        if (copy.iDisplayName.IsNull() || copy.iDisplayName.IsFromName())
            copy.iDisplayName.AssignCFString(DecodeRemoteName(entry.iName.CStr()));
        copy.iName = here;
        if (collect) {
            iFoundItems.AddCopy(copy);
        } else {
            Ask(FtpFileFound, iButtons, &copy);
            iLastError = FtpNoErr;
        }
    };

    FileInfoClass* entry = nullptr;
    for (int index = 0; contents.GetNext(entry, index);) {
        if (IsAborted()) return false;
        if (!entry) continue;
        const XString& name = entry->iName;
        if (entry->iAttributes & (kFileFolder | kFileBucket)) {
            if (name.IsEqual(".") || name.IsEqual("..")) continue;
            if (iFindContext->Matches(name.CStr())) {
                ++iFolderCount;
                found(*entry);
            }
            // Only a plain name of this folder is entered: a hostile listing leads nowhere else.
            if (!recursive || (entry->iAttributes & kFileLink) || !IsPlainListedName(name, iPathType))
                continue;
            const XString folder = name;
            if (!ChangeDir(&folder)) {
                if (iLastError == FtpSendErr || iLastError == FtpRecvErr || iLastError == FtpClosedErr)
                    return false;
                iLastError = FtpNoErr;
                continue;
            }
            const bool inner = FindInFolder(recursive, collect);
            if (!ChangeDir(&here) && !ChangeDirUp()) return false;
            if (!inner && (IsAborted() || iLastError == FtpSendErr || iLastError == FtpRecvErr ||
                           iLastError == FtpClosedErr))
                return false;
            iLastError = FtpNoErr;
            continue;
        }
        if (iFindContext->Matches(name.CStr())) {
            ++iFileCount;
            found(*entry);
        }
    }
    return true;
}

// ===== Permissions by masks (40) =====================================================================

bool CFtpClient::PermissionsByMasks() {
    if (!iCmdItems || iCmdItems->GetCount() == 0) {
        iLastError = FtpInitErr;
        return false;
    }
    FileInfoClass* control = nullptr;
    int index = 0;
    iCmdItems->GetNext(control, index);
    const auto masks = static_cast<uint32_t>(control->iSize & 0xFFFFFFFFu);
    // The list carries the set mask high; the client keeps it low.
    iPermMasks = (masks << 16) | (masks >> 16);
    const bool recurse = (control->iAttributes & kFileFolder) != 0;
    const int scope = (control->iAttributes & 0x8) ? 1 : (control->iAttributes & 0x10) ? 2 : 0;
    iCmdItems->RemoveFirst();

    XString current;
    if (!GetCurrentDir(&current)) current = XString("");
    bool allApplied = true;
    const bool walked = SetPermissionsRecursive(iCmdItems.get(), recurse, scope, &allApplied);
    const int error = iLastError;
    const FtpReply reply = iReply;
    const bool back = current.IsEmpty() || ChangeDir(&current);
    if (!walked) {
        iLastError = error;
        iReply = reply;
    }
    return walked && back;
}

// ===== Raw commands (29, 30) =========================================================================

bool CFtpClient::RawCommand() {
    XString line = iCmdPath;
    line.Trim();
    const std::string_view text = line.View();
    if (text.size() > 3 && StartsWithWord(text, "LIST")) {
        iRawListing = true;
        const XString argument = text.size() > 5 ? line.MidToEnd(5) : XString("");
        const bool listed = ListCurrentDir(nullptr, argument.IsEmpty() ? nullptr : argument.CStr(), false);
        iRawListing = false;
        if (listed) return true;
        // The server's own refusal is what the user reads, unless the line could not go at all.
        if (IsStopping() || !iConnected.Get() || iLastError == FtpClosedErr) return false;
        iLastError = FtpNoErr;
    } else if (StartsWithWord(text, "CDUP")) {
        return ChangeDirUp();
    } else if (StartsWithWord(text, "CWD ")) {
        const XString folder = line.MidToEnd(4);
        return ChangeDir(&folder);
    }
    if (SendCommand(line.CStr()) <= 0) return false;
    if (StartsWithWord(text, "ABOR")) {
        if (ReadReply(0) <= 0) return false;
        if (iReply.iClass < 3) return true;
        iLastError = FtpReplyErr;
        return false;
    }
    return ReadCommandReply();
}

// ===== Queued folder steps (46, 47, 48) ================================================================

bool CFtpClient::QueuedFolderStep(ECommands code) {
    const bool marked = HasMarker(iCmdPath, kQueueMarker);
    if (marked) iCmdPath = iCmdPath.MidToEnd(static_cast<long>(kMarkerLength));
    if (!ReconnectToCurrentDir()) return false;
    const XString remoteFolder = iCmdPath;
    iCmdPath = XString("P");
    const int followLinks = PrefsFollowLinks() ? 1 : 0;

    if (code == YNMR_CMD_QDELDIR) return ListCurrentDirRetrying(nullptr, -1, 1, followLinks, nullptr, false);

    if (code == YNMR_CMD_QGETDIR) {
        if (!ListCurrentDirRetrying(nullptr, -1, 1, followLinks, nullptr, false)) return false;
        const QString local = QFile::decodeName(QByteArray(iCmdArg2.CStr()));
        // The folder is made below the download's own target, which is absolute: any other text
        // here is no local path the user chose.
        if (!local.startsWith(QLatin1Char('/'))) {
            iLastError = FtpDirOpenErr;
            return false;
        }
        QString trimmed = local;
        while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
            trimmed.chop(1);
        const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash > 0 ? trimmed.left(slash) : QStringLiteral("/");
        const QString name = trimmed.mid(slash + 1);
        QString localPath;
        const int ready = PrepareLocalFolder(name, &localPath, parent, false, kFileFolder, UTCDateTime());
        // The folder's items come as tasks of their own, which this command does not see end:
        // an item the queue's own folder replaces is handed to the queue's row with the folder's
        // items; one a folder inside replaces goes once the folder is made. Either comes back
        // when this step fails before.
        struct Settle {
            CFtpClient& client;
            const bool& done;
            ~Settle() { client.SettleLocalFolders(done); }
        };
        bool done = false;
        const Settle settle{*this, done};
        if (ready != 1 || !marked) {
            if (marked) iListing.RemoveAll();
            done = ready == 1;
            return done;
        }
        // The receiver takes the folder's entries, then its size.
        iLastError = FtpListReport;
        iResult = XString(QFile::encodeName(localPath).constData());
        if (Ask(FtpListReport, iButtons, &iListing) == kAnswerStop) {
            iListing.RemoveAll();
            iLastError = FtpUserErr;
            return false;
        }
        // The queue has the folder's items now and runs them, however this step ends: the item
        // the folder replaced waits with the queue's row until they ended.
        iQueuedFolderReplaced = TakeReplacedLocalItem(localPath);
        CFileInfoList sized;
        sized.Add(std::make_unique<FileInfoClass>());
        FileInfoClass* folder = sized.AddNew();
        folder->iName = remoteFolder;
        folder->iAttributes = kFileFolder;
        bool complete = true;
        iTotalBytes = static_cast<double>(CalculateSize(&sized, 1, &complete, nullptr, nullptr));
        iListing.RemoveAll();
        if (Ask(FtpSetSize, iButtons, &sized) == kAnswerStop) {
            iLastError = FtpUserErr;
            return false;
        }
        iLastError = FtpNoErr;
        done = true;
        return true;
    }

    // Command 47: the remote twin of a local folder, made or entered.
    if (!marked) {
        XString target = remoteFolder;
        if (!target.IsAbsolutePath(iPathType)) {
            XString joined = iHomePath;
            joined.AppendPathComponent(target, iPathType, false);
            target = joined;
        }
        target.AppendPathComponent(iCmdArg3, iPathType, false);
        bool createFirst = true;
        return MakeAndEnterDir(&createFirst, target, nullptr);
    }
    CFileInfoList listing;
    if (!ListCurrentDirRetrying(&listing, 1, 1, 0, nullptr, false)) return false;
    CFileInfoList check;
    check.Add(std::make_unique<FileInfoClass>());
    FileInfoClass* entry = check.AddNew();
    entry->iName = iCmdArg3;
    entry->iDisplayName.AssignCFString(DecodeRemoteName(iCmdArg3.CStr()));
    entry->SetPath(iCmdArg2.CStr());
    entry->iAttributes = kFileFolder;
    const int checked = CheckUploadList(&listing, &check);
    FileInfoClass* after = nullptr;
    int at = 1;
    const bool kept = check.GetNext(after, at) && after;
    if (kept && !after->iName.IsEmpty())
        SendStatusText(kMsgStatusText, DecodeRemoteName(after->iName.CStr()));
    if (checked != 1 || !kept) {
        iLastError = FtpAbortErr;
        return true;
    }
    const bool renamedOrExisting = (after->iAttributes & kFileOverwrite) != 0;
    iResult = renamedOrExisting ? after->iName : XString("");
    bool createFirst = listing.FindByName(after->iName.CStr()) == nullptr;
    return MakeAndEnterDir(&createFirst, after->iName, nullptr);
}
