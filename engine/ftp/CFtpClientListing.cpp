// Remote listings: the current folder or a named one into a file list, read over a data
// connection or from the offline cache, line by line through the client's listing parser;
// the symbolic links of a listing; the server's path form; the listing exchange file.
//
// The data channel never drops to clear text by itself: after a failed listing on a protected
// channel, "PROT C" is sent only where the site allows a clear data channel.
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/EngineClock.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/TraceLevelGuard.h"
#include "engine/listing/ListingFile.h"
#include "engine/records/CUserAnswers.h"
#include "engine/text/TextEncoding.h"
#include "platform/Localization.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr size_t kLinkLineCompare = 255;

// A relisting reuses the memory of the listing it replaces; what it did not take goes on every
// way out.
class SpareStorageGuard {
public:
    explicit SpareStorageGuard(CFileInfoList& list) : iList(list) { iList.RemoveAllKeepingStorage(); }
    ~SpareStorageGuard() { iList.ReleaseSpareStorage(); }

private:
    CFileInfoList& iList;
};

bool HasLongOption(const std::string& text) {
    return text.find("-la") != std::string::npos;
}

} // namespace

// ===== Listing the current folder ================================================================

char CFtpClient::ListOption() {
    const ECommands running = iCommand.Get();
    if (running != YNMR_CMD_LIST && running != YNMR_CMD_RELIST) return 0;
    if (iCmdPath.IsEqual("P")) return 'P';
    if (iCmdPath.IsEqual("O")) return 'O';
    return 0;
}

bool CFtpClient::FallBackToClearData() {
    if (!iIsFtp || !iTlsOn || iClearData || IsAborted() || !iConnected.Get()) return false;
    if (!(ServerInfo() && ServerInfo()->iProtC)) return false;
    const int error = iLastError;
    const FtpReply reply = iReply;
    if (SendCommand("PROT", "C") > 0 && ReadCommandReply() && iReply.iClass == 2) {
        iClearData = true;
        iListLaAllowed = true;
        iListLaRetry = true;
        iLastError = FtpNoErr;
        return true;
    }
    // The listing's own failure is what the owner is told.
    if (iLastError != FtpClosedErr) {
        iLastError = error;
        iReply = reply;
    }
    return false;
}

void CFtpClient::ApplyListedFormat() {
    if (!iIsFtp) {
        iPathType = kPathUnix;
        return;
    }
    DetectPathType(iCurrentPath);
    if (iPathType != kPathGuess) return;
    switch (iDetectedFormat) {
    case kListingFormatUnix:
    case kListingFormatUnixNoGroup:
        iPathType = kPathUnix;
        break;
    case kListingFormatDos:
        iPathType = kPathDos;
        break;
    case kListingFormatVms:
        iPathType = kPathVms;
        break;
    default:
        break;
    }
}

