// Connecting, logging in (directly, through a firewall or proxy, or to another copy of this
// program), the retry step, and making sure of a log-in again in the middle of work.
#include "engine/core/PrefsAccessors.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/text/SecretScrambler.h"
#include "platform/Localization.h"
#include "platform/SecretStore.h"

#include <QSysInfo>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint16_t kImplicitTlsPort = 990;
// Used by RetryConnect when the server itself asked for another connection. The pause is then
// fixed and does not follow the user's delay setting.
constexpr int kAgainPauseSeconds = 2;
// Base64 turns 48 bytes into 64 characters, which leaves room in the 128-byte buffer of
// MachineAccountTextFor, and the length still fits its two-digit prefix.
constexpr int kMaxAccountNameBytes = 48;
constexpr char kFallbackAccount[] = "00Morlu FTP";

// A reply to a question may hold a line break only where the question defines one.
bool IsCleanAnswer(const XString& text) {
    // The explicit length of 3 makes the NUL part of the searched set. Without it the view would
    // end before the NUL, and a name with an embedded NUL would pass.
    return text.View().find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Callers test this before they write a general error code, so that a stop is still reported as a
// stop and not as a failed connection.
bool IsStopError(int error) {
    return error == FtpDiscErr || error == FtpUserErr;
}

bool IsConnectionError(int error) {
    return error == FtpSendErr || error == FtpRecvErr || error == FtpClosedErr;
}

XString Joined(const XString& a, char separator, const XString& b) {
    XString text = a;
    text.AppendChar(separator);
    text.Append(b.CStr());
    return text;
}

} // namespace

// ===== Secrets of stored sites ===================================================================

void CFtpClient::SetSecretStore(SecretStore* store) {
    SecretStore::SetShared(store);
}

// A lone marker byte is not a reference, because at least one byte of account name must follow it.
bool CFtpClient::IsSecretReference(const XString& value) {
    const std::string_view text = value.View();
    return text.size() > 1 && static_cast<unsigned char>(text[0]) == kSecretReferenceMarker;
}

// Replaces a reference in place with the secret it stands for. A value that is no reference is
// left alone and counts as success, so a second call on a resolved value does nothing. False means
// that iLastError is set and the value is empty.
bool CFtpClient::ResolveSecret(XString* value) {
    if (!IsSecretReference(*value)) return true;
    std::string_view account = value->View().substr(1);
    // The account name ends at the first NUL, if there is one, and whatever follows is ignored.
    const size_t end = account.find('\0');
    if (end != std::string_view::npos) account = account.substr(0, end);
    const QString name = QString::fromUtf8(account.data(), static_cast<qsizetype>(account.size()));
    // Whatever comes of it, the reference is not sent anywhere as a password.
    *value = XString("");
    SecretStore* store = SecretStore::Shared();
    SecretStore::Result result;
    if (store) {
        // The fetch may wait for a while, so it is given a check that lets a user's stop end the
        // wait early.
        result = store->Fetch(name, std::chrono::seconds(kSecretWaitSeconds), [this] { return IsAborted(); });
    } else {
        // A missing store is turned into an ordinary failed result, so it takes the same path
        // below as a store that could not deliver.
        result.status = SecretStore::Status::Unavailable;
        result.error = QStringLiteral("no secret store");
    }
    // A stop is tested before the general failure, so that no "secret not read" warning is logged
    // for it.
    if (result.status == SecretStore::Status::Stopped) {
        iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
        return false;
    }
    if (!result.Ok()) {
        SetReplyText(MLOC("SecretNotRead"));
        if (!result.error.isEmpty()) {
            iReply.AddText(" (");
            iReply.AddText(result.error.toUtf8().constData());
            iReply.AddText(")");
        }
        Log(iReply.GetText(), kStyleWarning);
        iLastError = FtpReplyErr;
        return false;
    }
    *value = XString(result.secret.toUtf8().constData());
    return true;
}

// Works on the site record itself, so later steps that read iPass or iProxy, such as the firewall
// log-ins, find the plain values. The proxy text is not tried once the password has failed.
bool CFtpClient::ResolveSiteSecrets() {
    if (!iSite) return true;
    return ResolveSecret(&iSite->iPass) && ResolveSecret(&iSite->iProxy);
}

// ===== Questions for missing values ==============================================================

