// Folder and item operations over SFTP: the current folder, changing folders, making, renaming
// and deleting, sizes, permissions, owner and group. Remote paths are Unix paths; a name is taken
// in the current folder unless it begins with '/'.
#include "clients/sftp/SCFtpClient.h"
#include "clients/sftp/SftpProtocol.h"
#include "engine/text/RemotePathParts.h"
#include "platform/Localization.h"

#include <cstdio>

namespace {

bool IsDecimalText(const XString& text) {
    if (text.IsEmpty() || text.Length() > 10) return false;
    for (const char c : text.View())
        if (c < '0' || c > '9') return false;
    return std::strtoull(text.CStr(), nullptr, 10) <= 0xFFFFFFFFull;
}

} // namespace

// ===== The current folder ===========================================================================

bool SCFtpClient::GetCurrentDir(XString* out) {
    if (!iPwdText.IsEmpty()) {
        if (out)
            *out = iPwdText;
        else
            iResult = iPwdText;
        return true;
    }
    if (!iSftp) {
        iLastError = FtpAbortErr;
        Log("PWD failed.\n", kStyleWarning);
        return false;
    }
    Log("PWD\n", kStyleCommand);
    const long length = ResolvePath(iCurrentPath, Wait::Folder);
    // A stop that came while the answer was on its way still counts.
    if (length >= 0 && StopRequested()) {
        iLastError = FtpUserErr;
        return false;
    }
    if (length < 0) {
        if (iLastError == FtpUserErr) return false;
        Log("PWD failed.\n", kStyleWarning);
        return false;
    }
    const XString resolved = XString::FromBytes(iResolveBuffer, static_cast<size_t>(length));
    iCurrentPath = resolved;
    iPwdText = resolved;
    if (out)
        *out = resolved;
    else
        iResult = resolved;
    LogFormat(kStyleReply, "PWD OK: %s\n", resolved.CStr());
    if (iLastError != FtpUserErr) iLastError = FtpNoErr;
    iCurrentPathKnown = true;
    return true;
}

bool SCFtpClient::ChangeDir(const XString* path) {
    iPwdText = XString("");
    const XString target = path ? *path : iCmdPath;
    if (iCurrentPathKnown && target == iCurrentPath) return true;
    if (!ReadyFor(target)) return false;

    const XString old = iCurrentPath;
    const bool up = target.IsEqual("..");
    XString wanted;
    if (target.CharAt(0) == '/') {
        wanted = target;
    } else if (up) {
        XString current = iCurrentPath.IsEmpty() ? XString(".") : iCurrentPath;
        wanted = current.SuperPath();
        if (wanted.IsEmpty()) wanted = XString("/");
    } else {
        wanted = RemotePath(target);
    }
    LogFormat(kStyleCommand, "CWD %s\n", wanted.CStr());

    auto isMissing = [this] { return iLastStatus == static_cast<long>(sftp::kNoSuchFile); };
    bool notFolder = false;
    bool missing = false;
    bool stopped = false;
    const long resolved = ResolvePath(wanted, Wait::Folder);
    if (resolved >= 0) {
        const XString resolvedPath = XString::FromBytes(iResolveBuffer, static_cast<size_t>(resolved));
        // The folder as written: a link to a folder is a folder.
        SftpAttributes attributes;
        if (StatPath(wanted, true, &attributes, Wait::Folder)) {
            notFolder = attributes.Has(SftpAttributes::kPermissions) && !attributes.IsFolder();
        } else if (IsStopError() || iLastError == FtpTimeoutErr) {
            stopped = true;
        } else {
            // Some servers resolve any path, whether it names something or not.
            missing = isMissing();
        }
        if (!stopped && !notFolder && !missing) {
            iCurrentPath = resolvedPath;
            iCurrentPathKnown = !up;
            Log("CWD OK\n", kStyleReply);
            if (iLastError != FtpUserErr) iLastError = FtpNoErr;
            return true;
        }
    } else if (IsStopError() || iLastError == FtpTimeoutErr) {
        stopped = true;
    } else {
        missing = iLastStatus >= 0;
    }

    // Not entered. A stop ends it here; otherwise the reason is kept and the old folder resolved
    // again, so that the client stays where the server is.
    iCurrentPathKnown = false;
    if (stopped) {
        if (iLastError != FtpUserErr) Log("CWD failed.\n", kStyleWarning);
        return false;
    }
    if (notFolder) SetReplyText(MLOC("SftpNotAFolder"));
    const FtpReply reason = iReply;
    long back = -1;
    if (notFolder || missing) {
        back = ResolvePath(old, Wait::Folder);
        if (back >= 0) {
            iCurrentPath = XString::FromBytes(iResolveBuffer, static_cast<size_t>(back));
            iCurrentPathKnown = !up;
        }
    }
    if (StopRequested() && !IsStopError()) {
        iLastError = FtpUserErr;
        return false;
    }
    if (iLastError != FtpUserErr) Log("CWD failed.\n", kStyleWarning);
    if (back < 0) return false;
    // Into something that is no folder (a file, or nothing at all): refused, the folder kept.
    iReply = reason;
    iLastError = FtpDirOpenErr;
    return false;
}

