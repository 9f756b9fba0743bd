// The WebDAV client's connection: the address taken apart, OPTIONS for connect and log-in, the
// session cookie, reconnecting and disconnecting.
#include "clients/webdav/WebDav.h"

#include "engine/text/ServerUrl.h"
#include "engine/text/TextEncoding.h"
#include "platform/Localization.h"

#include <curl/curl.h>

namespace {

// An address as the user typed it: "[scheme://][user@]host[:port][/path]".
struct Address {
    QByteArray scheme; // "http", "https", or empty when none was written
    QByteArray hostPort;
    QByteArray port;
    QByteArray path; // percent escapes decoded, "" or starting with '/'
    bool valid = false;
};

Address ParseAddress(const QByteArray& text) {
    Address a;
    QByteArray rest = text.trimmed();
    const qsizetype sep = rest.indexOf("://");
    if (sep >= 0) {
        a.scheme = rest.left(sep).toLower();
        rest = rest.mid(sep + 3);
        if (a.scheme != "http" && a.scheme != "https") return a;
    }
    const qsizetype slash = rest.indexOf('/');
    QByteArray authority = slash >= 0 ? rest.left(slash) : rest;
    const QByteArray path = slash >= 0 ? rest.mid(slash) : QByteArray();
    // Credentials in the address are not sent from there: the log-in gives them.
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0) authority = authority.mid(at + 1);
    if (authority.isEmpty()) return a;
    QByteArray host = authority;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0) return a;
        host = authority.left(close + 1);
        const QByteArray after = authority.mid(close + 1);
        if (after.startsWith(':'))
            a.port = after.mid(1);
        else if (!after.isEmpty())
            return a;
    } else {
        const qsizetype colon = authority.lastIndexOf(':');
        if (colon >= 0) {
            host = authority.left(colon);
            a.port = authority.mid(colon + 1);
        }
    }
    if (host.isEmpty()) return a;
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || c == '/' || c == '?' || c == '#' || c == '\\' || c == '%' || u >= 0x7F) return a;
    }
    if (!a.port.isEmpty()) {
        bool ok = false;
        const int number = a.port.toInt(&ok);
        if (!ok || number < 1 || number > 65535) return a;
    }
    a.hostPort = a.port.isEmpty() ? host : host + ':' + a.port;
    XString decoded;
    PercentDecode(path.constData(), decoded);
    a.path = QByteArray(decoded.CStr(), static_cast<qsizetype>(decoded.Length()));
    if (a.path.contains('\0') || a.path.contains('?') || a.path.contains('#')) return a;
    a.valid = true;
    return a;
}

} // namespace

WebDav::WebDav() {
    iChmodSupported = false;
    iCurrentPath = XString("");
}

WebDav::~WebDav() {
    if (iCurl) curl_easy_cleanup(iCurl);
}

int WebDav::GetClientType() {
    return kClientWebDav;
}

bool WebDav::Disconnect(bool wait) {
    const bool wasConnected = iConnected.Get();
    const bool answer = CFtpClient::Disconnect(wait);
    if (wasConnected) Log("Disconnected\r", kStyleNotice);
    return answer;
}

bool WebDav::SendOptionsRequest(Response* r) {
    Request q;
    q.method = "OPTIONS";
    q.path = iDavPath;
    q.connection = "Keep-Alive, TE";
    q.te = "trailers, deflate, gzip, compress";
    q.translate = "f";
    q.acceptEncoding = "deflate, gzip, x-gzip, compress, x-compress";
    if (!SendRequest(q, r)) {
        if (iLastError == FtpNoErr) iLastError = FtpReplyErr;
        return false;
    }
    iLastStatus = r->status;
    return true;
}

bool WebDav::SendOptions() {
    iLastStatus = 0;
    Response r;
    if (!SendOptionsRequest(&r)) return false;
    if (r.status == 401 || r.status == 407) {
        // The server wants credentials: every request carries them from now on.
        long offered = 0;
        curl_easy_getinfo(iCurl, CURLINFO_HTTPAUTH_AVAIL, &offered);
        const unsigned long methods = ChooseAuth(static_cast<unsigned long>(offered));
        if (methods == 0) return false;
        iAuthMethods = methods;
        return true;
    }
    iStatusLine.clear();
    return CheckStatus(r.status);
}