bool CFtpClient::AskForCredential(XString& value, int code) {
    // An empty value means "not given" and leads to a question, while a single line feed means
    // "deliberately empty" and is turned into an empty text at the end without asking. False means
    // there was no usable answer.
    if (value.IsEmpty()) {
        const char* data = code == FtpUserNameErr      ? iCmdArg2.CStr()
                           : code == FtpUserPassSshErr ? iCmdArg3.CStr()
                                                       : "";
        XString reply;
        if (Ask(code, kAnswerYes | kAnswerStop, data, &reply) != kAnswerYes) return false;
        if (code == FtpUserNameErr) {
            // "name LF password": the one line feed the answer may hold.
            const long separator = reply.FindChar('\n');
            // The answer "ann\nabc" gives the name "ann" and the password "abc". Without a line
            // feed the whole answer is the name and the password becomes empty. "ann\n\n" leaves a
            // password of one line feed, the sign for deliberately empty.
            const XString name = separator >= 0 ? reply.Left(separator) : reply;
            const XString password = separator >= 0 ? reply.MidToEnd(separator + 1) : XString("");
            // Both parts later go into command lines, where a line break would end the command
            // early and turn the rest into a second one.
            if (!IsCleanAnswer(name) || !(password.IsEqual("\n") || IsCleanAnswer(password))) {
                SetReplyText(MLOC("FtpAnswerBadChar"));
                Log(iReply.GetText(), kStyleWarning);
                return false;
            }
            value = name;
            iCmdArg2 = password;
        } else {
            if (!reply.IsEqual("\n") && !IsCleanAnswer(reply)) {
                SetReplyText(MLOC("FtpAnswerBadChar"));
                Log(iReply.GetText(), kStyleWarning);
                return false;
            }
            value = reply;
        }
        iLastError = FtpNoErr;
    }
    if (value.IsEqual("\n")) value = XString("");
    return true;
}

// ===== Connect ==================================================================================

bool CFtpClient::Connect(int socket) {
    // What was learned about the previous server does not hold for the next one, so these settings
    // go back to their starting values before connecting.
    iListLaAllowed = PrefsShowHidden();
    iChmodSupported = true;
    iUploadPermMode = -1;

    // iCmdPath holds the host here, while Login expects the user name in the same field. Trimming
    // comes first so that a host made of blanks counts as missing and is asked for.
    iCmdPath.Trim();
    if (iCmdPath.IsEmpty()) {
        if (!AskForCredential(iCmdPath, FtpHostNameErr)) {
            // The caller hands over the socket with the call, so each early exit has to close it.
            // A value of -1 means that none was passed.
            if (socket >= 0) close(socket);
            return false;
        }
        iCmdPath.Trim();
    }
    // A firewall text kept in the secret store is read before anything is sent.
    if (iSite && IsSecretReference(iSite->iProxy) && !ResolveSecret(&iSite->iProxy)) {
        if (socket >= 0) close(socket);
        return false;
    }
    // The site's trusted certificate, else one the user trusted earlier in this client's life.
    const QString siteTrust = iSite ? QString::fromUtf8(iSite->iTrustedCert.CStr()) : QString();
    BeginCertificateTrust(siteTrust.isEmpty() ? TrustedCertificate() : siteTrust);
    return ConnectAttempts(socket, iCmdArg2.IsEqual("SSL2"), iCmdArg2.IsEqual("SSL"));
}

// Any answer other than yes, a stop included, refuses the certificate.
bool CFtpClient::AskToTrustCertificate(const CertificateFacts& facts) {
    const QStringList question = CertificateTrust::QuestionData(QString::fromUtf8(iHost.CStr()), facts);
    return Ask(FtpUntrustedCert, kAnswerYes | kAnswerStop, &question) == kAnswerYes;
}

