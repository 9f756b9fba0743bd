// The TLS side shared by every FTP connection: one client context for the whole process, made
// on first use with peer verification against the default trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured), and one TLS object per socket. Verification is never switched
// off: a certificate that does not chain to the trust store, or that names another host, ends
// the handshake.
#pragma once

#include <cstddef>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

class FtpTls {
public:
    // The shared client context; null when OpenSSL cannot make it.
    static ssl_ctx_st* SharedContext();

    // A new TLS object on the socket from the shared context, which checks that the server's
    // certificate names `host` (a DNS name, or an IPv4 or IPv6 literal) and sends the name as
    // SNI when it is a DNS name. Null on failure.
    static ssl_st* CreateSession(int socket, const char* host);

    // Why the last TLS call on `ssl` failed (`result` its return value): the certificate check
    // when that failed, else OpenSSL's error queue (which is emptied), else the system error.
    static std::string FailureText(ssl_st* ssl, int result);

    // Empties this thread's OpenSSL error queue.
    static void ClearErrors();

private:
    static void SeedOnce();
};
