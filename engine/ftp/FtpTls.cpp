/*
 * Sets up verified TLS client sessions over sockets that stay the caller's to close. CreateSession
 * seeds the generator, takes the process-wide context, attaches a custom socket BIO and fixes the
 * expected host before any handshake runs. A TlsPeerCheck travels in the session's ex-data slot,
 * where VerifyPeer finds it during the handshake, reads the trusted fingerprint and leaves the
 * facts of a refusal. After a failed call, FailureText turns OpenSSL's state into one message.
 */
#include "engine/ftp/FtpTls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace {

std::once_flag gContextOnce;
ssl_ctx_st* gContext = nullptr;

std::once_flag gSeedOnce;
char gSeedFile[256] = {};

void WriteSeedFile() {
    RAND_write_file(gSeedFile);
}

// A socket BIO of our own: the same reads and writes as OpenSSL's, but sends carry
// MSG_NOSIGNAL, so a peer that has gone away gives EPIPE instead of killing the process.
int SocketOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

bool ShouldRetry(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == EINPROGRESS;
}

int SocketWrite(BIO* bio, const char* bytes, int count) {
    // Flags of an earlier call must go first: with a retry flag OpenSSL reports that the call can
    // be repeated, without one it takes -1 as a hard error.
    BIO_clear_retry_flags(bio);
    const ssize_t sent = send(SocketOf(bio), bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (sent < 0 && ShouldRetry(errno)) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int SocketRead(BIO* bio, char* bytes, int count) {
    BIO_clear_retry_flags(bio);
    const ssize_t got = recv(SocketOf(bio), bytes, static_cast<size_t>(count), 0);
    if (got < 0 && ShouldRetry(errno)) BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

int SocketPuts(BIO* bio, const char* text) {
    return SocketWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long SocketControl(BIO* bio, int command, long, void* pointer) {
    switch (command) {
    case BIO_C_GET_FD:
        if (pointer) *static_cast<int*>(pointer) = SocketOf(bio);
        return SocketOf(bio);
    // Nothing is buffered here, so a flush has no work, but it must report 1: OpenSSL takes 0 as a
    // failed flush and stops the handshake.
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
        return 1;
    default:
        return 0;
    }
}

int SocketCreate(BIO* bio) {
    // The socket number sits in the data pointer itself; -1 marks none until CreateSession stores
    // one.
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t{-1}));
    return 1;
}

// The socket belongs to the connection, which closes it itself.
int SocketDestroy(BIO* bio) {
    return bio ? 1 : 0;
}

BIO_METHOD* SocketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "morlu socket");
        if (!m) return m;
        BIO_meth_set_write(m, SocketWrite);
        BIO_meth_set_read(m, SocketRead);
        BIO_meth_set_puts(m, SocketPuts);
        BIO_meth_set_ctrl(m, SocketControl);
        BIO_meth_set_create(m, SocketCreate);
        BIO_meth_set_destroy(m, SocketDestroy);
        return m;
    }(); // kept to the end of the process
    return method;
}

bool IsAddressLiteral(const char* host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

// The slot of a session's TlsPeerCheck.
int PeerCheckIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Verification as OpenSSL does it, except that the server's certificate the user trusts for
// the site passes whatever the store says of it (its chain, its dates, its name); the first
// failure of any other certificate is described for the trust question.
int VerifyPeer(int ok, X509_STORE_CTX* store) {
    if (ok) return ok;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check = ssl ? static_cast<TlsPeerCheck*>(SSL_get_ex_data(ssl, PeerCheckIndex())) : nullptr;
    if (!check) return ok;
    // The server's own certificate, even when the failure lies further up the chain, since the
    // user's trust is tied to that one.
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!leaf) return ok;
    const QString fingerprint = CertificateTrust::Fingerprint(leaf);
    // Returning 1 lets verification go on, so this may be reached again for a further failure in
    // the same chain.
    if (!check->trusted.isEmpty() && CertificateTrust::Matches(check->trusted, fingerprint)) return 1;
    if (!check->refused) {
        check->refused = true;
        check->facts = CertificateTrust::Describe(leaf, X509_STORE_CTX_get_error(store));
    }
    return ok;
}

} // namespace

void FtpTls::SeedOnce() {
    // OpenSSL 3 seeds itself; the seed file is kept as the engine always has, once a process.
    std::call_once(gSeedOnce, [] {
        if (!RAND_file_name(gSeedFile, sizeof gSeedFile)) return;
        // The file is written back at exit only if it gave some bytes now and the generator is
        // seeded.
        if (RAND_load_file(gSeedFile, -1) > 0 && RAND_status() == 1) std::atexit(WriteSeedFile);
        ERR_clear_error();
    });
}

ssl_ctx_st* FtpTls::SharedContext() {
    std::call_once(gContextOnce, [] {
        OPENSSL_init_ssl(0, nullptr);
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (!context) return;
        SSL_CTX_set_options(context, SSL_OP_ALL);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT);
        SSL_CTX_set_default_verify_paths(context);
        // An error left from loading the trust paths could otherwise surface later as the reason
        // for an unrelated failure.
        ERR_clear_error();
        gContext = context; // kept to the end of the process
    });
    return gContext;
}

ssl_st* FtpTls::CreateSession(int socket, const char* host, TlsPeerCheck* check) {
    SeedOnce();
    SSL_CTX* context = SharedContext();
    if (!context || socket < 0 || !host || !*host) return nullptr;
    SSL* ssl = SSL_new(context);
    if (!ssl) return nullptr;
    BIO* bio = SocketMethod() ? BIO_new(SocketMethod()) : nullptr;
    if (!bio) {
        SSL_free(ssl);
        ERR_clear_error();
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t{socket}));
    // A BIO with its own create function starts uninitialised, and reads and writes on it are
    // refused until this is set.
    BIO_set_init(bio, 1);
    // The session now owns the BIO, used for both directions, so SSL_free releases it while the
    // socket stays open.
    SSL_set_bio(ssl, bio, bio);
    bool ok = true;
    // A repeated write may then pass the same bytes from another address, as after a buffer was
    // reallocated.
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (ok && IsAddressLiteral(host)) {
        // An address is compared with the certificate's IP entries, not its DNS names.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
    } else if (ok) {
        ok = SSL_set1_host(ssl, host) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
    }
    if (ok && check) {
        // Clears what an earlier session left, so that the facts describe this one; the trusted
        // fingerprint is kept.
        check->refused = false;
        check->facts = CertificateFacts();
        ok = PeerCheckIndex() >= 0 && SSL_set_ex_data(ssl, PeerCheckIndex(), check) == 1;
        if (ok) SSL_set_verify(ssl, SSL_VERIFY_PEER, VerifyPeer);
    }
    if (!ok) {
        SSL_free(ssl);
        ERR_clear_error();
        return nullptr;
    }
    return ssl;
}

std::string FtpTls::FailureText(ssl_st* ssl, int result) {
    // Saved first, because the OpenSSL calls below may change errno.
    const int savedErrno = errno;
    // Asked before the queue is emptied, since SSL_get_error looks at it to tell the kinds of
    // failure apart.
    const int kind = ssl ? SSL_get_error(ssl, result) : SSL_ERROR_SSL;
    if (ssl) {
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            return X509_verify_cert_error_string(verify);
        }
    }
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        ERR_clear_error();
        return text;
    }
    if (kind == SSL_ERROR_SYSCALL && savedErrno != 0) return std::strerror(savedErrno);
    return "the connection was closed during the TLS handshake";
}

void FtpTls::ClearErrors() {
    ERR_clear_error();
}
