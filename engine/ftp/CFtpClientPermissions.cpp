// Permissions, owner and group on the server: SITE CHMOD for one item, for an item from the
// masks of a permission change, and through folder trees; SITE CHOWN and SITE CHGRP.
//
// Nothing of a mode, owner or group text reaches the server unless it is plain: a mode is one
// to four octal digits, an owner or group name holds no control character and no blank (which
// would let the name run into the path argument).
#include "engine/core/AppBridge.h"
#include "engine/ftp/CFtpClient.h"
#include "platform/Localization.h"

#include <cstdio>

namespace {

// Turns permission and owner requests into SITE commands, one item at a time, and leaves the
// outcome in iLastError, iReply and iChmodSupported. Two walks go through folder trees.
// SetPermissions starts ChmodItems, which calls it back for each item with one fixed mode;
// SetPermissionsRecursive works out a mode per item from iPermMasks through SetItemPermissions.
// Below their starting point both send bare names, so the server's current folder must be the one
// whose list is being walked. A refused item does not end either walk.
bool IsAccountName(const XString& name) {
    if (name.IsEmpty()) return false;
    for (const char c : name.View()) {
        // Unsigned, because plain char may be signed: bytes from 0x80 up in a non-ASCII name would
        // turn negative and be caught by the blank test.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

} // namespace

bool CFtpClient::IsModeText(const XString& mode) {
    // "755" and "1777" pass; "rwx", "888" and the five digits "07777" do not.
    if (mode.IsEmpty() || mode.Length() > 4) return false;
    for (const char c : mode.View())
        if (c < '0' || c > '7') return false;
    return true;
}

bool CFtpClient::MaskedMode(const FileInfoClass& entry, XString* mode) const {
    // The low half of iPermMasks holds the bits to turn on, the high half the bits that may stay.
    // The keep mask is applied last, so it wins: 0644 with set 0020 and keep 0770 gives 0664, then
    // 0660, and the text "660".
    const unsigned setMask = iPermMasks & 0xFFFFu;
    const unsigned keepMask = iPermMasks >> 16;
    const unsigned current = AppHelpGetPermCode(entry.iPermissions.CStr());
    const unsigned wanted = (current | setMask) & keepMask;
    // False means nothing to change, and *mode is left alone; SetItemPermissions counts that as
    // success without sending a command.
    if (wanted == current) return false;
    char text[16];
    // At least three digits, so 044 keeps its leading zero; the 07777 mask allows no more than
    // four, the form IsModeText asks for.
    std::snprintf(text, sizeof text, "%03o", wanted & 07777u);
    *mode = XString(text);
    return true;
}

// A null file or mode falls back to the command's own iCmdPath or iCmdArg2; ChmodItems passes
// both. In iCmdArg3, "YF" asks for a walk that changes files only (scope 1), "YD" folders only
// (scope 2); another second character means both (0).
bool CFtpClient::SetPermissions(const XString* file, const XString* mode) {
    const bool recursive = iCmdArg3.CharAt(0) == 'Y';
    const char scopeMark = iCmdArg3.CharAt(1);
    const int scope = scopeMark == 'F' ? 1 : scopeMark == 'D' ? 2 : 0;
    const XString modeText = mode ? *mode : iCmdArg2;
    if (!IsModeText(modeText)) {
        SetReplyText(MLOC("FtpBadModeText"));
        Log(iReply.GetText(), kStyleWarning);
        return false;
    }
    const XString target = file ? *file : iCmdPath;
    const XString folder = FolderOfPath(target);
    // Forgotten before anything is sent, so the old listing is gone whatever the server answers.
    ForgetCachedListing(&folder);

    // ChmodItems calls back while iCmdArg3 still starts with 'Y'; testing for a null file keeps
    // that call from starting another walk.
    if (recursive && !file) {
        const XString current = iCurrentPath;
        CFileInfoList items;
        // The target becomes the one folder of a made-up list, so the walk treats it like a
        // subfolder: it gets the mode unless scope is 1, and is then entered.
        FileInfoClass* entry = items.AddNew();
        entry->iName = iCmdPath;
        entry->iAttributes = kFileFolder;
        iRefusedReply.Clear();
        const bool walked = ChmodItems(&items, modeText, scope);
        // Copied now, since the ChangeDir back to the old folder brings a reply of its own.
        int error = iLastError;
        FtpReply reply = iReply;
        // Refused items and names passed over do not end the walk, but the command did not do
        // all it was asked.
        if (!walked && error == FtpNoErr && iRefusedReply.iCode != 0) {
            error = FtpReplyErr;
            reply = iRefusedReply;
        } else if (!walked && error == FtpNoErr && iSkippedNames > 0) {
            SetSkippedNamesReply();
            error = iLastError;
            reply = iReply;
        }
        const bool back = current.IsEmpty() || ChangeDir(&current);
        // The walk's failure outranks the way back. If only the way back failed, ChangeDir's error
        // stays.
        if (!walked) {
            iLastError = error;
            iReply = reply;
        }
        return walked && back;
    }

    XString argument = modeText;
    argument.AppendChar(' ');
    argument.Append(target);
    if (SendCommand("SITE CHMOD", argument) <= 0) return false;
    const bool ok = ReadCommandReply();
    const int code = iReply.iCode;
    // 500 to 549 is read as the server not knowing the command, 550 and up as a refusal for this
    // one item: 502 clears iChmodSupported, 550 sets it. Without a reply (class 0) the flag keeps
    // its value.
    if (code >= 500 && code < 550) {
        iChmodSupported = false;
        Log("CHMOD not supported. Upload permissions WILL NOT be applied.\r", kStyleWarning);
    } else if (iReply.iClass != 0) {
        iChmodSupported = true;
    }
    return ok;
}

bool CFtpClient::SetOwnerGroup() {
    const XString owner = iCmdArg2.MidToEnd(1);
    const XString& group = iCmdArg3;
    // "-" (and nothing) leaves a value as it is.
    const bool setOwner = !owner.IsEmpty() && !owner.IsEqual("-");
    const bool setGroup = !group.IsEmpty() && !group.IsEqual("-");
    // Both names are checked before either command goes out, so a bad group cannot leave the owner
    // already changed.
    if ((setOwner && !IsAccountName(owner)) || (setGroup && !IsAccountName(group))) {
        SetReplyText(MLOC("FtpBadOwnerText"));
        Log(iReply.GetText(), kStyleWarning);
        return false;
    }
    const XString folder = FolderOfPath(iCmdPath);
    ForgetCachedListing(&folder);

    bool ok = true;
    if (setOwner) {
        XString argument = owner;
        argument.AppendChar(' ');
        argument.Append(iCmdPath);
        if (SendCommand("SITE CHOWN", argument) <= 0) return false;
        ok = ReadCommandReply();
        // A plain refusal still lets the group be tried; another error ends the command here.
        if (!ok && iLastError != FtpReplyErr) return false;
    }
    if (setGroup) {
        const int error = iLastError;
        const FtpReply reply = iReply;
        XString argument = group;
        argument.AppendChar(' ');
        argument.Append(iCmdPath);
        if (SendCommand("SITE CHGRP", argument) <= 0) return false;
        const bool changed = ReadCommandReply();
        // Owner refused with 550 and group accepted with 200: the 550 is put back. If both are
        // refused, the group's reply stands.
        if (!ok && changed) {
            // The owner's refusal is the one to report.
            iLastError = error;
            iReply = reply;
        }
        ok = ok && changed;
    }
    return ok;
}

// False ends the walk: no entry, a failed send, or an error other than a refusal. *applied is only
// ever set to false, so the caller must start it at true.
bool CFtpClient::SetItemPermissions(FileInfoClass* entry, bool* applied) {
    if (!entry) return false;
    XString argument;
    if (!MaskedMode(*entry, &argument)) return true;
    argument.AppendChar(' ');
    argument.Append(entry->iName);
    if (SendCommand("SITE CHMOD", argument) <= 0) return false;
    ReadCommandReply();
    const int code = iReply.iCode;
    iChmodSupported = code < 500 || code >= 550;
    if (iLastError == FtpReplyErr) {
        if (applied) *applied = false;
        // The refusal is told through the flag; the walk goes on.
        iLastError = FtpNoErr;
        return true;
    }
    return iLastError == FtpNoErr;
}

// Returns true on a stop as well, so true does not prove that the whole tree was done. *allApplied
// is set once by the outermost call and can only drop to false below it.
bool CFtpClient::SetPermissionsRecursive(CFileInfoList* list, bool recurse, int scope, bool* allApplied) {
    if (iWalkDepth == 0) {
        if (allApplied) *allApplied = true;
        iSkippedNames = 0;
    }
    if (!list) return true;
    const WalkLevel level(*this);
    if (!level) return false;
    // This folder's listing is about to change (it may have been cached by the listing that
    // led here).
    {
        const XString here = iCurrentPath;
        ForgetCachedListing(&here);
    }

    FileInfoClass* entry = nullptr;
    for (int index = 0; list->GetNext(entry, index);) {
        if (IsStopping()) return true;
        if (!entry) continue;
        const QString shown = LocalNameOf(*entry);
        if (entry->IsFolder()) {
            if (entry->iName.IsEqual("..") || entry->iName.IsEqual(".")) continue;
            if (recurse) {
                XString saved;
                // The way back is the path the server reports, not a step up, which could end
                // elsewhere after entering a link.
                if (!GetCurrentDir(&saved)) return false;
                const XString folder = entry->iName;
                if (!ChangeDir(&folder)) return false;
                if (entry->iAttributes & kFileLink) ForgetCurrentFolder();
                CFileInfoList contents;
                // Hidden items are changed too; links are not followed.
                if (!ListCurrentDirRetrying(&contents, 1, 0, 0, iWalkListLong ? "-la" : nullptr, false))
                    return false;
                const int skippedBefore = iSkippedNames;
                DropUnplainNames(contents);
                // Names passed over did not get the mode.
                if (iSkippedNames > skippedBefore && allApplied) *allApplied = false;
                // Contents come before the folder's own mode, so a mode that takes away access
                // cannot shut the walk out of it.
                if (!SetPermissionsRecursive(&contents, recurse, scope, allApplied)) return false;
                if (!ChangeDir(&saved)) return false;
                if (IsStopping()) return true;
            }
            // With scope 1 a folder is still walked for its files, only its own mode stays.
            if (scope == 1) continue;
        } else if (scope == 2) {
            continue;
        }
        SendStatusText(kMsgStatusText, shown);
        bool applied = true;
        if (!SetItemPermissions(entry, &applied)) return false;
        if (!applied && allApplied) *allApplied = false;
    }
    return true;
}

// Gives every item the same mode and skips links altogether. The result turns false on a refusal
// or a passed-over name, yet the remaining items are still tried; an abort returns at once.
bool CFtpClient::ChmodItems(CFileInfoList* items, const XString& mode, int scope) {
    if (!items) return true;
    if (iWalkDepth == 0) iSkippedNames = 0;
    const WalkLevel level(*this);
    if (!level) return false;

    XString start;
    // An empty start means the folder is unknown; the walk then leaves subfolders with
    // ChangeDirUp.
    if (!GetCurrentDir(&start)) start = XString("");
    bool result = true;
    FileInfoClass* entry = nullptr;
    for (int index = 0; items->GetNext(entry, index);) {
        if (IsAborted()) return false;
        if (!entry || (entry->iAttributes & kFileLink)) continue;
        const XString name = entry->iName;
        if (entry->IsFolder()) {
            if (name.IsEqual("..") || name.IsEqual(".")) continue;
            // The call stands left of && so that it runs even after an earlier failure. The folder
            // gets its mode before it is entered, so a mode that grants access opens it to the
            // walk.
            if (scope != 1) result = SetPermissions(&name, &mode) && result;
            if (!ChangeDir(&name)) continue;
            CFileInfoList contents;
            if (ListCurrentDirRetrying(&contents, 1, 0, -1, nullptr, false)) {
                const int skippedBefore = iSkippedNames;
                DropUnplainNames(contents);
                // Names passed over did not get the mode.
                if (iSkippedNames > skippedBefore) result = false;
                result = ChmodItems(&contents, mode, scope) && result;
            } else {
                result = false;
            }
            if (IsAborted()) return false;
            if (start.IsEmpty() || !ChangeDir(&start)) ChangeDirUp();
            continue;
        }
        if (scope == 2) continue;
        const bool changed = SetPermissions(&name, &mode);
        // The refusal moves to iRefusedReply, where SetPermissions finds it after the walk, and
        // iLastError is cleared so that it does not look like a broken walk. A later refusal
        // replaces an earlier one.
        if (!changed && iLastError == FtpReplyErr) {
            iRefusedReply = iReply;
            iLastError = FtpNoErr;
        }
        result = changed && result;
    }
    return result;
}
