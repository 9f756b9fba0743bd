// The folder operations the log-in and the reconnects need: the current folder, changing
// folder, the server's system type and the keep-alive.
#include "engine/CFtpClient.h"

#include <string_view>

bool CFtpClient::KeepAlive() {
    // SendCommand gives 0 for a line it refused and a negative number for a failed send; in both
    // cases there is no reply to wait for.
    if (SendCommand("NOOP") <= 0) return false;
    return ReadCommandReply();
}

// Answers from the text of the last PWD, then from the tracked path, and asks the server when
// neither is known. A null out puts the answer into iResult instead.
bool CFtpClient::GetCurrentDir(XString* out) {
    XString answer;
    if (!iPwdText.IsEmpty()) {
        answer = iPwdText;
    } else if (iCurrentPathKnown) {
        answer = iCurrentPath;
    } else {
        if (SendCommand("PWD") <= 0) return false;
        if (!ReadCommandReply()) return false;
        const std::string_view text(iReply.GetText());
        const size_t open = text.find('"');
        const size_t close = open == std::string_view::npos ? open : text.rfind('"');
        // With a single quote mark both searches find the same place, so the reply is refused. The
        // text "/pub" is current has its quotes at 0 and 5, which leaves the four characters
        // between them.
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
    // Forget the last PWD answer first, or GetCurrentDir would go on naming the folder being left.
    iPwdText = XString("");
    XString target = path ? *path : iCmdPath;
    target.RemoveTrailingSeparator(kPathGuess);
    if (iCurrentPathKnown && target == iCurrentPath) return true;

    if (SendCommand("CWD", target) <= 0) return false;
    const bool ok = ReadCommandReply();
    if (ok && iReply.iCode == 250) {
        const bool baseKnown = iCurrentPathKnown;
        iCurrentPathKnown = true;
        if (target.IsAbsolutePath(kPathGuess)) {
            iCurrentPath = target;
        } else if (target.IsEqual("..") || target.IsEqual("[-]")) {
            // The parent is not worked out here; the next GetCurrentDir asks the server for it.
            iCurrentPathKnown = false;
        } else if (baseKnown) {
            iCurrentPath.AppendPathComponent(target.CStr(), iPathType, false);
        } else {
            // A relative step from a folder we do not know leads to one we do not know either.
            iCurrentPathKnown = false;
        }
        return true;
    }
    iCurrentPathKnown = false;
    // The server agreed with a code other than 250, so the target is not taken as the new path.
    // Both remembered paths are void by now, which makes GetCurrentDir send PWD.
    if (ok) return GetCurrentDir(nullptr);
    return false;
}

bool CFtpClient::GetSystemType(XString* out) {
    XString system("*");
    const bool sent = SendCommand("SYST") > 0;
    if (sent) ReadCommandReply();
    const bool answered = sent && iReply.GetText()[0] != '\0';
    if (answered) {
        const std::string_view text(iReply.GetText());
        iUnixServer = text.find("UNIX Type: L8") != std::string_view::npos ||
                      text.find("UNIX Type L8") != std::string_view::npos;
        system = XString(iReply.GetText());
    }
    // Without an answer the type stays "*" and iUnixServer keeps its former value.
    if (out) *out = system;
    return answered;
}
