/*
 * Negotiates TLS for the control connection and for data connections, and settles with the server
 * whether data travels encrypted. StartTls upgrades or directly encrypts the control socket,
 * ProtectDataChannel then agrees on the protection level, and StartDataTls wraps a data socket by
 * resuming the control session, so the control session has to exist first. Both sessions come from
 * CreateTlsSession, run through Handshake and share iPeerCheck, which carries the trusted
 * fingerprint. The ready flags are set only after a handshake succeeds, and TlsFor reads them to
 * choose between encrypted and plain I/O.
 */
#include "engine/core/AppBridge.h"
#include "engine/core/EngineClock.h"
#include "engine/core/EngineHelpers.h"
#include "engine/ftp/CFtpConnection.h"
#include "engine/ftp/FtpSocket.h"
#include "engine/ftp/FtpTls.h"
#include "engine/text/ServerUrl.h"
#include "engine/text/TextEncoding.h"
#include "engine/text/TextTokenizer.h"
#include "platform/Localization.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The handshake is a wait for the server like the first line of a reply.
constexpr double kHandshakeIdleSeconds = 60;

} // namespace

using namespace ftpsocket;

// --- TLS ---------------------------------------------------------------------------------------

const char* CFtpConnection::VerifyHost() const {
    return iVerifyHost.IsEmpty() ? iHost.CStr() : iVerifyHost.CStr();
}

ssl_st* CFtpConnection::CreateTlsSession(int socket) {
    std::string host = VerifyHost();
    // An IPv6 literal in brackets is passed on without them; the size test leaves a bare "[]" as
    // it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return FtpTls::CreateSession(socket, host.c_str(), &iPeerCheck);
}

// Clears iTrustAsked so that one question may be asked again. StartTls never clears it, so a
// repeated attempt remembers that the question was already put.
void CFtpConnection::BeginCertificateTrust(const QString& trustedFingerprint) {
    iPeerCheck.trusted = trustedFingerprint;
    iTrustAsked = false;
}

bool CFtpConnection::AskToTrustCertificate(const CertificateFacts&) {
    return false;
}

// Returns 1 when done, 0 for a failure or timeout, -1 when certificate verification failed and -3
// on a user abort. Only the abort sets iLastError here; for the other failures the callers do.
int CFtpConnection::Handshake(ssl_st* tls, int socket) {
    const double start = Now();
    for (;;) {
        FtpTls::ClearErrors();
        const int result = SSL_connect(tls);
        if (result == 1) return 1;
        // Saved at once, because the OpenSSL calls that follow may change errno.
        const int savedErrno = errno;
        const int kind = SSL_get_error(tls, result);
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE ||
            kind == SSL_ERROR_WANT_X509_LOOKUP ||
            (kind == SSL_ERROR_SYSCALL && IsRetryableErrno(savedErrno))) {
            FtpTls::ClearErrors();
            if (iAbort.Get()) {
                iLastError = FtpDiscErr;
                return -3;
            }
            // A server that never answers the handshake must not hold the worker for ever.
            if (Now() - start > kHandshakeIdleSeconds) {
                SetLocalizedReply(MLOC("TlsHandshakeErr"), "no answer from the server");
                Log(iReply.GetText(), kStyleWarning);
                return 0;
            }
            // Waits for the direction OpenSSL named: a handshake step can need to write as well as
            // read.
            WaitForSocket(socket, kind == SSL_ERROR_WANT_WRITE);
            continue;
        }
        errno = savedErrno;
        const std::string why = FtpTls::FailureText(tls, result);
        // OpenSSL also reports X509_V_OK when no certificate arrived, so a connection that breaks
        // early counts as a handshake failure, not a refused certificate.
        const bool certificate = SSL_get_verify_result(tls) != X509_V_OK;
        SetLocalizedReply(certificate ? MLOC("TlsCertificateErr") : MLOC("TlsHandshakeErr"), why.c_str());
        Log(iReply.GetText(), kStyleWarning);
        return certificate ? -1 : 0;
    }
}