bool CFtpClient::ListCurrentDir(CFileInfoList* list, const char* listArgument, bool useCache) {
    iListingCapped = false;
    TraceLevelGuard trace(iTraceLevel);
    if (trace.Saved() == 1) iTraceLevel.store(0);
    struct RawListingEnd {
        bool& raw;
        ~RawListingEnd() { raw = false; }
    } rawEnd{iRawListing};

    const bool own = list == nullptr || list == &iListing;
    CFileInfoList& target = own ? iListing : *list;
    const SpareStorageGuard storage(target);
    iParser.ResetFolderDate();

    const char option = ListOption();
    if (option != 'P') {
        XString folder;
        bool found = GetCurrentDir(&folder);
        // A new log-in helps a lost connection, not a server that refuses to answer.
        if (!found && GetClientType() != kClientSftp && !IsAborted() && !RefusedWhileConnected() &&
            RestoreConnection(nullptr))
            found = GetCurrentDir(&folder);
        iCurrentPath = found ? folder : XString("");
        // A folder the server would not name is no folder to list.
        if (!found) {
            if (RefusedWhileConnected() && iReply.iCode != 0) {
                CString said;
                DecodeTextToCString(iReply.GetText(), said, iSiteToUnicode.get(), iPercentDecode);
                SetReplyText(MLOC("FtpPwdRefused"), said.Value());
            }
            return false;
        }
    } else {
        iCurrentPath = iListedPath;
    }
    if (own) {
        iResolveLinksSwitch = -1;
        if (option != 'P') iListedPath = iCurrentPath;
    }

    FILE* cached = nullptr;
    const bool mayUseCache = (own && option == 'O') || useCache;
    if (iOfflineCache) {
        cached = iOfflineCache->OpenListingForRead(CacheSite(), iCurrentPath.CStr());
        if (cached && !mayUseCache) {
            iOfflineCache->DiscardListing(cached);
            cached = nullptr;
        }
    }
    const char* command = iListLa ? "LIST -la" : "LIST";

    bool fromCache = false;
    if (cached) {
        fromCache = ReadListing(true, &target, cached, command, listArgument);
        if (!fromCache) target.RemoveAll();
    }
    if (!fromCache) {
        iListingCapped = false;
        if (iIsFtp) CheckPretNeeded();
        bool read = ReadListing(false, &target, nullptr, command, listArgument);
        if (!read && FallBackToClearData())
            read = ReadListing(false, &target, nullptr, command, listArgument);
        if (!read) return false;
    }

    ApplyListedFormat();
    if (!fromCache && iIsFtp && iDataSocket >= 0) {
        const bool stopping = IsStopping();
        FinishDataTransfer(stopping, stopping ? 10 : 0, true);
    }

    if (iDetectedFormat == kListingFormatUnix &&
        ListingParser::SwitchIsOn(iShowLinksSwitch, PrefsShowAlias())) {
        iLinksResolvedOnline = 0;
        ResolveLinks(&target, fromCache, nullptr);
        if (iLinksResolvedOnline > 0 && ListingParser::SwitchIsOn(iResolveLinksSwitch, PrefsResolveLinks()) &&
            iTraceLevel.load() != 0)
            Log("completed\r", kStyleNotice);
    }
    if (iIsFtp) LogItemCount(static_cast<unsigned long>(target.GetCount()), false);
    return true;
}

bool CFtpClient::ListDir(CFileInfoList* list, bool useCache) {
    TraceLevelGuard trace(iTraceLevel);
    if (trace.Saved() == 1) iTraceLevel.store(0);

    CFileInfoList& target = list ? *list : iListing;
    const SpareStorageGuard storage(target);
    iParser.ResetFolderDate();

    // The connection is in the listed folder; that is where it comes back to.
    if (!iListedPath.IsEmpty() && !(iListedPath == iCurrentPath)) {
        iCurrentPath = iListedPath;
        iCurrentPathKnown = false;
    }
    const XString current = iCurrentPath;
    XString folder;
    if (iCmdPath.CharAt(0) == '/' || iListedPath.IsEmpty()) {
        folder = iCmdPath;
    } else {
        folder = iListedPath;
        folder.AppendPathComponent(iCmdPath, kPathGuess, false);
    }

    FILE* cached = nullptr;
    if (iOfflineCache) {
        cached = iOfflineCache->OpenListingForRead(CacheSite(), folder.CStr());
        if (cached && !useCache) {
            // Kept: only this listing does not use it.
            iOfflineCache->CommitListing(cached);
            cached = nullptr;
        }
    }
    const char* command = iListLa ? "LIST -la" : "LIST";

    bool fromCache = false;
    if (cached) {
        fromCache = ReadListing(true, &target, cached, command, nullptr);
        if (!fromCache) target.RemoveAll();
    }
    auto backWithError = [&]() {
        const int error = iLastError;
        const FtpReply reply = iReply;
        if (!current.IsEmpty()) ChangeDir(&current);
        iLastError = error;
        iReply = reply;
        return false;
    };
    const bool entering = !fromCache && !iCmdPath.IsEmpty();
    if (!fromCache) {
        if (entering && !ChangeDir(&folder)) {
            const XString key = AnswersKey();
            CUserAnswers::Global().SetAnswer(iLastError, 0, &key);
            return false;
        }
        if (iIsFtp) CheckPretNeeded();
        bool read = ReadListing(false, &target, nullptr, command, nullptr);
        if (!read && FallBackToClearData()) {
            read =
                (!entering || ChangeDir(&folder)) && ReadListing(false, &target, nullptr, command, nullptr);
        }
        if (!read) return backWithError();
    }

    ApplyListedFormat();
    if (!fromCache && iIsFtp && iDataSocket >= 0) {
        const bool stopping = IsStopping();
        FinishDataTransfer(stopping, stopping ? 10 : 0, true);
    }
    // Links are resolved where they were listed, before the way back.
    if (iDetectedFormat == kListingFormatUnix &&
        ListingParser::SwitchIsOn(iShowLinksSwitch, PrefsShowAlias())) {
        iLinksResolvedOnline = 0;
        ResolveLinks(&target, fromCache, fromCache ? &folder : nullptr);
    }
    if (entering) {
        const int error = iLastError;
        if (!current.IsEmpty() && !ChangeDir(&current)) return false;
        iLastError = error;
    }
    return true;
}

