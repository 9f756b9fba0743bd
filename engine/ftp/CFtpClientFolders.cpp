// Folder operations: the current folder, changing folder, making folders, deleting one file or
// folder, sizes, the server's system type and the keep-alive; and what every change on the
// server shares: its history record and the cached listing it makes stale.
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/EngineClock.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/HistoryLog.h"
#include "engine/text/RemotePathParts.h"
#include "engine/text/TextEncoding.h"
#include "platform/Localization.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

bool CFtpClient::KeepAlive() {
    if (SendCommand("NOOP") <= 0) return false;
    return ReadCommandReply();
}

bool CFtpClient::GetCurrentDir(XString* out) {
    XString answer;
    if (!iPwdText.IsEmpty()) {
        answer = iPwdText;
    } else if (iCurrentPathKnown) {
        answer = iCurrentPath;
    } else {
        if (SendCommand("PWD") <= 0) return false;
        if (!ReadCommandReply()) return false;
        // A reply cut to fit the buffer keeps its start and end, which joined name another
        // folder: no folder at all is the safe answer.
        if (iReply.iCut) {
            SetReplyText(MLOC("FtpPwdTooLong"));
            LogLocalized(MLOC("FtpPwdTooLong"), kStyleWarning);
            return false;
        }
        const std::string_view text(iReply.GetText());
        const size_t open = text.find('"');
        const size_t close = open == std::string_view::npos ? open : text.rfind('"');
        if (open == std::string_view::npos || close <= open) {
            iLastError = FtpReplyErr;
            return false;
        }
        answer = XString::FromBytes(text.data() + open + 1, close - open - 1);
        iCurrentPath = answer;
        iPwdText = answer;
        if (iReply.iCode == 257) iCurrentPathKnown = true;
    }
    if (out)
        *out = answer;
    else
        iResult = answer;
    return true;
}

bool CFtpClient::ChangeDir(const XString* path) {
    iPwdText = XString("");
    XString target = path ? *path : iCmdPath;
    target.RemoveTrailingSeparator(kPathGuess);
    if (iCurrentPathKnown && target == iCurrentPath) return true;

    if (SendCommand("CWD", target) <= 0) return false;
    const bool ok = ReadCommandReply();
    if (ok && iReply.iCode == 250) {
        const bool baseKnown = iCurrentPathKnown;
        iCurrentPathKnown = true;
        // "[-]" (VMS for the parent) reads as an absolute VMS path; it is a step up.
        if (target.IsEqual("..") || target.IsEqual("[-]")) {
            iCurrentPathKnown = false;
        } else if (target.IsAbsolutePath(kPathGuess)) {
            iCurrentPath = target;
        } else if (baseKnown) {
            iCurrentPath.AppendPathComponent(target, iPathType, false);
        } else {
            // A relative step from a folder we do not know leads to one we do not know either.
            iCurrentPathKnown = false;
        }
        return true;
    }
    iCurrentPathKnown = false;
    if (ok) return GetCurrentDir(nullptr);
    return false;
}

bool CFtpClient::ChangeDirAndGetCurrent() {
    const bool changed = ChangeDir(nullptr);
    iCurrentPathKnown = false;
    if (iLastError == FtpClosedErr) return false;
    const int error = iLastError;
    const bool asked = GetCurrentDir(nullptr);
    // The change's own refusal is the outcome to report.
    if (!changed && asked) iLastError = error;
    return changed && asked;
}

bool CFtpClient::ChangeDirUp() {
    iPwdText = XString("");
    const bool sent = SendCommand("CDUP") > 0;
    const bool ok = sent && ReadCommandReply();
    iCurrentPathKnown = false;
    return ok;
}

bool CFtpClient::MakeDir(const XString* name) {
    const XString folder = name ? *name : iCmdPath;
    const QDateTime start = NowDate();
    if (SendCommand("MKD", folder) <= 0) return false;
    const bool ok = ReadCommandReply();
    LogChange(YNMR_CMD_MKD, JoinedItemPath(iCurrentPath, folder), start);
    if (ok) {
        const XString parent = FolderOfPath(folder);
        ForgetCachedListing(&parent);
    }
    return ok;
}

// The cache is left to the callers: they drop each folder's listing once, not once per item.
bool CFtpClient::DeleteFile(const XString& name) {
    const QDateTime start = NowDate();
    if (SendCommand("DELE", name) <= 0) return false;
    const bool ok = ReadCommandReply();
    if (iItemHistory) LogChange(YNMR_CMD_DELETE, JoinedItemPath(iCurrentPath, name), start);
    return ok;
}

bool CFtpClient::RemoveDir(const XString& name) {
    const QDateTime start = NowDate();
    if (SendCommand("RMD", name) <= 0) return false;
    const bool ok = ReadCommandReply();
    if (iItemHistory) LogChange(YNMR_CMD_DELETE, JoinedItemPath(iCurrentPath, name), start);
    return ok;
}

bool CFtpClient::GetSystemType(XString* out) {
    XString system("*");
    const bool sent = SendCommand("SYST") > 0;
    if (sent) ReadCommandReply();
    // Not a reply the client gave up on (the connection is gone then, and the text its own).
    const bool answered = sent && iConnected.Get() && iReply.GetText()[0] != '\0';
    if (answered) {
        const std::string_view text(iReply.GetText());
        iUnixServer = text.find("UNIX Type: L8") != std::string_view::npos ||
                      text.find("UNIX Type L8") != std::string_view::npos;
        system = XString(iReply.GetText());
    }
    if (out) *out = system;
    return answered;
}

bool CFtpClient::GetFileSize() {
    iResult = XString("0");
    if (SendCommand("SIZE", iCmdPath) <= 0 || !ReadCommandReply()) return false;
    iResult = XString(iReply.GetText());
    return true;
}