// Returns 1 when the control connection is encrypted, 0 on failure, and 2 when the caller has to
// go through the connection again, after a retry was granted or a certificate was trusted.
int CFtpConnection::StartTls(bool implicit) {
    iTlsOn = true;
    iImplicitTls = implicit;
    if (iControlSocket < 0) {
        iLastError = FtpConnErr;
        return 0;
    }
    // Non-blocking mode makes SSL_connect return instead of sleeping, so Handshake can notice an
    // abort and its time limit.
    const int flags = fcntl(iControlSocket, F_GETFL);
    if (flags >= 0) fcntl(iControlSocket, F_SETFL, flags | O_NONBLOCK);

    if (iControlTls) SSL_free(iControlTls);
    iControlTls = CreateTlsSession(iControlSocket);
    // While this is false TlsFor yields no session, so AUTH and its reply still travel in plain
    // text.
    iControlTlsReady = false;
    if (!iControlTls) {
        iLastError = FtpConnErr;
        return 0;
    }

    if (!implicit) {
        auto failed = [&] {
            iConnecting = false;
            return RetryConnect(false) ? 2 : 0;
        };
        if (SendCommand("AUTH", "TLS") <= 0 || ReadReply(0) <= 0) return failed();
        // A 234 reply has class 2 and goes on to the handshake; a 334 or a 504 leads to the older
        // "SSL" name.
        if (iReply.iClass > 2) {
            if (SendCommand("AUTH", "SSL") <= 0 || ReadReply(0) <= 0) return failed();
            if (iReply.iClass > 2) {
                iLastError = FtpReplyErr;
                return 0;
            }
        }
    }

    const int done = Handshake(iControlTls, iControlSocket);
    if (done == -3) return 0;
    if (done == -1 && iPeerCheck.refused && !iTrustAsked && !iPeerCheck.facts.fingerprint.isEmpty()) {
        // Never accepted silently: the user sees the certificate and may trust it for the site.
        // The refused handshake has spent the connection, so the trusted one starts anew.
        iTrustAsked = true;
        const CertificateFacts facts = iPeerCheck.facts;
        if (AskToTrustCertificate(facts)) {
            iPeerCheck.trusted = facts.fingerprint;
            LogFormat(kStyleNotice, "Certificate trusted for this site: %s\r",
                      facts.fingerprint.toUtf8().constData());
            return 2;
        }
        iLastError = FtpReplyErr;
        return 0;
    }
    if (done <= 0) {
        // A refused certificate stays refused: trying again would only ask the same question.
        if (done == 0 && RetryConnect(false)) return 2;
        iLastError = FtpReplyErr;
        return 0;
    }
    iControlTlsReady = true;
    return 1;
}

// Returns 1 when the channel is settled or TLS is off, 0 when the server refuses, and -1 when a
// command or its reply fails. PBSZ has to precede PROT.
int CFtpConnection::ProtectDataChannel(bool allowClear) {
    if (!iTlsOn) return 1;
    if (SendCommand("PBSZ", "0") <= 0 || ReadReply(0) <= 0) return -1;
    if (iReply.iClass != 2) {
        iLastError = FtpReplyErr;
        return 0;
    }
    if (SendCommand("PROT", "P") <= 0 || ReadReply(0) <= 0) return -1;
    if (iReply.iClass == 2) {
        iClearData = false;
        return 1;
    }
    if (!allowClear) {
        iLastError = FtpReplyErr;
        return 0;
    }
    if (SendCommand("PROT", "C") <= 0 || ReadReply(0) <= 0) return -1;
    if (iReply.iClass == 2) {
        // TlsFor now gives the data socket no session, while the control connection stays
        // encrypted.
        iClearData = true;
        return 1;
    }
    iLastError = FtpReplyErr;
    return 0;
}

bool CFtpConnection::StartDataTls() {
    if (!iControlTls || iDataSocket < 0) {
        iLastError = FtpReplyErr;
        return false;
    }
    if (iSavedSession) SSL_SESSION_free(iSavedSession);
    // Fetched afresh for each data connection, since TLS 1.3 tickets arrive after the handshake.
    // The call adds a reference, which is why the previous session is freed first.
    iSavedSession = SSL_get1_session(iControlTls);
    if (iDataTls) SSL_free(iDataTls);
    iDataTls = CreateTlsSession(iDataSocket);
    iDataTlsReady = false;
    if (!iDataTls) {
        SetLocalizedReply(MLOC("TlsHandshakeErr"), "no TLS object");
        iLastError = FtpReplyErr;
        return false;
    }
    // Servers require the data connection to resume the control connection's session. A
    // TLS 1.3 session counts as spent once it has been resumed, so each data connection
    // offers a copy and the control connection's own stays fresh for the next one.
    if (iSavedSession) {
        SSL_SESSION* copy = SSL_SESSION_dup(iSavedSession);
        // Must come before the handshake, which offers the session. OpenSSL takes its own
        // reference, so the copy can be released right after.
        SSL_set_session(iDataTls, copy ? copy : iSavedSession);
        if (copy) SSL_SESSION_free(copy);
    }
    const int done = Handshake(iDataTls, iDataSocket);
    // Leaves the abort's FtpDiscErr in iLastError instead of replacing it with FtpReplyErr.
    if (done == -3) return false;
    if (done <= 0) {
        iLastError = FtpReplyErr;
        return false;
    }
    iDataTlsReady = true;
    return true;
}