bool WebDav::ReadSessionCookie() {
    Response r;
    if (!SendOptionsRequest(&r)) return false;
    iCookie.clear();
    if (!r.setCookie.isEmpty()) {
        const qsizetype semicolon = r.setCookie.indexOf(';');
        iCookie = semicolon >= 0 ? r.setCookie.left(semicolon) : r.setCookie;
        iCookie = iCookie.trimmed();
    }
    iLastError = FtpNoErr;
    return true;
}

bool WebDav::Connect(int) {
    iLastError = FtpNoErr;
    SetUploadPermissions(-1);
    iPeerAuthRequested = false;
    const QByteArray text(iCmdPath.CStr());
    const Address address = ParseAddress(text);
    if (!address.valid) {
        SetReplyText(MLOC("WebDavBadAddress"));
        return false;
    }
    iExplicitHttp = address.scheme == "http";
    const QByteArray firstScheme = address.scheme.isEmpty() ? QByteArray("https") : address.scheme;
    iBaseUrl = firstScheme + "://" + address.hostPort;
    QByteArray path = address.path + '/';
    while (path.endsWith("//"))
        path.chop(1);
    iDavPath = XString(path.constData());
    iRootPath = path == "/" ? XString("") : XString(path.mid(1).constData());
    {
        XString folder = iDavPath;
        folder.RemoveTrailingSeparator(kPathUnix);
        iFolderName = folder.IsEmpty() ? XString("/") : folder.LastPathComponent();
    }
    iPreviousPath = XString();
    iParentSeen = false;
    // The address names the server in the transcript, the history and the offline cache: never
    // with a password.
    iHost = AddressWithoutPassword(iCmdPath);
    iPortText = XString(address.port.constData());
    iConnecting = true;
    iAbort.Set(false);
    iConnected.Set(true);
    iIsFtp = false;
    if (iTrustedFingerprint.isEmpty() && ServerInfo())
        iTrustedFingerprint = QString::fromUtf8(ServerInfo()->iTrustedCert.CStr());

    LogFormat(kStyleConnecting, "%s %s\r", "Connecting", iHost.CStr());
    bool ok = SendOptions();
    // Without a scheme https came first; plain http only when no TLS could be spoken at all
    // (a refused certificate or a stop is no reason to fall back), and only when the user says
    // so: someone in the middle can make any handshake fail.
    if (!ok && address.scheme.isEmpty() && iLastError == FtpReplyErr && !iTrustAsked && !IsAborted() &&
        iLastStatus == 0 && AcceptPlainHttp(address.hostPort)) {
        iBaseUrl = "http://" + address.hostPort;
        iExplicitHttp = true;
        iLastError = FtpNoErr;
        ok = SendOptions();
    }
    iConnecting = false;
    if (!ok) {
        if (iLastError == FtpNoErr) iLastError = FtpSrvErr;
        iConnected.Set(false);
        return false;
    }
    if (iAddressText[0]) LogFormat(kStyleSuccess, "%s\r", iAddressText);
    OnConnected();
    return true;
}

bool WebDav::AcceptPlainHttp(const QByteArray& hostPort) {
    const CServerInfo* site = ServerInfo();
    if (site && site->iPlainHttpAccepted) iPlainHttpAccepted = true;
    if (!iPlainHttpAccepted) {
        // The TLS failure stays the error unless the user takes plain http.
        const FtpReply failure = iReply;
        const int error = iLastError;
        const QByteArray shown = "http://" + hostPort;
        iPlainHttpAccepted = Ask(FtpPlainHttp, kAnswerYes | kAnswerStop, shown.constData()) == kAnswerYes;
        iLastError = error;
        iReply = failure;
    }
    const bool accepted = iPlainHttpAccepted;
    if (accepted)
        LogFormat(kStyleWarning, "%s\r",
                  "No TLS connection could be made; going on over plain http as the user agreed: the "
                  "password and the files are not protected.");
    return accepted;
}