// Runs attempts until a greeting of class 2 arrives, with TLS started where it was asked for, or
// until the retries are used up. Implicit TLS starts before the greeting is read, explicit TLS
// after it. StartTls returns 1 for success, 0 for a final failure and 2 when a new attempt is
// needed.
bool CFtpClient::ConnectAttempts(int socket, bool implicitTls, bool explicitTls) {
    // The wish is stored apart from iTlsOn, which each attempt resets, so that TlsModeText can ask
    // for the same security on a later connection.
    iTlsWanted = implicitTls || explicitTls;
    iImplicitTlsWanted = implicitTls;
    const uint16_t port = implicitTls ? kImplicitTlsPort : 0;
    XString firewallHost, firewallUser, firewallPassword;
    const bool firewall = iSite && iSite->GetProxyMethod() != 0;
    if (firewall && !iSite->GetProxy(firewallHost, firewallUser, firewallPassword)) {
        // A failure without a code would read as success to the owner.
        if (socket >= 0) close(socket);
        iLastError = FtpPxSrvErr;
        return false;
    }

    // Closes what is open and ends the attempts; a stop keeps its own code.
    auto giveUp = [&](int error) {
        // FtpNoErr means "keep the code that the failing call has set".
        if (error != FtpNoErr && !IsStopError(iLastError)) iLastError = error;
        // The server's reply is put back after Quit, so that the caller can still show why the
        // connection was given up.
        const FtpReply reply = iReply;
        Quit(false);
        iReply = reply;
        iConnecting = false;
        return false;
    };

    int addressIndex = 0;
    bool newAttempt = true;
    for (;;) {
        // State that belongs to one connection is reset here. Trying a further address of the same
        // host skips this block, so iAttempt does not grow and addressIndex keeps its place.
        if (newAttempt) {
            newAttempt = false;
            iLastError = FtpNoErr;
            iPretState = Capability::Unknown;
            iRestState = Capability::Unknown;
            iConnecting = true;
            iAbort.Set(false);
            ++iAttempt;
            addressIndex = 0;
            iTlsOn = false;
            iImplicitTls = false;
            iClearData = false;
            iPeerAuthRequested = false;
        }

        // With a firewall, the connection goes to the firewall's host, and the real server is
        // named later during the log-in.
        const XString& target = firewall ? firewallHost : iCmdPath;
        const bool connected = ConnectSocket(target.CStr(), nullptr, port, socket, &addressIndex);
        // A socket passed in serves for one connection only. Later rounds must not use the same
        // descriptor again.
        socket = -1;
        if (!connected) {
            // The host that could not be found was the firewall's, so the error names the firewall
            // and not the server.
            if (firewall && iLastError == FtpSrvErr) iLastError = FtpPxSrvErr;
            LogLocalized(MLOC("ConnFailed1"), kStyleRetry);
            iConnecting = false;
            return false;
        }

        if (implicitTls) {
            const int started = StartTls(true);
            if (started == 2) {
                newAttempt = true;
                continue;
            }
            if (started == 0) return giveUp(FtpNoErr);
        }

        const int read = ReadReply(0);
        // A stop can arrive while the greeting is awaited. It is handled before the reply is
        // looked at, or it could be taken for a missing greeting and start a retry.
        if (iAbort.Get()) {
            Quit(true);
            iLastError = FtpDiscErr;
            iConnecting = false;
            return false;
        }

        // Code 321 is handled here even when ReadReply reports no success, because it asks for a
        // new connection and must not end up in the "no server" branch.
        if (read > 0 || iReply.iCode == 321) {
            if (read > 0 && iReply.iCode == 223) iPeerAuthRequested = true;
            if (read <= 0) iPeerAuthRequested = false;
            if (iReply.iCode == 321) {
                // The server asks to be connected to again.
                if (RetryConnect(true)) {
                    newAttempt = true;
                    continue;
                }
                return giveUp(FtpReplyErr);
            }
            iConnecting = false;
            // Class 4 is a temporary refusal and worth another attempt, unless the owner wants a
            // busy greeting to end the matter. Other classes except 2 are final.
            if (iReply.iClass == 4) {
                if (iEndOnBusyGreeting && IsBusyGreeting(iReply)) return giveUp(FtpLogin5Err);
                if (RetryConnect(false)) {
                    newAttempt = true;
                    continue;
                }
                return giveUp(FtpReplyErr);
            }
            if (iReply.iClass != 2) return giveUp(FtpReplyErr);
            iConnected.Set(true);
            if (!explicitTls) return true;
            const int started = StartTls(false);
            if (started == 1) return true;
            if (started == 2) {
                newAttempt = true;
                continue;
            }
            return giveUp(FtpNoErr);
        }

        // No greeting.
        const FtpReply greeting = iReply;
        LogLocalized(MLOC("NoFtpServer"), kStyleRetry);
        Quit(true);
        iReply = greeting;
        iConnecting = false;
        if (greeting.iCode == 421) {
            if (iEndOnBusyGreeting && IsBusyGreeting(greeting)) return giveUp(FtpLogin5Err);
            if (RetryConnect(false)) {
                newAttempt = true;
                continue;
            }
            return giveUp(FtpReplyErr);
        }
        // An index of 0 means that no further address is left to try, so the next round needs a
        // pause and counts as a new attempt. A firewall always takes this way.
        if (addressIndex == 0 || firewall) {
            if (RetryConnect(false)) {
                newAttempt = true;
                continue;
            }
            return giveUp(FtpNoErr);
        }
        // The host has another address: try it at once, as part of the same attempt.
        iConnecting = true;
    }
}

// Decides whether another attempt may follow, and waits for it. False means that the attempts are
// used up or the user has stopped, also during the pause. With a limit of 3, a retry is allowed
// after attempts 1 and 2, but not after 3.
bool CFtpClient::RetryConnect(bool again) {
    LogLocalized(again ? MLOC("ConnAgain") : MLOC("ConnFailed"), kStyleRetry);
    if (iAttempt >= PrefsConnRetry() || IsAborted()) {
        Log(".\r", kStyleRetry);
        return false;
    }
    int pause = kAgainPauseSeconds;
    if (!again) {
        const int delay = std::max(0, static_cast<int>(PrefsConnRetryDelay()));
        // The first retry comes quickly and later ones wait longer: a delay setting of 10 gives 5
        // seconds after the first attempt and 15 after the following ones.
        pause = iAttempt <= 1 ? delay / 2 : delay + 5;
    }
    CString text;
    text.SetLocalized(QStringLiteral(MLOC("ConnRetry")));
    text.FormatWith1(QString::number(pause));
    XString line = text.ToXString();
    line.AppendChar('\r');
    Log(line.CStr(), kStyleRetry);
    return SleepWithStopChecks(pause) == 0;
}

