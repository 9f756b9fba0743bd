// The TLS side shared by every FTP connection: one client context for the whole process, made
// on first use with peer verification against the default trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured), and one TLS object per socket. Verification is never switched
// off: a certificate that does not chain to the trust store, or that names another host, ends
// the handshake.
#pragma once

#include "engine/ftp/CertificateTrust.h"

#include <cstddef>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

// What one connection's handshakes know of the server's certificate: the fingerprint the user
// trusts for the site, and the facts of a certificate that failed verification.
struct TlsPeerCheck {
    // A certificate of exactly this SHA-256 fingerprint is accepted although it fails
    // verification (the user trusts it for this site); "" trusts nothing beyond the store.
    QString trusted;
    // Set by a handshake whose verification failed: the server's own certificate and why.
    bool refused = false;
    CertificateFacts facts;
};

class FtpTls {
public:
    // The shared client context; null when OpenSSL cannot make it.
    static ssl_ctx_st* SharedContext();

    // A new TLS object on the socket from the shared context, which checks that the server's
    // certificate names `host` (a DNS name, or an IPv4 or IPv6 literal) and sends the name as
    // SNI when it is a DNS name. With `check`, the certificate the user trusts is accepted and
    // a refused one is described there; the check must outlive the session. Null on failure.
    static ssl_st* CreateSession(int socket, const char* host, TlsPeerCheck* check = nullptr);

    // Why the last TLS call on `ssl` failed (`result` its return value): the certificate check
    // when that failed, else OpenSSL's error queue (which is emptied), else the system error.
    static std::string FailureText(ssl_st* ssl, int result);

    // Empties this thread's OpenSSL error queue.
    static void ClearErrors();

private:
    static void SeedOnce();
};