bool CFtpClient::QueryFileSize(const XString& path, std::uint64_t* size) {
    if (size) *size = 0;
    if (!SetTransferType(false) && iLastError != FtpReplyErr) return false;
    if (SendCommand("SIZE", path) <= 0 || !ReadCommandReply()) return false;
    const char* text = iReply.GetText();
    while (*text == ' ')
        ++text;
    // A reply without a number is no size: 0 would pass for an empty file.
    if (*text < '0' || *text > '9') {
        iLastError = FtpReplyErr;
        return false;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE) {
        iLastError = FtpReplyErr;
        return false;
    }
    if (size) *size = value;
    return true;
}

bool CFtpClient::RefusedWhileConnected() {
    return iLastError == FtpReplyErr && iConnected.Get() && iControlSocket >= 0;
}

bool CFtpClient::IsStopping() {
    if (iIsFtp) return iLastError == FtpDiscErr || iLastError == FtpUserErr;
    return IsAborted();
}

void CFtpClient::ClearCommandParams() {
    iCmdPath = XString("");
    iCmdArg2 = XString("");
    iCmdArg3 = XString("");
    iCmdItems.reset();
}

// ===== History and the offline cache ==============================================================

QDateTime CFtpClient::NowDate() {
    return QDateTime::fromMSecsSinceEpoch(std::llround(EngineClock::WallTime() * 1000.0), Qt::UTC);
}

void CFtpClient::LogChange(int code, const XString& item, const QDateTime& start, const QDateTime& end) {
    const QString user = DecodeRemoteName(iUser.CStr());
    CString description;
    DecodeTextToCString(iReply.GetText(), description, iSiteToUnicode.get(), false);
    LogHistoryEventForServer(iHost.CStr(), user.toUtf8().constData(), DecodeRemoteName(item.CStr()), code,
                             iReply.iCode, description.Value(), start, end.isValid() ? end : NowDate());
}

XString CFtpClient::JoinedItemPath(const XString& folder, const XString& name) {
    if (name.IsAbsolutePath(kPathGuess)) return name;
    XString path = folder;
    if (path.IsNull()) path = XString("");
    if (path.IsEmpty() || path.CharAt(static_cast<long>(path.Length()) - 1) != '/') path.AppendChar('/');
    path.Append(name.CStr());
    return path;
}

XString CFtpClient::FolderOfPath(const XString& path) const {
    if (path.View().substr(0, 2) == "..") {
        int vms = iPathType == kPathVms ? 1 : 0;
        return RemoteSuperPath(iCurrentPath, &vms);
    }
    XString trimmed = path;
    trimmed.RemoveTrailingSeparator(kPathGuess);
    if (trimmed.FindChar('/') < 0) return iCurrentPath;
    XString full = trimmed.IsAbsolutePath(kPathGuess) ? trimmed : JoinedItemPath(iCurrentPath, trimmed);
    return full.SuperPath();
}

void CFtpClient::ForgetCachedListing(const XString* folder) {
    if (!iOfflineCache || iHost.IsEmpty()) return;
    iOfflineCache->InvalidateFolder(CacheSite(), folder ? folder->CStr() : nullptr);
}

DBOfflineBrowser::Site CFtpClient::CacheSite() const {
    DBOfflineBrowser::Site site;
    site.host = iHost.IsNull() ? XString("") : iHost;
    site.user = iUser.IsNull() ? XString("") : iUser;
    const int type = const_cast<CFtpClient*>(this)->GetClientType();
    if (iSite) {
        site.protocol = iSite->iProtocol;
    } else {
        static constexpr int kProtocolOfType[] = {0, 1, 4, 11, 12, 13, 14};
        site.protocol = type >= 0 && type < 7 ? kProtocolOfType[type] : type;
        if (type == kClientFtp && iTlsOn) site.protocol = 2;
    }
    // The port the connection used: the address's own, else the protocol's.
    long port = 0;
    const std::string_view text = iPortText.IsNull() ? std::string_view() : iPortText.View();
    if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos)
        port = std::strtol(std::string(text).c_str(), nullptr, 10);
    if (port < 1 || port > 65534) port = type == kClientSftp ? 22 : iImplicitTls ? 990 : 21;
    site.port = static_cast<int>(port);
    return site;
}

void CFtpClient::NoteCacheSite() {
    const DBOfflineBrowser::Site site = CacheSite();
    std::lock_guard lock(iCacheSiteLock);
    iOwnerCacheSite = site;
}

bool CFtpClient::SetOfflineCache(std::unique_ptr<DBOfflineBrowser> cache) {
    // The worker's cache is its alone while it runs.
    if (WorkerActive()) return false;
    iOwnerCache.reset();
    iOfflineCache.reset();
    if (!cache || !cache->Open()) return true;
    iOfflineCache = std::move(cache);
    iOwnerCache = iOfflineCache->OpenOwnerConnection();
    return true;
}

XString CFtpClient::CachedListingFile(const XString& folder) {
    if (!iConnected.Get()) return XString("");
    if (OnWorker()) {
        if (!iOfflineCache) return XString("");
        return XString(iOfflineCache->LookupFolder(CacheSite(), folder.CStr(), 0).c_str());
    }
    // The owner reads through a connection of its own, with the server the worker last named,
    // so a command running meanwhile is not disturbed.
    if (!iOwnerCache) return XString("");
    DBOfflineBrowser::Site site;
    {
        std::lock_guard lock(iCacheSiteLock);
        site = iOwnerCacheSite;
    }
    return XString(iOwnerCache->LookupFolder(site, folder.CStr(), 0).c_str());
}