bool CFtpClient::Reconnect() {
    // The new socket is made before the old connection is dropped, so if none can be had, the
    // present connection is left as it is.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        iLastError = FtpSockErr;
        return false;
    }
    Disconnect(false);
    return Connect(socket);
}

// Builds the host text for a later Connect. With port text "2121" the host "h" becomes "h:2121".
// With skipDefault, "21" and texts that give no positive number are left out. With
// onlyWithoutColon, a host that already holds a colon is returned unchanged.
XString CFtpClient::HostWithPort(bool onlyWithoutColon, bool skipDefault) const {
    XString text = iHost;
    if (iPortText.IsEmpty()) return text;
    if (onlyWithoutColon && iHost.FindChar(':') >= 0) return text;
    if (skipDefault && (iPortText.IsEqual("21") || std::atol(iPortText.CStr()) <= 0)) return text;
    text.AppendChar(':');
    text.Append(iPortText.CStr());
    return text;
}

// The counterpart of the test in Connect: these texts, placed in iCmdArg2, make it choose the same
// TLS mode again.
XString CFtpClient::TlsModeText() const {
    if (!iTlsWanted) return XString("");
    return XString(iImplicitTlsWanted ? "SSL2" : "SSL");
}

// ===== Log in ===================================================================================

bool CFtpClient::Exchange(const char* name, const XString& argument) {
    return SendCommand(name, argument) > 0 && ReadReply(0) > 0;
}

bool CFtpClient::Exchange(const char* name, const char* argument) {
    return SendCommand(name, argument) > 0 && ReadReply(0) > 0;
}

// More than a test: when a stop is pending, it also closes the connection and sets the error, so
// the caller only has to return.
bool CFtpClient::StoppedDuringLogin() {
    if (!iAbort.Get()) return false;
    Quit(true);
    iLastError = FtpDiscErr;
    iConnecting = false;
    return true;
}

// Expects an open connection, with the user name in iCmdPath, the password in iCmdArg2 and the
// account in iCmdArg3. LoginPass answers 1 for logged in, 0 for a final failure and -1 for a lost
// connection, and only the last leads to another round. Connect raises iAttempt, which is what
// lets RetryConnect end the loop.
bool CFtpClient::Login() {
    if (!ResolveSecret(&iCmdArg2) || !ResolveSiteSecrets()) {
        iConnecting = false;
        return false;
    }
    for (;;) {
        const int pass = LoginPass();
        if (pass > 0) return true;
        if (pass == 0) {
            iConnecting = false;
            return false;
        }
        // The connection went away during the log-in: connect and log in again while the
        // retry count allows.
        LogLocalized(iIdleLimitEnded > 0 ? MLOC("FtpLoginUnanswered") : MLOC("FtpServerDisc"), kStyleRetry);
        if (!RetryConnect(false)) {
            iConnecting = false;
            return false;
        }
        Quit(true);
        // Connect and LoginPass read the same two fields differently, so these hold host and TLS
        // mode for Connect and are then filled with user and password for the next pass.
        iCmdPath = HostWithPort(false, true);
        iCmdArg2 = TlsModeText();
        if (!Connect(-1)) return false;
        iCmdPath = iUser;
        iCmdArg2 = iPassword;
    }
}

