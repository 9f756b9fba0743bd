// Folder listings over SFTP: the server's long form of each entry ("ls -l" style) goes through
// the listing parser like a line of an FTP listing, and into the offline cache as a line of the
// folder's listing file, so a cached listing reads back like an FTP one.
#include "clients/sftp/SCFtpClient.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/PrefsAccessors.h"
#include "platform/Localization.h"

#include <cstring>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <string_view>

namespace {
constexpr size_t kNameBufferSize = 1024;
}

bool SCFtpClient::ReadListing(bool fromCache, CFileInfoList* list, FILE* cacheFile, const char* command,
                              const char* argument) {
    iPathType = kPathUnix;
    // A cached listing holds the long forms as lines: the base reads it as it reads FTP's.
    if (fromCache) return CFtpClient::ReadListing(true, list, cacheFile, command, argument);

    CFileInfoList& target = list ? *list : iListing;
    Log("LIST\n", kStyleCommand);
    LIBSSH2_SFTP_HANDLE* folder = nullptr;
    for (int attempt = 0;; ++attempt) {
        const XString path = iCurrentPath.IsEmpty() ? XString(".") : iCurrentPath;
        if (ReadyFor(path)) {
            folder = OpenHandle(path, 0, 0, LIBSSH2_SFTP_OPENDIR);
            if (!folder && !IsStopError() && iLastError != FtpTimeoutErr) SetLibraryError();
        }
        if (folder) break;
        // A folder the server refuses is no lost connection: only a broken session is restored.
        const bool refused =
            iSshSession && libssh2_session_last_errno(iSshSession) == LIBSSH2_ERROR_SFTP_PROTOCOL;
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
    const int64_t firstEntry = target.GetCount();
    int64_t bytes = 0;
    char name[kNameBufferSize];
    bool failed = false;
    unsigned long count = 0;
    for (;;) {
        std::memset(iDataBuffer, 0, kNameBufferSize);
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        const long read = Await(
            [&]() -> long {
                return libssh2_sftp_readdir_ex(folder, name, sizeof name, iDataBuffer, kDataBufferSize,
                                               &attributes);
            },
            Wait::Data);
        if (read == 0) break;
        if (read < 0) {
            if (read != kStopped) SetLibraryError();
            failed = true;
            break;
        }
        const std::string_view longForm(iDataBuffer, std::strlen(iDataBuffer));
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
        // An entry the server sends no long form for is not listed.
        if (longForm.empty()) continue;
        if (copy) {
            const size_t written = std::fwrite(longForm.data(), 1, longForm.size(), copy);
            if (written != longForm.size() || std::fputc('\n', copy) == EOF) {
                // What was written stands; the rest of this listing is not cached.
                iOfflineCache->CommitListing(copy);
                copy = nullptr;
            }
        }
        ++count;
        if (!iParser.TakeLine(longForm, target)) {
            if (copy) iOfflineCache->CommitListing(copy);
            copy = nullptr;
            CloseHandle(folder);
            iLastError = FtpClosedErr;
            Log("LIST failed.\n", kStyleWarning);
            return false;
        }
        NoteListingFormat();
    }
    CloseHandle(folder);
    NoteListingFormat();
    if (failed) {
        // A listing cut short is no listing of the folder: neither shown nor cached.
        if (copy) iOfflineCache->DiscardListing(copy);
        if (!IsStopError()) Log("LIST failed.\n", kStyleWarning);
        return false;
    }
    if (copy) iOfflineCache->CommitListing(copy);
    if (iParser.HasFolderDate()) target.SetFolderDate(iParser.FolderDate());
    LogItemCount(count, true);
    return true;
}
