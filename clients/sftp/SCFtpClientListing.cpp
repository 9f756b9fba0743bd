// Folder listings over SFTP: the server's long form of each entry ("ls -l" style) goes through
// the listing parser like a line of an FTP listing, and into the offline cache as a line of the
// folder's listing file, so a cached listing reads back like an FTP one. The long form names
// a time to the minute at best: each entry's time is taken from its attributes instead, and the
// cache keeps it in front of the line ("`seconds`long form").
#include "clients/sftp/SCFtpClient.h"
#include "clients/sftp/SftpProtocol.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/PrefsAccessors.h"
#include "platform/Localization.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The longest name and long form an entry may have.
constexpr size_t kMaxNameLength = 1023;
constexpr size_t kMaxLongFormLength = 65535;
// A cached line: the time mark, the long form and its line feed.
constexpr size_t kMaxCachedLine = kMaxLongFormLength + 32;
constexpr std::int64_t kNoTime = -1;

// Splits the time mark off a cached line: its seconds, or kNoTime for a line without one (as
// every line of the listings cached before times were kept).
std::int64_t TakeTimeMark(std::string_view& line) {
    if (line.size() < 3 || line[0] != '`') return kNoTime;
    const size_t end = line.find('`', 1);
    if (end == std::string_view::npos || end == 1 || end > 21) return kNoTime;
    std::int64_t seconds = 0;
    for (size_t i = 1; i < end; ++i) {
        if (line[i] < '0' || line[i] > '9') return kNoTime;
        seconds = seconds * 10 + (line[i] - '0');
    }
    line.remove_prefix(end + 1);
    return seconds;
}

// Gives the entries from `first` on the times of `times`, one for each in order.
void ApplyTimes(CFileInfoList& list, int first, const std::vector<std::int64_t>& times) {
    FileInfoClass* entry = nullptr;
    size_t next = 0;
    for (int index = first; next < times.size() && list.GetNext(entry, index); ++next)
        if (times[next] != kNoTime) entry->iTime = UTCDateTime::FromUnix(times[next]);
}

} // namespace