int CFtpClient::LoginPass() {
    // -1 asks for the recovery; a refused command line or a stop is final.
    auto lost = [&]() -> int {
        if (StoppedDuringLogin()) return 0;
        if (iLastError == FtpReplyErr || iLastError == FtpCmdTooLong) return 0;
        return -1;
    };
    auto noReply = [&]() -> int {
        if (StoppedDuringLogin()) return 0;
        // With 421 the server announces that it is closing the connection. This is taken as its
        // decision and not followed by a retry.
        if (iReply.iCode == 421) {
            iLastError = FtpClosedErr;
            return 0;
        }
        return lost();
    };

    iPwdText = XString("");
    iConnecting = true;
    iPretState = Capability::Unknown;
    iRestState = Capability::Unknown;

    if (!iPeerLogin) {
        // An empty iCmdPath keeps the user name of the previous log-in. RestoreConnection relies
        // on this.
        if (!iCmdPath.IsEmpty()) iUser = iCmdPath;
        if (!AskForCredential(iUser, FtpUserNameErr)) return 0;
    } else {
        iUser = iCmdPath;
    }

    bool dataProtected = false;
    if (iTlsOn) {
        // PBSZ has to come before PROT, and for TLS its value is 0. If the server refuses either
        // one here, the log-in goes on, and the direct path tries again to protect the data
        // channel once the user is accepted.
        if (!Exchange("PBSZ", "0")) return lost();
        if (iReply.iClass == 2) {
            if (!Exchange("PROT", "P")) return lost();
            dataProtected = iReply.iClass == 2;
            if (dataProtected) iClearData = false;
        }
    }
    if (StoppedDuringLogin()) return 0;

    // The firewall path sends its own USER and PASS. The final check of iReply.iClass below then
    // applies to the last reply it received.
    if (iSite && iSite->GetProxyMethod() != 0) {
        if (!LoginThroughFirewall()) return 0;
    } else {
        iPassword = iCmdArg2;
        const XString marker(iPeerLogin ? kPeerLoginMarker : "");
        if (!Exchange("USER", marker.Concat(iUser))) return noReply();
        if (StoppedDuringLogin()) return 0;

        // A server that accepts the user name alone answers with class 2, and no password is sent.
        if (iReply.iClass == 3) {
            iPassword = iCmdArg2.IsEmpty() || iCmdArg2.IsEqual("\n") ? XString("") : iCmdArg2;
            if (!Exchange("PASS", marker.Concat(iPassword))) return noReply();
            if (StoppedDuringLogin()) return 0;

            bool withAccount = false;
            if (iReply.iClass == 3) {
                if (iPeerLogin)
                    iCmdArg3 = MachineAccountText();
                else if (!AskForCredential(iCmdArg3, FtpUserAcctErr))
                    return 0;
                // A normal log-in sends ACCT only when the server asks for it with class 3. A peer
                // log-in sends it after an accepted password as well.
                withAccount = true;
            } else if (iPeerLogin) {
                iCmdArg3 = MachineAccountText();
                withAccount = true;
            }
            if (withAccount) {
                iAccount = iCmdArg3;
                if (!Exchange("ACCT", iAccount)) return lost();
                if (StoppedDuringLogin()) return 0;
            }
        }

        if (iTlsOn && !dataProtected && iReply.iClass == 2) {
            // A negative result means that the connection is lost and may be recovered, while 0
            // ends the log-in for good.
            const int done = ProtectDataChannel(iSite && iSite->iProtC);
            if (done < 0) return lost();
            if (done == 0) return 0;
            if (StoppedDuringLogin()) return 0;
        }
    }

    iConnecting = false;
    if (iReply.iClass != 2) {
        // A 530 gives FtpLogin5Err, as does a reply of class 0. A 430, or a class 3 reply that is
        // still open, gives FtpReplyErr.
        iLastError = iReply.iClass == 0 || iReply.iClass == 5 ? FtpLogin5Err : FtpReplyErr;
        return 0;
    }

    // Logged in.
    if (!iInitialPath.IsEmpty()) {
        if (!Exchange("CWD", iInitialPath)) return lost();
        if (iReply.iClass != 2) {
            // A start folder that cannot be entered does not undo the log-in. The owner is told,
            // the error is cleared, and work goes on in the folder the server chose.
            Ask(FtpReplyErr, kAnswerYes, nullptr);
            iLastError = FtpNoErr;
        }
        if (StoppedDuringLogin()) return 0;
    }

    XString system;
    // A reply-less SYST or PWD means the connection is gone, and so does one the client ended
    // itself (a reply over its bounds): that is no log-in to report.
    if (!GetSystemType(&system) && (IsConnectionError(iLastError) || !iConnected.Get())) return lost();
    iSystemType = system;
    if (!iUnixServer) {
        // These systems can list files in their own formats. The SITE commands ask for Unix-style
        // names and lists. A refusal is ignored, and only a missing reply counts as a lost
        // connection.
        if (iSystemType.Find("OS/400") >= 0) {
            if (!Exchange("SITE", "namefmt 1") || !Exchange("SITE", "listfmt 1")) return lost();
        }
        if (iSystemType.Find("z/VM") >= 0) {
            if (!Exchange("SITE", "LISTFormat UNIX")) return lost();
        }
    }
    if (StoppedDuringLogin()) return 0;

    iTransferType = 0;
    // What was known about the current folder is dropped first. The folder then reported becomes
    // iHomePath, against which ReconnectTo later resolves relative names.
    iCurrentPathKnown = false;
    iPwdText = XString("");
    if (!GetCurrentDir(nullptr) && (IsConnectionError(iLastError) || !iConnected.Get())) return lost();
    iHomePath = iCurrentPath;
    iListLaRetry = true;
    iLoggedIn.Set(true);
    return 1;
}