bool SCFtpClient::ChangeDirAndGetCurrent() {
    if (!ChangeDir(nullptr)) return false;
    return GetCurrentDir(nullptr);
}

bool SCFtpClient::ChangeDirUp() {
    iCurrentPathKnown = false;
    const XString up("..");
    return ChangeDir(&up);
}

// ===== Items ========================================================================================

bool SCFtpClient::MakeDir(const XString* name) {
    iLastError = FtpNoErr;
    const XString folder = name ? *name : iCmdPath;
    const XString path = RemotePath(folder);
    if (!ReadyFor(path)) return false;
    LogFormat(kStyleCommand, "MKD %s\n", path.CStr());
    SftpAttributes mode;
    mode.flags = SftpAttributes::kPermissions;
    mode.permissions = 0777;
    SftpMessage request = NewRequest(sftp::kMkdir);
    request.String(path.View()).Attributes(mode);
    if (!StatusRequest(request, Wait::Request)) {
        Log("MKD failed.\n", kStyleWarning);
        return false;
    }
    const QDateTime when = NowDate();
    iReply.Clear();
    LogChange(YNMR_CMD_MKD, JoinedItemPath(iCurrentPath, folder), when, when);
    XString parent = path;
    parent = parent.SuperPath();
    ForgetCachedListing(&parent);
    Log("MKD OK\n", kStyleReply);
    iLastError = FtpNoErr;
    return true;
}

bool SCFtpClient::RenameItem(const XString* from, const XString* to, bool) {
    // A declined overwrite ends the command as done; the owner reads FtpFileExistErr.
    if (!from && !TakeRenameParams()) return iLastError == FtpFileExistErr;
    const XString oldName = from ? *from : iCmdPath;
    const XString newName = to ? *to : iCmdArg2;
    const XString fromPath = RemotePath(oldName);
    const XString toPath = RemotePath(newName);
    if (!ReadyFor(fromPath) || !UsablePath(toPath)) return false;
    LogFormat(kStyleCommand, "REN %s %s\n", fromPath.CStr(), toPath.CStr());
    // Version 3's rename never replaces an item of the new name: the server refuses it.
    SftpMessage request = NewRequest(sftp::kRename);
    request.String(fromPath.View()).String(toPath.View());
    if (!StatusRequest(request, Wait::Request)) {
        Log("REN failed.\n", kStyleWarning);
        return false;
    }
    if (newName.View().substr(0, 2) != "..") {
        ForgetCachedListing(&iCurrentPath);
        XString newFolder = toPath;
        newFolder = newFolder.SuperPath();
        if (!(newFolder == iCurrentPath)) ForgetCachedListing(&newFolder);
    } else {
        int vms = 0;
        XString parent = RemoteSuperPath(iCurrentPath, &vms);
        if (parent.IsEmpty()) parent = iCurrentPath;
        ForgetCachedListing(&parent);
    }
    XString oldFolder = fromPath;
    oldFolder = oldFolder.SuperPath();
    if (!(oldFolder == iCurrentPath)) ForgetCachedListing(&oldFolder);
    // A renamed folder's own listing lives under its old path.
    ForgetCachedListing(&fromPath);

    const QDateTime when = NowDate();
    XString item = JoinedItemPath(iCurrentPath, oldName);
    item.Append(" --> ");
    item.Append(JoinedItemPath(iCurrentPath, newName));
    iReply.Clear();
    LogChange(YNMR_CMD_RENAME, item, when, when);
    Log("REN OK\n", kStyleReply);
    iLastError = FtpNoErr;
    return true;
}