bool CFtpClient::ListCurrentDirRetrying(CFileInfoList* list, int showHidden, int showLinks, int resolveLinks,
                                        const char* options, bool useCache) {
    TraceLevelGuard trace(iTraceLevel);
    if (trace.Saved() != 3) iTraceLevel.store(0);
    const int savedHidden = iShowHiddenSwitch;
    const int savedLinks = iShowLinksSwitch;
    const int savedResolve = iResolveLinksSwitch;
    iShowHiddenSwitch = showHidden;
    iShowLinksSwitch = showLinks;
    iResolveLinksSwitch = resolveLinks;

    const XString folder = iCurrentPath;
    bool listed = ListCurrentDir(list, options, useCache);
    if (!listed && !IsAborted() && !iListingCapped && !RefusedWhileConnected()) {
        // The listing of the reconnected folder must be made with the same switches.
        iShowHiddenSwitch = showHidden;
        iShowLinksSwitch = showLinks;
        iResolveLinksSwitch = resolveLinks;
        if (RestoreConnection(&folder)) listed = ListCurrentDir(list, options, useCache);
    }
    iShowHiddenSwitch = savedHidden;
    iShowLinksSwitch = savedLinks;
    iResolveLinksSwitch = savedResolve;
    return listed;
}

// ===== Reading one listing ========================================================================

void CFtpClient::PrepareParser() {
    ListingParser::Settings settings;
    settings.showHidden = ListingParser::SwitchIsOn(iShowHiddenSwitch, PrefsShowHidden());
    settings.showLinks = ListingParser::SwitchIsOn(iShowLinksSwitch, PrefsShowAlias());
    settings.nameDecoder = iSiteToUnicode.get();
    settings.percentDecode = iPercentDecode;
    settings.systemType = iSystemType;
    iParser.SetSettings(settings);
    iParser.StartListing(iIsFtp ? kListingFormatUnknown : kListingFormatUnix,
                         static_cast<int64_t>(std::floor(EngineClock::WallTime())));
    iDetectedFormat = kListingFormatUnknown;
}

void CFtpClient::NoteListingFormat() {
    if (iParser.GetFormat() != kListingFormatUnknown) iDetectedFormat = iParser.GetFormat();
}

int CFtpClient::ReadListingData(CFileInfoList& target, FILE* source, FILE*& copy) {
    size_t kept = 0;
    // A line longer than the buffer is passed over to its end; what follows it still counts.
    bool skipping = false;
    // The server decides how long a listing is: past the limits it ends with an error.
    const int64_t maxEntries = PrefsListingMaxEntries();
    const int64_t maxBytes = PrefsListingMaxBytes();
    const int64_t firstEntry = target.GetCount();
    int64_t bytes = 0;
    auto overLimit = [&](const char* key, int64_t limit) {
        SetReplyText(key, QString::number(limit));
        Log(XString(iReply.GetText()).ConcatText("\r").CStr(), kStyleWarning);
        iListingCapped = true;
        return -4;
    };
    for (;;) {
        if (IsAborted()) {
            iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            return -2;
        }
        long count;
        if (source) {
            const size_t got = std::fread(iDataBuffer + kept, 1, kDataBufferSize - kept, source);
            count = got > 0 ? static_cast<long>(got) : (std::ferror(source) ? -1 : 0);
            if (count < 0) iLastError = FtpFileReadErr;
        } else {
            count = ReceiveData(kept);
            if (count == kIoUserStop || count == kIoThreadStop) return -2;
        }
        if (count < 0) return -1;
        if (count == 0) break;
        bytes += count;
        if (bytes > maxBytes) return overLimit(MLOC("ListingTooManyBytes"), maxBytes);

        const char* fresh = iDataBuffer + kept;
        if (iRawListing) Log(fresh, kStyleRawListing, static_cast<size_t>(count));
        if (copy && std::fwrite(fresh, 1, static_cast<size_t>(count), copy) != static_cast<size_t>(count)) {
            // A partial copy must not pass for the folder's listing.
            iOfflineCache->DiscardListing(copy);
            copy = nullptr;
        }

        size_t length = kept + static_cast<size_t>(count);
        if (skipping) {
            size_t end = 0;
            while (end < length && iDataBuffer[end] != '\n' && iDataBuffer[end] != '\r')
                ++end;
            if (end == length) {
                kept = 0;
                continue;
            }
            std::memmove(iDataBuffer, iDataBuffer + end, length - end);
            length -= end;
            skipping = false;
        }
        bool failed = false;
        kept = iParser.ParseChunk(iDataBuffer, length, target, failed);
        NoteListingFormat();
        if (failed) return -3;
        if (target.GetCount() - firstEntry > maxEntries)
            return overLimit(MLOC("ListingTooManyEntries"), maxEntries);
        if (kept >= kDataBufferSize) {
            LogLocalized(MLOC("ListLineTooLong"), kStyleWarning);
            skipping = true;
            kept = 0;
        }
    }
    // A last line without its line end is common.
    if (kept > 0 && !skipping && !iParser.TakeLine(std::string_view(iDataBuffer, kept), target)) return -3;
    NoteListingFormat();
    if (target.GetCount() - firstEntry > maxEntries)
        return overLimit(MLOC("ListingTooManyEntries"), maxEntries);
    return 0;
}