XString CFtpClient::MachineAccountText() {
    return MachineAccountTextFor(QSysInfo::machineHostName().toUtf8());
}

// Builds a two-digit byte count followed by the name in Base64: "mac" has 3 bytes and becomes
// "03bWFj". The count is that of the raw name, not of the encoded text. Empty names and names over
// 48 bytes give the fallback text.
XString CFtpClient::MachineAccountTextFor(const QByteArray& name) {
    if (name.isEmpty() || name.size() > kMaxAccountNameBytes) return XString(kFallbackAccount);
    char encoded[128];
    size_t length = sizeof encoded;
    if (Base64Encode(reinterpret_cast<const unsigned char*>(name.constData()),
                     static_cast<size_t>(name.size()), encoded, &length) != 0)
        return XString(kFallbackAccount);
    char count[8];
    std::snprintf(count, sizeof count, "%02d", static_cast<int>(name.size()));
    std::string text(count);
    // Line breaks that the encoder may insert are dropped, since one inside the ACCT argument
    // would end the command early.
    for (size_t i = 0; i < length; ++i)
        if (encoded[i] != '\n' && encoded[i] != '\r') text.push_back(encoded[i]);
    return XString::FromBytes(text.data(), text.size());
}

// ===== Through a firewall or proxy ===============================================================

bool CFtpClient::LoginThroughFirewall() {
    if (!iSite) return false;
    uint8_t remembered = 0;
    const uint8_t method = iSite->GetProxyMethod(&remembered);
    XString host, user, password;
    if (!iSite->GetProxy(host, user, password)) return false;

    const bool automatic = method == CServerInfo::kAutomaticProxyMethod;
    int current = automatic ? (remembered != 0 ? remembered : 1) : method;
    if (current > 8) return true;
    bool fromRemembered = automatic && remembered != 0;
    int skip = 0;

    for (;;) {
        const int result =
            current >= 4 && current <= 7 ? FirewallSiteLogin(current) : FirewallUserLogin(current);
        if (result == 1) break;
        // The helpers also return 0 after a stop, so this test has to come before that 0 is read
        // as a refusal.
        if (IsStopError(iLastError) && IsAborted()) return false;
        if (result < 0 || !automatic) {
            iLastError = FtpReplyErr;
            return false;
        }
        if (fromRemembered) {
            // The method that worked last time no longer does: all the others, in order.
            fromRemembered = false;
            skip = current;
            current = 0;
        }
        // If remembered method 5 fails, the order is 5, 1, 2, 3, 4, 6, 7, 8. Without a remembered
        // method, skip stays 0 and nothing is left out.
        do {
            ++current;
        } while (current == skip);
        if (current > 8) {
            iLastError = FtpReplyErr;
            return false;
        }
    }

    if (automatic) {
        // The method that worked is passed on together with the automatic setting, so a later
        // log-in can start with it while the mode stays automatic.
        const uint16_t found =
            MakeProxyMethodValue(CServerInfo::kAutomaticProxyMethod, static_cast<uint8_t>(current));
        Ask(FtpSavePxM, kAnswerYes, &found);
        iLastError = FtpNoErr;
    }
    return true;
}

// Returns 1 when a reply arrived, whatever its class, 0 after a stop and -1 without a reply. With
// reconnectOnce, a missing reply leads to one new connection and the same command again. A refused
// or overlong command line is not repeated, as a new connection would not change it.
int CFtpClient::FirewallExchange(const char* name, const XString& argument, bool reconnectOnce) {
    if (StoppedDuringLogin()) return 0;
    if (Exchange(name, argument)) return StoppedDuringLogin() ? 0 : 1;
    if (StoppedDuringLogin()) return 0;
    if (!reconnectOnce || iLastError == FtpReplyErr || iLastError == FtpCmdTooLong) return -1;

    // No reply: once more on a new connection to the firewall.
    const XString path = iCmdPath;
    const XString mode = iCmdArg2;
    // With a proxy method set, Connect goes to the firewall whatever stands here, but an empty
    // iCmdPath would make it ask the user for a host.
    iCmdPath = iSite->iAddr.IsEmpty() ? iHost : iSite->iAddr;
    iCmdArg2 = TlsModeText();
    const bool connected = Connect(-1);
    iCmdPath = path;
    iCmdArg2 = mode;
    if (!connected) return StoppedDuringLogin() ? 0 : -1;
    // Connect has cleared this flag on success, but the log-in is still under way.
    iConnecting = true;
    if (Exchange(name, argument)) return StoppedDuringLogin() ? 0 : 1;
    return StoppedDuringLogin() ? 0 : -1;
}

