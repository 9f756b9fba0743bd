// Logging in over SSH (a stored key, the password, keyboard-interactive with the password),
// starting the SFTP subsystem, and restoring a lost connection.
#include "clients/sftp/SCFtpClient.h"
#include "clients/sftp/SftpCallbacks.h"

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <string.h>

SCFtpClient::Attempt SCFtpClient::LoginWithKey(XString& questionText) {
    CSshKeyBridge::Key key;
    const qint64 id = iKeyBridge->GetSshKey(iPassword.CStr(), &key, [this] { return IsAborted(); });
    if (id == 0) {
        if (IsAborted()) {
            iLastError = iAbort.Get() ? FtpDiscErr : FtpUserErr;
            return Attempt::Failed;
        }
        // The site names a key the store does not have (or cannot read).
        if (!iKeyBridge->LastError().isEmpty())
            LogFormat(kStyleWarning, "%s\n", iKeyBridge->LastError().toUtf8().constData());
        iLastError = FtpConnErr;
        return Attempt::Failed;
    }
    const long result = Await(
        [&]() -> long {
            return libssh2_userauth_publickey_frommemory(
                iSshSession, iUser.CStr(), iUser.Length(), nullptr, 0, key.bytes.constData(),
                static_cast<size_t>(key.bytes.size()), key.passphrase.constData());
        },
        Wait::Request);
    key.Wipe();
    if (result == 0) return Attempt::Done;
    if (result == LIBSSH2_ERROR_FILE || result == LIBSSH2_ERROR_KEYFILE_AUTH_FAILED) {
        // The key or its pass phrase cannot be used (libssh2 tells the second for keys in the
        // OpenSSH format): the user may give a password instead.
        XString answer = questionText;
        if (AskForCredential(answer, FtpUserPassErr)) {
            iPassword = answer;
            return Attempt::Again;
        }
    }
    if (result != kStopped) SetLibraryError();
    if (!IsStopError()) iLastError = iUser.IsEmpty() ? FtpUserNameErr : FtpAuthErr;
    Log("LOGIN denied.\n", kStyleWarning);
    return Attempt::Failed;
}

SCFtpClient::Attempt SCFtpClient::LoginWithPassword() {
    const long byPassword = Await(
        [&]() -> long {
            return libssh2_userauth_password_ex(iSshSession, iUser.CStr(),
                                                static_cast<unsigned>(iUser.Length()), iPassword.CStr(),
                                                static_cast<unsigned>(iPassword.Length()), nullptr);
        },
        Wait::Request);
    if (byPassword == 0) return Attempt::Done;
    const bool stoppedBefore = iLastError == FtpDiscErr;

    iPromptAnswer = QByteArray(iPassword.CStr(), static_cast<qsizetype>(iPassword.Length()));
    iLastError = FtpNoErr;
    const long interactive = Await(
        [&]() -> long {
            return libssh2_userauth_keyboard_interactive_ex(
                iSshSession, iUser.CStr(), static_cast<unsigned>(iUser.Length()), &SftpCallbacks::Prompts);
        },
        Wait::Request);
    explicit_bzero(iPromptAnswer.data(), static_cast<size_t>(iPromptAnswer.size()));
    iPromptAnswer.clear();
    if (interactive == 0) return Attempt::Done;

    if (interactive == kStopped && iLastError == FtpDiscErr) {
        Log("LOGIN aborted.\n", kStyleNotice);
        return Attempt::Failed;
    }
    if (interactive != kStopped && stoppedBefore) {
        iLastError = FtpDiscErr;
        Log("LOGIN aborted.\n", kStyleNotice);
        return Attempt::Failed;
    }
    if (interactive != kStopped) {
        // The server's or library's words say why; the code says the log-in was refused.
        SetLibraryError();
    }
    iLastError = FtpLogin5Err;
    Log("LOGIN denied.\n", kStyleWarning);
    return Attempt::Failed;
}