bool CFtpClient::ReadListing(bool fromCache, CFileInfoList* list, FILE* cacheFile, const char* command,
                             const char* argument) {
    CFileInfoList& target = list ? *list : iListing;
    if (fromCache) {
        if (!cacheFile) {
            iLastError = FtpFileReadErr;
            return false;
        }
        PrepareParser();
        FILE* noCopy = nullptr;
        const int end = ReadListingData(target, cacheFile, noCopy);
        if (iOfflineCache)
            iOfflineCache->CommitListing(cacheFile);
        else
            std::fclose(cacheFile);
        if (end == -3) iLastError = iParser.GetLineError();
        if (end != 0) {
            // Nothing of a listing that could not be read whole is kept.
            target.RemoveAll();
            return false;
        }
        if (iParser.HasFolderDate()) target.SetFolderDate(iParser.FolderDate());
        return true;
    }

    std::string name = command && *command ? command : "LIST";
    std::string option = argument ? argument : "";
    if (option.empty() && iListLaAllowed && !HasLongOption(name)) option = "-la";
    // "LIST -la -la" would name a file "-la" on some servers.
    if (option == "-la" && HasLongOption(name)) option.clear();

    FILE* copy = iOfflineCache ? iOfflineCache->CreateListingFile() : nullptr;
    auto dropCopy = [&]() {
        if (copy) iOfflineCache->DiscardListing(copy);
        copy = nullptr;
    };
    // The next attempt lists without "-la"; both flags fall for the rest of the connection.
    auto withoutLongOption = [&]() {
        iListLaAllowed = false;
        iListLaRetry = false;
        if (HasLongOption(name)) name = "LIST";
        option.clear();
    };

    for (;;) {
        PrepareParser();
        if (copy) {
            std::fflush(copy);
            if (ftruncate(fileno(copy), 0) != 0) dropCopy();
            if (copy) std::rewind(copy);
        }
        const bool usedLong = HasLongOption(name) || HasLongOption(option);
        if (!OpenDataConnection(name.c_str(), option.empty() ? nullptr : option.c_str(),
                                iPretState == Capability::Yes, 0)) {
            CloseDataConnection();
            DrainTransferReply();
            if (usedLong && iListLaAllowed && iListLaRetry && !IsAborted()) {
                withoutLongOption();
                continue;
            }
            iListLaRetry = false;
            dropCopy();
            return false;
        }
        // A server that answers the listing at once with 2xx sends no final reply after it.
        const bool answered = iReply.iClass == 2;
        const int before = target.GetCount();
        const int end = ReadListingData(target, nullptr, copy);
        if (end == -3) {
            iLastError = iParser.GetLineError();
            CloseDataConnection();
            iListLaRetry = false;
            dropCopy();
            return false;
        }
        if (end == -2) {
            FinishDataTransfer(true, 10, true);
            if (iLastError == FtpNoErr) iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            dropCopy();
            return false;
        }
        if (end == -1 || end == -4) {
            // A listing cut short is no listing; the server hears of it with ABOR.
            if (end == -4) target.RemoveAll();
            const int error = iLastError;
            const FtpReply reply = iReply;
            FinishDataTransfer(true, 0, true);
            iLastError = error;
            iReply = reply;
            dropCopy();
            return false;
        }

        const bool anyEntry = target.GetCount() > before;
        // A "-la" listing that showed the folder's own ".." line has worked, empty or not.
        const bool sawParent = iParser.HasFolderDate();
        bool finished = true;
        if (answered)
            CloseDataConnection();
        else
            finished = FinishDataTransfer(false, 0, true);
        if (!anyEntry && usedLong && iListLaAllowed && !sawParent && !IsAborted()) {
            withoutLongOption();
            continue;
        }
        if (!finished) {
            if (!anyEntry) {
                iListLaAllowed = false;
                iListLaRetry = false;
            }
            dropCopy();
            return false;
        }
        iListLaRetry = false;
        if (copy) iOfflineCache->CommitListing(copy);
        if (iParser.HasFolderDate()) target.SetFolderDate(iParser.FolderDate());
        return true;
    }
}