// Success needs class 3 after USER and class 2 after PASS; other replies count as a refusal.
int CFtpClient::FirewallUserPass(const XString& user, const XString& password) {
    int result = FirewallExchange("USER", user, true);
    if (result != 1) return result;
    if (iReply.iClass != 3) return 0;
    // PASS is not repeated on a new connection, because that connection would know nothing of the
    // USER sent before.
    result = FirewallExchange("PASS", password, false);
    if (result != 1) return result;
    return iReply.iClass == 2 ? 1 : 0;
}

// Logs in to the firewall itself where it has a user of its own. Without one, it returns true and
// leaves *result untouched. On false, *result holds the code that the caller should return.
bool CFtpClient::FirewallGate(const XString& fwUser, const XString& fwPassword, int* result) {
    if (fwUser.IsEmpty()) return true;
    *result = FirewallUserPass(fwUser, fwPassword);
    return *result == 1;
}

int CFtpClient::FirewallUserLogin(int method) {
    XString fwHost, fwUser, fwPassword;
    if (!iSite || !iSite->GetProxy(fwHost, fwUser, fwPassword)) return -1;
    const XString& user = iSite->iUser;
    const XString& password = iSite->iPass;
    const XString& host = iSite->iAddr;

    int result = 1;
    if (method == 2 && !FirewallGate(fwUser, fwPassword, &result)) return result;

    XString composedUser;
    XString composedPassword = password;
    // For user "ann" with password "p", host "h", and firewall user "fw" with password "q": method
    // 3 sends "ann@fw@h" and "p@q", method 8 sends "ann@h fw" and "p@q", and methods 1 and 2 send
    // "ann@h" and "p". Method 2 has logged in to the firewall before.
    switch (method) {
    case 3:
        composedUser = Joined(Joined(user, '@', fwUser), '@', host);
        composedPassword = Joined(password, '@', fwPassword);
        break;
    case 8:
        composedUser = Joined(Joined(user, '@', host), ' ', fwUser);
        if (!fwPassword.IsEmpty()) composedPassword = Joined(password, '@', fwPassword);
        break;
    default: // 1 and 2
        composedUser = Joined(user, '@', host);
        break;
    }
    iUser = composedUser;
    iPassword = composedPassword;
    return FirewallUserPass(composedUser, composedPassword);
}

// First names the server to the firewall, by SITE for methods 4 and 5 and by OPEN for 6 and 7, and
// then logs in to it with the site's plain user and password. Methods 5 and 7 log in to the
// firewall before that.
int CFtpClient::FirewallSiteLogin(int method) {
    XString fwHost, fwUser, fwPassword;
    if (!iSite || !iSite->GetProxy(fwHost, fwUser, fwPassword)) return -1;
    int result = 1;
    if ((method == 5 || method == 7) && !FirewallGate(fwUser, fwPassword, &result)) return result;
    result = FirewallExchange(method <= 5 ? "SITE" : "OPEN", iSite->iAddr, true);
    if (result != 1) return result;
    if (iReply.iClass != 2) return 0;
    return FirewallUserPass(iSite->iUser, iSite->iPass);
}

// ===== Making sure of a log-in ===================================================================

bool CFtpClient::RestoreConnection(const XString* folder) {
    if (IsAborted()) return false;
    const XString path = iCmdPath;
    const XString mode = iCmdArg2;
    iCmdPath = HostWithPort(true, false);
    // A stale mode text (a password of the command) must not pick the connection's security.
    iCmdArg2 = TlsModeText();
    // Whose side ended the connection: the server's, or ours (our idle limit, replies out of
    // step, or a connection still up that the command chose to give up).
    const bool serverLeft =
        !iEndedByClient && (!iConnected.Get() || iControlSocket < 0 || ControlConnectionGone());
    Log(serverLeft ? "Server disconnected. Reconnecting...\r" : "Reconnecting...\r", kStyleWarning);
    if (!Reconnect()) {
        iCmdPath = path;
        iCmdArg2 = mode;
        return false;
    }
    // The empty name makes LoginPass reuse iUser, so the user is not asked again.
    iCmdPath = XString("");
    iCmdArg2 = iPassword;
    const bool loggedIn = Login();
    iCmdPath = path;
    iCmdArg2 = mode;
    if (loggedIn && folder && !folder->IsEmpty()) return ChangeDir(folder);
    return loggedIn;
}