bool WebDav::Login() {
    iLastError = FtpNoErr;
    if (!ResolveSecret(&iCmdArg2)) return false;
    iDavUser = iCmdPath;
    iDavPassword = iCmdArg2;
    iUser = iCmdPath;
    iPassword = iCmdArg2;
    iConnecting = true;
    iAbort.Set(false);
    iConnected.Set(true);
    bool ok = SendOptions();
    if (!ok) {
        if (iLastError == FtpNoErr) iLastError = FtpSrvErr;
    } else if (iLastStatus == 401 || iLastStatus == 407) {
        // Still refused after the credentials went with the request (or none were given): the
        // log-in failed, and says so now rather than at the first listing.
        iLastError = FtpLogin5Err;
        ok = false;
    }
    if (ok && !ReadSessionCookie()) {
        iLastError = FtpLogin5Err;
        ok = false;
    }
    if (ok && !CheckCredentials()) ok = false;
    iConnecting = false;
    if (!ok) {
        iAbort.Set(true);
        iConnected.Set(true);
        return false;
    }
    GetCurrentDir(nullptr);
    iLoggedIn.Set(true);
    return true;
}

bool WebDav::CheckCredentials() {
    // Some servers answer OPTIONS to anyone: the log-in folder itself tells whether the
    // credentials are taken.
    Request q;
    q.method = "PROPFIND";
    q.path = iDavPath;
    q.depth = "0";
    q.body = PropFindBodyText(kPropFindNamed);
    Response r;
    if (!SendRequest(q, &r)) {
        if (iLastError == FtpNoErr) iLastError = FtpLogin5Err;
        return false;
    }
    if (r.status == 401 || r.status == 407) {
        iLastError = FtpLogin5Err;
        return false;
    }
    iLastError = FtpNoErr;
    return true;
}

bool WebDav::Reconnect() {
    iLastError = FtpNoErr;
    iConnected.Set(false);
    iAbort.Set(true);
    Disconnect(true);
    // The session's own user and password: the command strings belong to the command that needs
    // the new log-in (a restore hands the address and the TLS mode over in them).
    const XString path = iCmdPath;
    const XString arg2 = iCmdArg2;
    iCmdPath = iDavUser;
    iCmdArg2 = iDavPassword;
    const bool ok = Login();
    iCmdPath = path;
    iCmdArg2 = arg2;
    return ok;
}

bool WebDav::RestoreConnection(const XString* folder) {
    if (IsAborted()) return false;
    Log("Reconnecting...\r", kStyleWarning);
    // The new log-in is all a restore needs: no other log-in may follow it with the strings an
    // FTP connection would take.
    if (!Reconnect()) return false;
    return !folder || folder->IsEmpty() || ChangeDir(folder);
}

bool WebDav::ReconnectTo(const XString* folder) {
    const CServerInfo* site = ServerInfo();
    if (!site) {
        iLastError = FtpHostNameErr;
        return false;
    }
    // The command's own strings (a queued folder's local path and name) outlive the reconnect:
    // the log-in's password must never be taken for them.
    const XString path = iCmdPath;
    const XString arg2 = iCmdArg2;
    const XString arg3 = iCmdArg3;
    iCmdPath = site->iAddr;
    bool ok = Connect(-1);
    if (ok) {
        iCmdPath = site->iUser;
        iCmdArg2 = site->iPass;
        iCmdArg3 = site->iAcct;
        ok = Login();
    }
    iCmdPath = path;
    iCmdArg2 = arg2;
    iCmdArg3 = arg3;
    if (!ok) return false;
    return !folder || folder->IsEmpty() || ChangeDir(folder);
}

bool WebDav::TestServer() {
    const Address address = ParseAddress(QByteArray(iCmdPath.CStr()));
    if (!address.valid) {
        SetReplyText(MLOC("WebDavBadAddress"));
        return false;
    }
    const uint16_t port = address.scheme == "http" ? 80 : 443;
    const bool ok = ConnectSocket(address.hostPort.constData(), nullptr, port);
    Quit(false);
    return ok;
}

bool WebDav::KeepAlive() {
    iLastError = FtpNoErr;
    return true;
}

bool WebDav::SetPermissions(const XString*, const XString*) {
    return true;
}

bool WebDav::SetOwnerGroup() {
    return true;
}

bool WebDav::GetFileSize() {
    iResult = XString("0");
    return true;
}