// The listing command was accepted (1xx) but its data connection failed on our side (the
// accept, the TLS handshake): the server's final reply for it is still to come, and would
// otherwise answer the next command.
void CFtpClient::DrainTransferReply() {
    // Only an accepted command owes one: a refused one, or one never sent (a name a command line
    // cannot carry), owes nothing to wait for.
    if (iRepliesOwed == 0 || IsAborted() || !iConnected.Get() || iControlSocket < 0) return;
    const int error = iLastError;
    const FtpReply reply = iReply;
    ReadReply(kStaleReplyRetries);
    iLastError = error;
    iReply = reply;
}

// ===== Links =======================================================================================

void CFtpClient::SplitLinkName(const XString& name, bool isFtp, XString* target, XString* namePart) {
    if (!isFtp) {
        *target = name;
        *namePart = name;
        return;
    }
    const long arrow = name.FindChar('>');
    if (arrow < 0) {
        *target = XString("");
        *namePart = name;
        return;
    }
    const std::string_view text = name.View();
    size_t at = static_cast<size_t>(arrow);
    while (at < text.size() && (text[at] == '>' || text[at] == ' '))
        ++at;
    *target = XString::FromBytes(text.data() + at, text.size() - at);
    size_t end = static_cast<size_t>(arrow);
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '-' || text[end - 1] == '>'))
        --end;
    *namePart = XString::FromBytes(text.data(), end);
}

bool CFtpClient::LinkFileHas(FILE* linkFile, const XString& namePart) {
    if (!linkFile) return false;
    std::rewind(linkFile);
    const std::string_view wanted = namePart.View().substr(0, kLinkLineCompare);
    char* line = nullptr;
    size_t capacity = 0;
    bool found = false;
    ssize_t length;
    while (!found && (length = getline(&line, &capacity, linkFile)) >= 0) {
        std::string_view text(line, static_cast<size_t>(length));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        found = text.substr(0, kLinkLineCompare) == wanted;
    }
    std::free(line);
    return found;
}

bool CFtpClient::ResolveLink(const XString& name, const XString& returnFolder, int* kind, XString* namePart,
                             FILE* linkFile) {
    *kind = 0;
    XString target;
    SplitLinkName(name, iIsFtp, &target, namePart);
    if (iIsFtp && name.FindChar('>') < 0) return true;

    const bool resolve = ListingParser::SwitchIsOn(iResolveLinksSwitch, PrefsResolveLinks());
    if (!resolve) {
        *kind = 2;
        return true;
    }
    if (linkFile) {
        *kind = LinkFileHas(linkFile, *namePart) ? 1 : 2;
        return true;
    }
    if (iLinksPending && iTraceLevel.load() != 0) {
        iLinksPending = false;
        Log("Resolving aliases... ", kStyleNotice);
        if (iTraceLevel.load() == 3)
            Log("\r", kStyleNotice);
        else
            iTraceLevel.store(0);
    }
    ++iLinksResolvedOnline;
    if (ChangeDir(&target)) {
        if (!returnFolder.IsEmpty())
            ChangeDir(&returnFolder);
        else
            ChangeDirUp();
        *kind = 1;
    } else {
        *kind = 2;
    }
    return true;
}