// Makes sure of a logged-in connection to iSite and, if a folder is given, enters it. An open
// connection is used as it is. Should the folder then fail, the connection is replaced once and
// the folder tried again.
bool CFtpClient::ReconnectTo(const XString* folder) {
    if (!iSite) {
        iLastError = FtpInitErr;
        return false;
    }
    // The command's own strings (a queued folder's local path and name) outlive the reconnect.
    const XString path = iCmdPath;
    const XString arg2 = iCmdArg2;
    const XString arg3 = iCmdArg3;
    auto finish = [&](bool ok) {
        iCmdPath = path;
        iCmdArg2 = arg2;
        iCmdArg3 = arg3;
        return ok;
    };

    // Each call gets the full number of connection attempts, whatever earlier commands have used
    // up.
    iAttempt = 0;
    bool wasOpen = iConnected.Get();
    for (int round = 0;; ++round) {
        if (!iConnected.Get()) {
            iCmdPath = iSite->iAddr;
            iCmdArg2 = TlsModeText();
            if (!Connect(-1)) return finish(false);
            iCmdPath = iSite->iUser;
            iCmdArg2 = iSite->iPass;
            iCmdArg3 = iSite->iProtocol == 11 ? iSite->iRemote.ToXString() : iSite->iAcct;
            if (!Login()) return finish(false);
            if (iSite->iSetPerm) SetUploadPermissions(iSite->iPermVal);
        }
        if (!folder || folder->IsEmpty()) return finish(true);

        XString target = *folder;
        // A plain name is taken as a folder below the home folder: "docs" with home "/home/ann"
        // becomes "/home/ann/docs". If the server does not report its current folder, the name is
        // left relative.
        if (!iHomePath.IsEmpty() && target.FindChar('/') < 0 && !target.IsAbsolutePath(iPathType)) {
            ForgetCurrentFolder();
            iPwdText = XString("");
            XString current;
            if (GetCurrentDir(&current)) {
                target = iHomePath;
                target.AppendPathComponent(folder->CStr(), iPathType, false);
            }
        }
        const long slash = target.FindChar('/');
        // The slash must be neither first nor last: "a/b" has it at 1 with length 3 and is joined
        // to the home folder, while "a/" and "/a" do not count.
        const bool innerSlash = slash > 0 && static_cast<size_t>(slash) + 1 < target.Length();
        if (!target.IsAbsolutePath(iPathType) && innerSlash && !iHomePath.IsEmpty()) {
            XString joined = iHomePath;
            joined.AppendPathComponent(target.CStr(), iPathType, false);
            target = joined;
        }
        if (ChangeDir(&target)) return finish(true);
        // A connection made in this call is known to be fresh, so a failure there concerns the
        // folder itself and trying again would not help.
        if (!wasOpen || round > 0 || IsAborted()) return finish(false);
        // The open connection may have died unnoticed: once more on a new one.
        Disconnect(true);
        wasOpen = false;
    }
}

// The first item's iName gives the folder. A null list only restores the connection, while an
// empty list is an error.
bool CFtpClient::ReconnectForItems(CFileInfoList* items) {
    if (!items) return ReconnectTo(nullptr);
    FileInfoClass* first = nullptr;
    int index = 0;
    if (!items->GetNext(first, index) || !first) {
        iLastError = FtpInitErr;
        return false;
    }
    // The home folder is written into the item itself, so the caller's list names the folder that
    // was really used.
    if (first->iName.IsEmpty()) first->iName = iHomePath;
    const XString folder = first->iName;
    return ReconnectTo(&folder);
}

bool CFtpClient::ReconnectToCurrentDir() {
    if (iCmdPath.IsNull()) {
        iLastError = FtpInitErr;
        return false;
    }
    // The folder is chosen before reconnecting, because a new log-in sets iHomePath again.
    const XString folder = iCmdPath.IsEmpty() ? iHomePath : iCmdPath;
    if (!ReconnectTo(&folder)) return false;
    // ReconnectTo has put the old iCmdPath back, which may have been empty. The caller gets the
    // folder that was entered.
    iCmdPath = folder;
    return true;
}

// Checks whether a server answers at the host in iCmdPath and whether it accepts AUTH TLS, without
// logging in. The result of the TLS question is left in iTlsOn; no handshake is run here.
bool CFtpClient::TestServer() {
    iPretState = Capability::Unknown;
    iRestState = Capability::Unknown;
    iConnecting = true;
    iAbort.Set(false);
    if (!ConnectSocket(iCmdPath.CStr(), nullptr, 0)) {
        iConnecting = false;
        if (!IsStopError(iLastError)) iLastError = FtpConnErr;
        return false;
    }
    const int read = ReadReply(0);
    iConnecting = false;
    if (read <= 0) {
        if (!IsStopError(iLastError)) iLastError = FtpReplyErr;
        return false;
    }
    // Any answer shows that a server is there.
    if (iReply.iClass != 2) return true;
    iConnected.Set(true);
    if (!Exchange("AUTH", "TLS")) {
        if (!IsStopError(iLastError)) iLastError = FtpReplyErr;
        return false;
    }
    if (iReply.iClass == 2) {
        iTlsOn = true;
        return true;
    }
    iTlsOn = false;
    // Without TLS the test still succeeds, unless the caller asked for explicit TLS.
    if (iCmdArg2.IsEqual("SSL")) {
        iLastError = FtpReplyErr;
        return false;
    }
    return true;
}