bool SCFtpClient::DeleteFile(const XString& name) {
    iLastError = FtpNoErr;
    const XString path = RemotePath(name);
    if (!ReadyFor(path)) return false;
    LogFormat(kStyleCommand, "RMV %s\n", path.CStr());
    SftpMessage request = NewRequest(sftp::kRemove);
    request.String(path.View());
    if (!StatusRequest(request, Wait::Request)) {
        Log("RMV failed.\n", kStyleWarning);
        return false;
    }
    if (iItemHistory) {
        const QDateTime when = NowDate();
        iReply.Clear();
        LogChange(YNMR_CMD_DELETE, JoinedItemPath(iCurrentPath, name), when, when);
    }
    Log("RMV OK\n", kStyleReply);
    iLastError = FtpNoErr;
    return true;
}

bool SCFtpClient::RemoveDir(const XString& name) {
    iLastError = FtpNoErr;
    const XString path = RemotePath(name);
    if (!ReadyFor(path)) return false;
    SftpMessage request = NewRequest(sftp::kRmdir);
    request.String(path.View());
    const bool removed = StatusRequest(request, Wait::Request);
    ForgetCachedListing(&path);
    if (!removed) {
        if (iLastError == FtpNoErr) iLastError = FtpReplyErr;
        return false;
    }
    if (iItemHistory) {
        const QDateTime when = NowDate();
        iReply.Clear();
        LogChange(YNMR_CMD_DELETE, JoinedItemPath(iCurrentPath, name), when, when);
    }
    iLastError = FtpNoErr;
    return true;
}

bool SCFtpClient::QueryFileSize(const XString& path, std::uint64_t* size) {
    if (size) *size = 0;
    const XString full = RemotePath(path);
    if (!ReadyFor(full)) return false;
    LogFormat(kStyleCommand, "LSTAT %s\n", full.CStr());
    SftpAttributes attributes;
    const bool read = StatPath(full, false, &attributes, Wait::Request);
    if (!read || !attributes.Has(SftpAttributes::kSize)) {
        if (read) SetReplyText(MLOC("SftpNoSize"));
        Log("LSTAT failed.\n", kStyleWarning);
        return false;
    }
    if (size) *size = attributes.size;
    Log("LSTAT OK\n", kStyleReply);
    return true;
}

bool SCFtpClient::GetFileSize() {
    std::uint64_t size = 0;
    char text[32];
    if (QueryFileSize(iCmdPath, &size))
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(size));
    else
        std::snprintf(text, sizeof text, "0");
    iResult = XString(text);
    return true;
}

// ===== Permissions, owner and group ==================================================================