void CFtpClient::ResolveLinks(CFileInfoList* list, bool fromCache, const XString* folder) {
    if (!list) return;
    const int savedError = iLastError;
    const FtpReply savedReply = iReply;
    TraceLevelGuard trace(iTraceLevel);
    if (folder && !folder->IsEmpty()) iTraceLevel.store(0);
    iLinksPending = true;
    const bool resolve = ListingParser::SwitchIsOn(iResolveLinksSwitch, PrefsResolveLinks());
    const XString startFolder = iCurrentPath;

    FILE* linkFile = nullptr;
    XString returnFolder;
    if (fromCache) {
        if (iOfflineCache) {
            const XString& cachedFolder = folder && !folder->IsEmpty() ? *folder : iCurrentPath;
            linkFile = iOfflineCache->OpenLinkFile(CacheSite(), cachedFolder.CStr(), false);
        }
    } else {
        if (iOfflineCache) linkFile = iOfflineCache->CreateLinkFile();
        if (resolve) {
            if (!iCurrentPath.IsEmpty() && !iListedPath.IsEmpty()) {
                returnFolder = iCurrentPath;
            } else {
                ForgetCurrentFolder();
                iPwdText = XString("");
                if (!GetCurrentDir(&returnFolder)) returnFolder = XString("");
            }
        } else {
            returnFolder = iCurrentPath.IsEmpty() ? iListedPath : iCurrentPath;
        }
    }

    int looked = 0;
    bool aborted = false;
    FileInfoClass* entry = nullptr;
    for (int index = 0; list->GetNext(entry, index);) {
        if (!entry || !(entry->iAttributes & kFileLink)) continue;
        ++looked;
        if (!aborted) aborted = IsAborted();
        if (aborted) {
            entry->iAttributes |= kFileBadLink;
            continue;
        }
        int kind = 0;
        XString namePart;
        if (fromCache) {
            // A cached listing is decided from the cache alone: without a file no link of the
            // folder led to a folder.
            XString target;
            SplitLinkName(entry->iName, iIsFtp, &target, &namePart);
            if (iIsFtp && entry->iName.FindChar('>') < 0)
                kind = 0;
            else if (!resolve)
                kind = 2;
            else
                kind = LinkFileHas(linkFile, namePart) ? 1 : 2;
        } else {
            ResolveLink(entry->iName, returnFolder, &kind, &namePart, nullptr);
        }
        if (kind == 1) {
            entry->iAttributes |= kFileFolder;
            entry->iName = namePart;
            if (!fromCache && linkFile) {
                std::fwrite(namePart.CStr(), 1, namePart.Length(), linkFile);
                std::fputc('\n', linkFile);
            }
        } else if (kind == 2) {
            if (!namePart.IsEmpty()) entry->iName = namePart;
        } else {
            entry->iAttributes |= kFileBadLink;
        }
    }

    if (fromCache) {
        if (linkFile) {
            if (iOfflineCache)
                iOfflineCache->CommitLinkFile(linkFile);
            else
                std::fclose(linkFile);
        }
    } else {
        if (linkFile) iOfflineCache->CommitLinkFile(linkFile);
        if (looked > 0 && resolve && iLinksResolvedOnline > 0) {
            const XString back = startFolder.IsEmpty() ? returnFolder : startFolder;
            if (back.IsEmpty() || !ChangeDir(&back)) ChangeDirUp();
        }
    }
    iLinksPending = false;
    iLastError = savedError;
    iReply = savedReply;
}

// ===== Path form and the exchange file ===========================================================

void CFtpClient::DetectPathType(const XString& path) {
    if (path.Length() > 2) {
        if (path.CharAt(1) == ':' && path.CharAt(2) == '\\')
            iPathType = kPathDos;
        else if (iPathType == kPathDos)
            iPathType = kPathUnix;
    } else if (iDetectedFormat == kListingFormatDos) {
        iPathType = kPathUnix;
    }
    if (iPathType == kPathGuess && iSystemType.Find("VMS") >= 0) iPathType = kPathVms;
}

bool CFtpClient::WriteListingFile(CFileInfoList& list, FILE* file) {
    return ListingFile::WriteListingFile(list, file);
}

bool CFtpClient::ReadListingFile(CFileInfoList& list, FILE* file) {
    return ListingFile::ReadListingFile(list, file, iSiteToUnicode.get());
}