bool SCFtpClient::StartSftp() {
    iSftpSession = static_cast<LIBSSH2_SFTP*>(
        AwaitHandle([&]() -> void* { return libssh2_sftp_init(iSshSession); }, Wait::Request));
    if (iSftpSession) return true;
    if (!IsStopError() && iLastError != FtpTimeoutErr) {
        SetLibraryError();
        iLastError = FtpConnErr;
    }
    return false;
}

bool SCFtpClient::Login() {
    iSftpSession = nullptr;
    iLastError = FtpConnErr;
    iConnecting = true;
    iAbort.Set(false);
    iUser = iCmdPath;
    iPassword = iCmdArg2;
    iPwdText = XString("");
    XString questionText("");

    for (;;) {
        LogFormat(kStyleCommand, "LOGIN %s\n", iUser.CStr());
        const bool withKey = iKeyBridge && !iPassword.IsEmpty() && CSshKeyBridge::IsSshKey(iPassword.CStr());
        if (!withKey) {
            // Only a missing user name is asked for, with the password beside it.
            if (iCmdPath.IsEmpty()) {
                if (!AskForCredential(iCmdPath, FtpUserNameErr)) {
                    if (iLastError == FtpNoErr || iLastError == FtpUserNameErr) iLastError = FtpUserNameErr;
                    Log("LOGIN Failed.\n", kStyleWarning);
                    iConnecting = false;
                    return false;
                }
                // A password typed with the name takes part in this log-in.
                if (!iCmdArg2.IsEmpty()) iPassword = iCmdArg2;
            }
        }
        iUser = iCmdPath;
        if (!iSshSession) {
            Log("No SSH.\n", kStyleWarning);
            iConnecting = false;
            return false;
        }
        const Attempt attempt = withKey ? LoginWithKey(questionText) : LoginWithPassword();
        if (attempt == Attempt::Again) continue;
        if (attempt != Attempt::Done) {
            iConnecting = false;
            return false;
        }
        break;
    }

    if (StartSftp()) {
        iCurrentPath = XString(".");
        iPwdText = XString("");
        iCurrentPathKnown = false;
        XString home;
        if (GetCurrentDir(&home)) {
            iHomePath = iCurrentPath;
            if (!iInitialPath.IsEmpty()) {
                // The folder of an sftp: address is absolute.
                XString initial = iInitialPath;
                if (initial.CharAt(0) != '/') initial = XString("/").Concat(initial);
                ChangeDir(&initial);
            }
            iCurrentPathKnown = false;
            iLastError = FtpNoErr;
            iConnected.Set(true);
            iLoggedIn.Set(true);
            iConnecting = false;
            Log("LOGIN OK\n", kStyleReply);
            return true;
        }
    }
    if (iLastError == FtpNoErr) iLastError = FtpConnErr;
    if (iSftpSession) {
        libssh2_sftp_shutdown(iSftpSession);
        iSftpSession = nullptr;
    }
    Log("No SSH session.\n", kStyleWarning);
    iConnecting = false;
    return false;
}

bool SCFtpClient::RestoreConnection(const XString* folder) {
    if (iLastError == FtpUserErr || IsAborted()) return false;
    const XString path = iCmdPath;
    const XString password = iCmdArg2;
    // The host with the port it was reached on ("[host]:port" for an address with colons).
    XString address = iHost;
    if (!iPortText.IsEmpty()) {
        if (address.FindChar(':') >= 0) address = XString("[").Concat(address).ConcatText("]");
        address.AppendChar(':');
        address.Append(iPortText);
    }
    iCmdPath = address;
    if (!Reconnect()) {
        iCmdPath = path;
        return false;
    }
    iCmdPath = iUser;
    iCmdArg2 = iPassword;
    const bool loggedIn = Login();
    iCmdPath = path;
    iCmdArg2 = password;
    if (loggedIn && folder && !folder->IsEmpty()) return ChangeDir(folder);
    return loggedIn;
}