bool SCFtpClient::SetPermissions(const XString* file, const XString* mode) {
    const bool recursive = iCmdArg3.CharAt(0) == 'Y';
    const char scopeMark = iCmdArg3.CharAt(1);
    const int scope = scopeMark == 'F' ? 1 : scopeMark == 'D' ? 2 : 0;
    const XString modeText = mode ? *mode : iCmdArg2;
    if (!IsModeText(modeText)) {
        SetReplyText(MLOC("FtpBadModeText"));
        Log(XString(iReply.GetText()).ConcatText("\n").CStr(), kStyleWarning);
        return false;
    }

    if (recursive && !file) {
        const XString current = iCurrentPath;
        CFileInfoList items;
        FileInfoClass* entry = items.AddNew();
        entry->iName = iCmdPath;
        entry->iAttributes = kFileFolder;
        const bool walked = ChmodItems(&items, modeText, scope);
        const bool done = walked || IsAborted();
        const int error = iLastError;
        const FtpReply reply = iReply;
        const bool back = current.IsEmpty() || ChangeDir(&current);
        if (!done) {
            if (error != FtpNoErr) {
                iLastError = error;
                iReply = reply;
            } else if (iLastError == FtpNoErr) {
                SetReplyText(MLOC("SftpChmodIncomplete"));
            }
            return false;
        }
        if (!back) return false;
        iLastError = FtpNoErr;
        return true;
    }

    const XString path = RemotePath(file ? *file : iCmdPath);
    if (!ReadyFor(path)) return false;
    XString folder = path;
    folder = folder.SuperPath();
    ForgetCachedListing(&folder);
    LogFormat(kStyleCommand, "CHMOD %s\n", modeText.CStr());
    SftpAttributes attributes;
    attributes.flags = SftpAttributes::kPermissions;
    attributes.permissions = static_cast<std::uint32_t>(std::strtoul(modeText.CStr(), nullptr, 8));
    const int before = iLastError;
    if (SetStat(path, attributes)) {
        Log("CHMOD OK\n", kStyleReply);
        iLastError = FtpNoErr;
        return true;
    }
    // A stop, or an error that came before the request, is told without a line of its own.
    if (IsStopError() || iLastError == FtpTimeoutErr || before != FtpNoErr) return false;
    Log("CHMOD failed.\n", kStyleWarning);
    return false;
}

bool SCFtpClient::SetItemPermissions(FileInfoClass* entry, bool* applied) {
    if (!entry) return false;
    XString mode;
    if (!MaskedMode(*entry, &mode)) return true;
    iLastError = FtpNoErr;
    if (!SetPermissions(&entry->iName, &mode)) {
        if (applied) *applied = false;
        // The refusal is told through the flag; the walk goes on unless stopped.
        if (IsStopError()) return false;
        iLastError = FtpNoErr;
    }
    return true;
}

bool SCFtpClient::SetOwnerGroup() {
    ForgetCachedListing(&iCurrentPath);
    const XString owner = iCmdArg2.MidToEnd(1);
    const XString& group = iCmdArg3;
    const bool keepOwner = owner.IsEmpty() || owner.IsEqual("-");
    const bool keepGroup = group.IsEmpty() || group.IsEqual("-");
    if (keepOwner && keepGroup) return true;
    if ((!keepOwner && !IsDecimalText(owner)) || (!keepGroup && !IsDecimalText(group))) {
        SetReplyText(MLOC("SftpBadOwnerText"));
        return false;
    }
    const XString path = RemotePath(iCmdPath);
    if (!ReadyFor(path)) return false;
    XString shown = path;
    LogFormat(kStyleCommand, "CHANGE OWNER/GROUP %s\n", shown.LastPathComponent().CStr());

    // The item's own attributes (a link's, not its target's), so that folders change too.
    SftpAttributes attributes;
    const bool read = StatPath(path, false, &attributes, Wait::Request);
    if (!read || !attributes.Has(SftpAttributes::kOwner)) {
        if (read) SetReplyText(MLOC("SftpNoOwner"));
        Log("Changing Owner/Group failed.\n", kStyleWarning);
        return false;
    }
    SftpAttributes change;
    change.flags = SftpAttributes::kOwner;
    change.uid =
        keepOwner ? attributes.uid : static_cast<std::uint32_t>(std::strtoul(owner.CStr(), nullptr, 10));
    change.gid =
        keepGroup ? attributes.gid : static_cast<std::uint32_t>(std::strtoul(group.CStr(), nullptr, 10));
    if (!SetStat(path, change)) {
        Log("Access denied.\n", kStyleReply);
        return false;
    }
    Log("OWNER/GROUP SET\n", kStyleReply);
    iLastError = FtpNoErr;
    return true;
}
