// Logging in over SSH (a stored key, the password, keyboard-interactive with the password),
// starting the SFTP subsystem, and restoring a lost connection.
#include "clients/sftp/SCFtpClient.h"
#include "engine/core/EngineClock.h"

#include <libssh/libssh.h>
#include <string.h>

namespace {

// Rounds of keyboard-interactive questions a server may ask before the log-in counts as refused.
constexpr int kMaxPromptRounds = 8;

// Keeps a pass phrase or key text in memory only as long as needed.
struct WipedText {
    QByteArray bytes;
    ~WipedText() {
        if (!bytes.isEmpty()) explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    }
};

} // namespace

SCFtpClient::Attempt SCFtpClient::LoginWithKey() {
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
    // libssh reads the key from text ending with a NUL.
    WipedText text;
    text.bytes.reserve(key.bytes.size() + 1);
    text.bytes.append(key.bytes);
    WipedText passphrase;
    passphrase.bytes.append(key.passphrase);
    key.Wipe();
    ssh_key privateKey = nullptr;
    const int imported = ssh_pki_import_privkey_base64(text.bytes.constData(), passphrase.bytes.constData(),
                                                       nullptr, nullptr, &privateKey);
    if (imported != SSH_OK || !privateKey) {
        // The key or its pass phrase cannot be used: the user may give a password instead.
        XString answer("");
        if (AskForCredential(answer, FtpUserPassErr)) {
            iPassword = answer;
            return Attempt::Again;
        }
        if (!IsStopError()) iLastError = iUser.IsEmpty() ? FtpUserNameErr : FtpAuthErr;
        Log("LOGIN denied.\n", kStyleWarning);
        return Attempt::Failed;
    }

    // The server names the signatures it takes (rsa-sha2-256 and -512 for RSA keys) just after
    // the key exchange: a first request, answered after that, makes sure it has been read.
    const double started = EngineClock::Monotonic();
    int result = SSH_AUTH_AGAIN;
    while (result == SSH_AUTH_AGAIN) {
        {
            SshSocketGuard::Call call(iSsh->Guard());
            result = ssh_userauth_none(iSsh->Get(), iUser.CStr());
        }
        if (result == SSH_AUTH_AGAIN && !AwaitSession(Wait::Request, started)) break;
    }
    if (result != SSH_AUTH_SUCCESS && result != SSH_AUTH_AGAIN) result = SSH_AUTH_AGAIN;
    while (result == SSH_AUTH_AGAIN && !IsStopError() && iLastError != FtpTimeoutErr) {
        {
            SshSocketGuard::Call call(iSsh->Guard());
            result = ssh_userauth_publickey(iSsh->Get(), iUser.CStr(), privateKey);
        }
        if (result == SSH_AUTH_AGAIN && !AwaitSession(Wait::Request, started)) break;
    }
    ssh_key_free(privateKey);
    if (result == SSH_AUTH_SUCCESS) return Attempt::Done;
    if (result != SSH_AUTH_AGAIN) SetSftpError(nullptr);
    if (!IsStopError()) iLastError = iUser.IsEmpty() ? FtpUserNameErr : FtpAuthErr;
    Log("LOGIN denied.\n", kStyleWarning);
    return Attempt::Failed;
}

int SCFtpClient::KeyboardInteractive(double started) {
    ssh_session session = iSsh->Get();
    int rounds = 0;
    for (;;) {
        int result;
        {
            SshSocketGuard::Call call(iSsh->Guard());
            result = ssh_userauth_kbdint(session, iUser.CStr(), nullptr);
        }
        if (result == SSH_AUTH_AGAIN) {
            if (!AwaitSession(Wait::Request, started)) return SSH_AUTH_AGAIN;
            continue;
        }
        if (result != SSH_AUTH_INFO) return result;
        if (++rounds > kMaxPromptRounds) return SSH_AUTH_DENIED;
        // The first prompt of each round gets the password; any further one an empty answer.
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < prompts; ++i)
            ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), i == 0 ? iPassword.CStr() : "");
    }
}

SCFtpClient::Attempt SCFtpClient::LoginWithPassword() {
    double started = EngineClock::Monotonic();
    int byPassword = SSH_AUTH_AGAIN;
    while (byPassword == SSH_AUTH_AGAIN) {
        {
            SshSocketGuard::Call call(iSsh->Guard());
            byPassword = ssh_userauth_password(iSsh->Get(), iUser.CStr(), iPassword.CStr());
        }
        if (byPassword == SSH_AUTH_AGAIN && !AwaitSession(Wait::Request, started)) break;
    }
    if (byPassword == SSH_AUTH_SUCCESS) return Attempt::Done;
    const bool stoppedBefore = iLastError == FtpDiscErr;

    iLastError = FtpNoErr;
    started = EngineClock::Monotonic();
    const int interactive = KeyboardInteractive(started);
    if (interactive == SSH_AUTH_SUCCESS) return Attempt::Done;

    const bool stopped = interactive == SSH_AUTH_AGAIN;
    if (stopped && iLastError == FtpDiscErr) {
        Log("LOGIN aborted.\n", kStyleNotice);
        return Attempt::Failed;
    }
    if (!stopped && stoppedBefore) {
        iLastError = FtpDiscErr;
        Log("LOGIN aborted.\n", kStyleNotice);
        return Attempt::Failed;
    }
    // The server's or library's words say why; the code says the log-in was refused.
    if (!stopped) SetSftpError(nullptr);
    iLastError = FtpLogin5Err;
    Log("LOGIN denied.\n", kStyleWarning);
    return Attempt::Failed;
}

bool SCFtpClient::StartSftp() {
    iSftp = std::make_unique<SftpChannel>(*iSsh);
    const SftpChannel::Result opened = iSftp->Open(Rule(Wait::Request));
    if (opened == SftpChannel::Result::Done) return true;
    if (opened == SftpChannel::Result::Lost) {
        SetSftpError(nullptr);
        iLastError = FtpConnErr;
    }
    iSftp.reset();
    return false;
}

bool SCFtpClient::Login() {
    iSftp.reset();
    iLastError = FtpConnErr;
    iConnecting = true;
    iAbort.Set(false);
    iUser = iCmdPath;
    if (!ResolveSecret(&iCmdArg2)) {
        iConnecting = false;
        return false;
    }
    iPassword = iCmdArg2;
    iPwdText = XString("");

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
        if (!iSsh) {
            Log("No SSH.\n", kStyleWarning);
            iConnecting = false;
            return false;
        }
        const Attempt attempt = withKey ? LoginWithKey() : LoginWithPassword();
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
    iSftp.reset();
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