bool SCFtpClient::ReadListing(bool fromCache, CFileInfoList* list, FILE* cacheFile, const char* command,
                              const char* argument) {
    iPathType = kPathUnix;
    CFileInfoList& target = list ? *list : iListing;
    if (fromCache) {
        if (!cacheFile) {
            iLastError = FtpFileReadErr;
            return false;
        }
        PrepareParser();
        const int first = target.GetCount();
        std::vector<std::int64_t> times;
        std::vector<char> line(kMaxCachedLine + 2);
        bool read = true;
        while (std::fgets(line.data(), static_cast<int>(line.size()), cacheFile)) {
            if (IsAborted()) {
                iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
                read = false;
                break;
            }
            size_t length = std::strlen(line.data());
            if (length == 0 || line[length - 1] != '\n') {
                // Longer than any line we write.
                if (!std::feof(cacheFile)) read = false;
                if (!read) break;
            }
            while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
                --length;
            std::string_view text(line.data(), length);
            const std::int64_t seconds = TakeTimeMark(text);
            if (text.empty()) continue;
            const int before = target.GetCount();
            if (!iParser.TakeLine(text, target)) {
                iLastError = iParser.GetLineError();
                read = false;
                break;
            }
            NoteListingFormat();
            if (target.GetCount() > before) times.push_back(seconds);
        }
        if (std::ferror(cacheFile)) read = false;
        if (iOfflineCache)
            iOfflineCache->CommitListing(cacheFile);
        else
            std::fclose(cacheFile);
        if (!read) {
            // Nothing of a listing that could not be read whole is kept.
            target.RemoveAll();
            return false;
        }
        ApplyTimes(target, first, times);
        if (iParser.HasFolderDate()) target.SetFolderDate(iParser.FolderDate());
        return true;
    }
    (void)command;
    (void)argument;

    Log("LIST\n", kStyleCommand);
    std::string folder;
    for (int attempt = 0;; ++attempt) {
        const XString path = iCurrentPath.IsEmpty() ? XString(".") : iCurrentPath;
        if (ReadyFor(path) && OpenHandle(path, 0, 0, true, &folder)) break;
        // A folder the server refuses is no lost connection: only a broken session is restored.
        const bool refused = iLastStatus >= 0;
        if (attempt == 0 && !refused && !IsStopError()) {
            const int error = iLastError;
            const FtpReply reply = iReply;
            const XString current = iCurrentPath;
            if (!IsAborted() && RestoreConnection(&current)) {
                iResult = iCurrentPath;
                continue;
            }
            if (!IsStopError()) {
                iLastError = error;
                iReply = reply;
            }
        }
        if (iLastError != FtpUserErr)
            LogFormat(kStyleWarning, "Unable to open dir (%s) with SFTP\n", path.CStr());
        if (iLastError == FtpNoErr) iLastError = FtpReplyErr;
        return false;
    }

    PrepareParser();

    FILE* copy = iOfflineCache ? iOfflineCache->CreateListingFile() : nullptr;
    const int64_t maxEntries = PrefsListingMaxEntries();
    const int64_t maxBytes = PrefsListingMaxBytes();
    const int firstEntry = target.GetCount();
    std::vector<std::int64_t> times;
    int64_t bytes = 0;
    bool failed = false;
    bool parsed = true;
    unsigned long count = 0;
    while (!failed && parsed) {
        SftpMessage request = NewRequest(sftp::kReaddir);
        request.String(folder);
        SftpChannel::Reply reply;
        if (!Transact(request, &reply, Wait::Data)) {
            failed = true;
            break;
        }
        if (reply.IsStatus(sftp::kEof)) break;
        if (reply.type != sftp::kName) {
            SetSftpError(&reply);
            failed = true;
            break;
        }
        for (const SftpChannel::Name& name : reply.names) {
            const std::string_view longForm = name.longName;
            // Counted before an entry without a long form is passed over, so that a server sending
            // only such entries still meets the bound.
            bytes += static_cast<int64_t>(longForm.size()) + 1;
            if (bytes > maxBytes || target.GetCount() - firstEntry > maxEntries) {
                const bool tooLong = bytes > maxBytes;
                SetReplyText(tooLong ? MLOC("ListingTooManyBytes") : MLOC("ListingTooManyEntries"),
                             QString::number(tooLong ? maxBytes : maxEntries));
                Log(XString(iReply.GetText()).ConcatText("\n").CStr(), kStyleWarning);
                target.RemoveAll();
                failed = true;
                break;
            }
            if (name.name.size() > kMaxNameLength || longForm.size() > kMaxLongFormLength) {
                SetReplyText(MLOC("SftpEntryTooLong"));
                Log(XString(iReply.GetText()).ConcatText("\n").CStr(), kStyleWarning);
                failed = true;
                break;
            }
            // An entry the server sends no long form for is not listed.
            if (longForm.empty()) continue;
            const std::int64_t seconds =
                name.attributes.Has(SftpAttributes::kTimes) ? std::int64_t(name.attributes.mtime) : kNoTime;
            // A line break inside would make two lines of one in the cache: that listing is not cached.
            if (copy && longForm.find_first_of("\r\n") != std::string_view::npos) {
                iOfflineCache->DiscardListing(copy);
                copy = nullptr;
            }
            if (copy) {
                char mark[32] = "";
                if (seconds != kNoTime) std::snprintf(mark, sizeof mark, "`%" PRId64 "`", seconds);
                if (std::fputs(mark, copy) == EOF ||
                    std::fwrite(longForm.data(), 1, longForm.size(), copy) != longForm.size() ||
                    std::fputc('\n', copy) == EOF) {
                    // What was written stands; the rest of this listing is not cached.
                    iOfflineCache->CommitListing(copy);
                    copy = nullptr;
                }
            }
            ++count;
            const int before = target.GetCount();
            if (!iParser.TakeLine(longForm, target)) {
                parsed = false;
                break;
            }
            if (target.GetCount() > before) times.push_back(seconds);
            NoteListingFormat();
        }
    }
    CloseHandle(folder);
    if (!parsed) {
        if (copy) iOfflineCache->CommitListing(copy);
        iLastError = FtpClosedErr;
        Log("LIST failed.\n", kStyleWarning);
        return false;
    }
    NoteListingFormat();
    if (failed) {
        // A listing cut short is no listing of the folder: neither shown nor cached.
        if (copy) iOfflineCache->DiscardListing(copy);
        if (!IsStopError()) Log("LIST failed.\n", kStyleWarning);
        return false;
    }
    if (copy) iOfflineCache->CommitListing(copy);
    ApplyTimes(target, firstEntry, times);
    if (iParser.HasFolderDate()) target.SetFolderDate(iParser.FolderDate());
    LogItemCount(count, true);
    return true;
}
