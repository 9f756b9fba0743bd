// Folder and item operations over SFTP: the current folder, changing folders, making, renaming
// and deleting, sizes, permissions, owner and group. Remote paths are Unix paths; a name is taken
// in the current folder unless it begins with '/'.
#include "clients/sftp/SCFtpClient.h"
#include "engine/text/RemotePathParts.h"
#include "platform/Localization.h"

#include <cstdio>
#include <libssh2.h>
#include <libssh2_sftp.h>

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
    if (!iSftpSession) {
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
        if (length != kStopped) SetLibraryError();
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

    bool notFolder = false;
    bool missing = false;
    const long resolved = ResolvePath(wanted, Wait::Folder);
    long stat = 0;
    if (resolved >= 0) {
        const XString resolvedPath = XString::FromBytes(iResolveBuffer, static_cast<size_t>(resolved));
        // The folder as written: a link to a folder is a folder.
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        stat = StatPath(wanted, true, &attributes, Wait::Folder);
        if (stat == 0) {
            notFolder = (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
                        !LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
        } else if (stat != kStopped && iSftpSession &&
                   libssh2_session_last_errno(iSshSession) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            // Some servers resolve any path, whether it names something or not.
            const unsigned long status = libssh2_sftp_last_error(iSftpSession);
            missing = status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH;
        }
        if (stat != kStopped && !notFolder && !missing) {
            iCurrentPath = resolvedPath;
            iCurrentPathKnown = !up;
            Log("CWD OK\n", kStyleReply);
            if (iLastError != FtpUserErr) iLastError = FtpNoErr;
            return true;
        }
    } else if (resolved != kStopped && iSshSession &&
               libssh2_session_last_errno(iSshSession) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
        missing = true;
    }

    // Not entered. A stop ends it here; otherwise the reason is kept and the old folder resolved
    // again, so that the client stays where the server is.
    iCurrentPathKnown = false;
    if (resolved == kStopped || stat == kStopped) {
        if (iLastError != FtpUserErr) Log("CWD failed.\n", kStyleWarning);
        return false;
    }
    if (notFolder)
        SetReplyText(MLOC("SftpNotAFolder"));
    else
        SetLibraryError();
    const FtpReply reason = iReply;
    long back = -1;
    if (notFolder || missing) {
        back = ResolvePath(old, Wait::Folder);
        if (back >= 0) {
            iCurrentPath = XString::FromBytes(iResolveBuffer, static_cast<size_t>(back));
            iCurrentPathKnown = !up;
        } else if (back != kStopped) {
            SetLibraryError();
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
    const long made = Await(
        [&]() -> long {
            return libssh2_sftp_mkdir_ex(iSftpSession, path.CStr(), static_cast<unsigned>(path.Length()),
                                         0777);
        },
        Wait::Request);
    if (made != 0) {
        if (made != kStopped && iLastError == FtpNoErr) SetLibraryError();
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
    const long renamed = Await(
        [&]() -> long {
            return libssh2_sftp_rename_ex(
                iSftpSession, fromPath.CStr(), static_cast<unsigned>(fromPath.Length()), toPath.CStr(),
                static_cast<unsigned>(toPath.Length()),
                LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
        },
        Wait::Request);
    if (renamed != 0) {
        if (renamed != kStopped && iLastError == FtpNoErr) SetLibraryError();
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
    const long removed = Await(
        [&]() -> long {
            return libssh2_sftp_unlink_ex(iSftpSession, path.CStr(), static_cast<unsigned>(path.Length()));
        },
        Wait::Request);
    if (removed != 0) {
        if (removed != kStopped && iLastError == FtpNoErr) SetLibraryError();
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
    const long removed = Await(
        [&]() -> long {
            return libssh2_sftp_rmdir_ex(iSftpSession, path.CStr(), static_cast<unsigned>(path.Length()));
        },
        Wait::Request);
    ForgetCachedListing(&path);
    if (removed != 0) {
        if (removed != kStopped && iLastError == FtpNoErr) SetLibraryError();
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
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const long read = StatPath(full, false, &attributes, Wait::Request);
    if (read != 0 || !(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
        if (read == 0) {
            SetReplyText(MLOC("SftpNoSize"));
        } else if (read != kStopped) {
            SetLibraryError();
        }
        Log("LSTAT failed.\n", kStyleWarning);
        return false;
    }
    if (size) *size = attributes.filesize;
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
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    attributes.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    attributes.permissions = std::strtoul(modeText.CStr(), nullptr, 8);
    const long set = Await(
        [&]() -> long {
            return libssh2_sftp_stat_ex(iSftpSession, path.CStr(), static_cast<unsigned>(path.Length()),
                                        LIBSSH2_SFTP_SETSTAT, &attributes);
        },
        Wait::Request);
    if (set == 0) {
        Log("CHMOD OK\n", kStyleReply);
        iLastError = FtpNoErr;
        return true;
    }
    if (set == kStopped || iLastError != FtpNoErr) return false;
    SetLibraryError();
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
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const long read = StatPath(path, false, &attributes, Wait::Request);
    if (read != 0 || !(attributes.flags & LIBSSH2_SFTP_ATTR_UIDGID)) {
        if (read == 0)
            SetReplyText(MLOC("SftpNoOwner"));
        else if (read != kStopped)
            SetLibraryError();
        Log("Changing Owner/Group failed.\n", kStyleWarning);
        return false;
    }
    LIBSSH2_SFTP_ATTRIBUTES change{};
    change.flags = LIBSSH2_SFTP_ATTR_UIDGID;
    change.uid = keepOwner ? attributes.uid : std::strtoul(owner.CStr(), nullptr, 10);
    change.gid = keepGroup ? attributes.gid : std::strtoul(group.CStr(), nullptr, 10);
    const long set = Await(
        [&]() -> long {
            return libssh2_sftp_stat_ex(iSftpSession, path.CStr(), static_cast<unsigned>(path.Length()),
                                        LIBSSH2_SFTP_SETSTAT, &change);
        },
        Wait::Request);
    if (set != 0) {
        if (set != kStopped) SetLibraryError();
        Log("Access denied.\n", kStyleReply);
        return false;
    }
    Log("OWNER/GROUP SET\n", kStyleReply);
    iLastError = FtpNoErr;
    return true;
}
