// The request layer of the WebDAV client: one libcurl easy handle per client, reused for every
// request so that the connection and the Digest state stay; each request blocks the worker in
// curl_easy_perform while the callbacks move the bytes, watch the stop flags and the idle
// limits, and keep the headers the client reads.
#include "clients/webdav/WebDav.h"
#include "engine/core/EngineClock.h"
#include "engine/ftp/CertificateTrust.h"
#include "platform/Localization.h"

#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>
#include <vector>

namespace {

// The client whose request runs on this thread: the certificate check of the handshake asks it.
thread_local WebDav* tRequestClient = nullptr;

// libcurl's global setup has to precede the first handle; call_once keeps it to a single run even
// when several threads arrive together.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWith(const QByteArray& text, const char* prefix) {
    return text.startsWith(prefix);
}

// OpenSSL calls this during chain verification, with preverified 0 for a failed check. A failure
// is overruled only if the server's certificate has the trusted fingerprint; otherwise it is noted
// for the user's question and the handshake ends.
int VerifyCertificate(int preverified, X509_STORE_CTX* store) {
    WebDav* client = tRequestClient;
    if (preverified || !client) return preverified;
    // The server's own certificate is compared, even when the failed check concerns an issuer
    // further up the chain.
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    const QString fingerprint = CertificateTrust::Fingerprint(leaf);
    if (client->TrustedFingerprint().isEmpty() ||
        !CertificateTrust::Matches(client->TrustedFingerprint(), fingerprint)) {
        client->NoteRefusedCertificate(leaf, X509_STORE_CTX_get_error(store));
        return 0;
    }
    // The very certificate the user trusts for this site: its chain, dates and name no longer
    // matter, as with FTPS.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    // The error was reset as well because libcurl reads the verify result after the handshake;
    // returning 1 alone would leave the old failure standing there.
    return 1;
}

// The host name of "scheme://host[:port]..." (an IPv6 address without its brackets).
QByteArray HostOf(const QByteArray& url) {
    const qsizetype sep = url.indexOf("://");
    QByteArray rest = sep >= 0 ? url.mid(sep + 3) : url;
    const qsizetype slash = rest.indexOf('/');
    if (slash >= 0) rest.truncate(slash);
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        return close > 0 ? rest.mid(1, close - 1) : QByteArray();
    }
    const qsizetype colon = rest.lastIndexOf(':');
    return colon >= 0 ? rest.left(colon) : rest;
}

// The host name is checked inside the certificate verification (not by libcurl after it), so
// that a name that does not match reaches the user's question and a pinned certificate.
CURLcode PrepareTlsContext(CURL*, void* context, void* data) {
    // Runs for a new TLS connection before its handshake, with the client that EnsureHandle
    // registered as data.
    auto* ctx = static_cast<SSL_CTX*>(context);
    const auto* client = static_cast<const WebDav*>(data);
    const QByteArray host = client ? HostOf(client->iBaseUrl) : QByteArray();
    // Without a host there would be no name to check the certificate against, so the connection is
    // refused.
    if (host.isEmpty()) return CURLE_SSL_CONNECT_ERROR;
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    // An address literal is matched as an address, anything else as a name.
    const int set = X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) == 1
                        ? 1
                        : X509_VERIFY_PARAM_set1_host(param, host.constData(), 0);
    if (set != 1) return CURLE_SSL_CONNECT_ERROR;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCertificate);
    return CURLE_OK;
}

} // namespace

// The state of one running request, shared with libcurl's callbacks.
struct WebDavTransfer {
    // The pointers are borrowed from PerformOnce and need to stay valid only while
    // curl_easy_perform runs.
    WebDav* client = nullptr;
    const WebDav::Request* request = nullptr;
    WebDav::Response* response = nullptr;
    long status = 0;
    bool headersDone = false;
    bool sinkStarted = false;
    // These flags record which callback broke the transfer off. PerformOnce looks at them as well
    // as at curl's code, since one code can stand for several causes.
    bool bodyOverLimit = false;
    bool stopped = false;
    bool timedOut = false;
    bool sinkRefused = false;
    // Seconds on the monotonic clock when the byte count last changed, so setting the system time
    // cannot cause a timeout.
    double lastActivity = 0;
    curl_off_t lastCount = 0;
    bool moved = false;
    std::uint64_t uploaded = 0;

    bool Successful() const { return status >= 200 && status < 300; }

    // libcurl passes one header line at a time, without a closing NUL. Any return value other than
    // the length would end the transfer, so lines that are of no use are still reported as taken.
    static size_t OnHeader(char* bytes, size_t size, size_t count, void* data) {
        auto* t = static_cast<WebDavTransfer*>(data);
        const size_t length = size * count;
        QByteArray line(bytes, static_cast<qsizetype>(length));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("HTTP/")) {
            // A new response (after 100 Continue or an authentication round): start afresh.
            WebDav::Response& r = *t->response;
            // The whole response is replaced, so the headers and error page of a 401 round do not
            // mix with those of the final answer.
            r = WebDav::Response();
            r.statusLine = line.left(1024);
            const QList<QByteArray> parts = line.split(' ');
            // "HTTP/1.1 207 Multi-Status" gives 207. An unreadable code gives 0, which does not
            // count as successful.
            t->status = parts.size() > 1 ? parts[1].toLong() : 0;
            r.status = t->status;
            t->headersDone = false;
            return length;
        }
        if (line.isEmpty()) {
            t->headersDone = true;
            return length;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return length;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed().left(8192);
        WebDav::Response& r = *t->response;
        if (name == "location")
            r.location = value;
        else if (name == "set-cookie" && r.setCookie.isEmpty())
            r.setCookie = value;
        else if (name == "content-range")
            r.contentRange = value;
        else if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            // A negative or unreadable length leaves the field at its default instead of storing a
            // wrong size.
            if (ok && n >= 0) r.contentLength = n;
        }
        return length;
    }

    // Bytes of a 2xx response go to the sink if there is one; everything else is collected in
    // memory. Returning less than the length is how libcurl is told to stop.
    static size_t OnBody(char* bytes, size_t size, size_t count, void* data) {
        auto* t = static_cast<WebDavTransfer*>(data);
        const size_t length = size * count;
        const WebDav::Request& q = *t->request;
        if (q.sink && t->Successful()) {
            if (!t->sinkStarted) {
                t->sinkStarted = true;
                // The first call carries no bytes and lets the sink open its target. It comes only
                // after a 2xx status, so an error page does not reach the sink.
                if (!q.sink(t->status, nullptr, 0)) {
                    t->sinkRefused = true;
                    return 0;
                }
            }
            if (!q.sink(t->status, bytes, length)) {
                t->sinkRefused = true;
                return 0;
            }
            return length;
        }
        // Kept in memory: the listing the caller asked for, or the start of an error page.
        QByteArray& body = t->response->body;
        // The caller's limit holds for a 2xx body only; an error page gets the small limit even
        // when a large listing was asked for.
        const std::int64_t limit = q.bodyLimit > 0 && t->Successful() ? q.bodyLimit : WebDav::kSmallBodyLimit;
        if (static_cast<std::int64_t>(body.size()) + static_cast<std::int64_t>(length) > limit) {
            // A listing that was cut short would be misleading, so it fails: with a limit of 1000
            // and 900 bytes held, a block of 200 stops the transfer. An error page is just
            // truncated, and its remaining bytes are read and dropped.
            if (q.bodyLimit > 0 && t->Successful()) {
                t->bodyOverLimit = true;
                return 0;
            }
            const std::int64_t room = limit - body.size();
            if (room > 0) body.append(bytes, static_cast<qsizetype>(room));
            return length;
        }
        body.append(bytes, static_cast<qsizetype>(length));
        return length;
    }

    // A return of 0 at the end of the file tells libcurl that the body is complete. On a read
    // error iLastError is set before the abort, and PerformOnce keeps that value.
    static size_t OnRead(char* buffer, size_t size, size_t count, void* data) {
        auto* t = static_cast<WebDavTransfer*>(data);
        const WebDav::Request& q = *t->request;
        const size_t want = size * count;
        const ssize_t got = ::read(q.uploadFd, buffer, want);
        if (got < 0) {
            t->client->iLastError = FtpFileReadErr;
            return CURL_READFUNC_ABORT;
        }
        if (got > 0) {
            t->uploaded += static_cast<std::uint64_t>(got);
            t->client->SendProgress(got, static_cast<std::int64_t>(q.uploadSize), false);
        }
        return static_cast<size_t>(got);
    }

    // libcurl calls this to rewind a body it has to send again, for instance in an authentication
    // round. Only absolute positions are supported.
    static int OnSeek(void* data, curl_off_t offset, int origin) {
        auto* t = static_cast<WebDavTransfer*>(data);
        if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
        if (::lseek(t->request->uploadFd, offset, SEEK_SET) < 0) return CURL_SEEKFUNC_FAIL;
        // A resent body counts from where it starts again.
        t->client->iFileBytesDone = static_cast<double>(offset);
        t->uploaded = static_cast<std::uint64_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    // libcurl calls this regularly even when no bytes move, which makes it the place to notice a
    // stop or a stalled connection. A nonzero return aborts the transfer.
    static int OnProgress(void* data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* t = static_cast<WebDavTransfer*>(data);
        if (t->client->IsAborted()) {
            t->stopped = true;
            return 1;
        }
        const double now = EngineClock::Monotonic();
        const curl_off_t total = downloaded + uploaded;
        // Any change counts as activity, in either direction, and also a total that falls when
        // counting starts again.
        if (total != t->lastCount) {
            t->lastCount = total;
            t->lastActivity = now;
            t->moved = true;
            return 0;
        }
        // Until the first byte moves, the limit for a reply applies; after that, the one for a
        // running transfer does, for the rest of this round.
        const int limit = t->moved ? WebDav::kTransferIdleSeconds : WebDav::kReplyIdleSeconds;
        if (now - t->lastActivity > limit) {
            t->timedOut = true;
            return 1;
        }
        return 0;
    }
};

// Works byte by byte on unescaped text and keeps slashes, so folders stay separate: "/a b%"
// becomes "/a%20b%25". Text that is already escaped would be escaped twice.
QByteArray WebDav::EscapeURL(const QByteArray& text) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        // Made unsigned because a negative char shifted right would index outside kHex. The byte
        // 0xC3 gives "%C3".
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           u == '-' || u == '.' || u == '_' || u == '~' || u == '/';
        if (plain) {
            out.append(c);
        } else {
            out.append('%');
            out.append(kHex[u >> 4]);
            out.append(kHex[u & 15]);
        }
    }
    return out;
}

// Nothing is put between the two parts, so the slash that joins them must already be in one of
// them.
QByteArray WebDav::UrlOf(const XString& path) const {
    return iBaseUrl + EscapeURL(QByteArray(path.CStr(), static_cast<qsizetype>(path.Length())));
}

// Sets what stays the same for the handle's whole life; PerformOnce sets what changes with each
// request. Later calls return at once.
bool WebDav::EnsureHandle() {
    if (iCurl) return true;
    GlobalInit();
    iCurl = curl_easy_init();
    if (!iCurl) {
        iLastError = FtpMemErr;
        return false;
    }
    // Keeps libcurl from using signals for its timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(iCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(iCurl, CURLOPT_USERAGENT, "Morlu FTP");
    curl_easy_setopt(iCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed here: the caller gets the 3xx status together with the location
    // that OnHeader kept.
    curl_easy_setopt(iCurl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(iCurl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(iCurl, CURLOPT_BUFFERSIZE, kReceiveBlock);
    curl_easy_setopt(iCurl, CURLOPT_UPLOAD_BUFFERSIZE, kSendBlock);
    curl_easy_setopt(iCurl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectSeconds));
    curl_easy_setopt(iCurl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(iCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The host name is checked with the chain (PrepareTlsContext).
    curl_easy_setopt(iCurl, CURLOPT_SSL_VERIFYHOST, 0L);
    // The trust store as OpenSSL's default paths name it (the FTPS side honours the same).
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
        curl_easy_setopt(iCurl, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
        curl_easy_setopt(iCurl, CURLOPT_CAPATH, dir);
    curl_easy_setopt(iCurl, CURLOPT_SSL_CTX_FUNCTION, PrepareTlsContext);
    // The handle stores this pointer, so the client must stay at the same address for as long as
    // the handle is in use.
    curl_easy_setopt(iCurl, CURLOPT_SSL_CTX_DATA, this);
    // Progress reporting is off by default in libcurl; without this line OnProgress would not run,
    // and neither stops nor idle limits would be noticed.
    curl_easy_setopt(iCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(iCurl, CURLOPT_XFERINFOFUNCTION, WebDavTransfer::OnProgress);
    curl_easy_setopt(iCurl, CURLOPT_HEADERFUNCTION, WebDavTransfer::OnHeader);
    curl_easy_setopt(iCurl, CURLOPT_WRITEFUNCTION, WebDavTransfer::OnBody);
    curl_easy_setopt(iCurl, CURLOPT_READFUNCTION, WebDavTransfer::OnRead);
    curl_easy_setopt(iCurl, CURLOPT_SEEKFUNCTION, WebDavTransfer::OnSeek);
    return true;
}

// Runs inside the handshake and only stores the data. A list that is not empty later tells
// SendRequest that a refused certificate ended the round, and the question is asked then.
void WebDav::NoteRefusedCertificate(X509* certificate, long error) {
    const QString host = QString::fromUtf8(iBaseUrl);
    iRefusedCertificate =
        CertificateTrust::QuestionData(host, CertificateTrust::Describe(certificate, error));
}

// Only the method and the path are written, so headers and credentials stay out of the log.
void WebDav::LogRequest(const char* method, const XString& path) {
    XString line(method);
    line.AppendChar(' ');
    line.Append(XString(path.CStr(), 0, 1023).CStr());
    line.AppendChar('\r');
    Log(line.CStr(), kStyleCommand);
}

// Takes libcurl's bit mask of offered methods and picks one. Digest comes first because it does
// not send the password itself. On 0 the reply text already holds the reason.
unsigned long WebDav::ChooseAuth(unsigned long offered) {
    if (offered & CURLAUTH_DIGEST) return CURLAUTH_DIGEST;
    if (offered & CURLAUTH_BASIC) {
        // The password in the clear only over TLS, or where the user asked for plain http.
        if (StartsWith(iBaseUrl, "https://") || iExplicitHttp) return CURLAUTH_BASIC;
        SetReplyText(MLOC("WebDavBasicOverHttp"));
        return 0;
    }
    SetReplyText(MLOC("WebDavNoAuthMethod"));
    return 0;
}

bool WebDav::AskToTrustCertificate() {
    // The size test covers the read of question[5] below. iTrustAsked allows one question per
    // SendRequest, so a certificate that fails again does not ask in a loop.
    if (iRefusedCertificate.size() < 7 || iTrustAsked) return false;
    iTrustAsked = true;
    const QStringList question = iRefusedCertificate;
    const int answer = Ask(FtpUntrustedCert, kAnswerYes | kAnswerStop, &question);
    if (answer != kAnswerYes) {
        SetReplyText(MLOC("WebDavCertificateRefused"));
        return false;
    }
    // VerifyCertificate compares against this value when the request is repeated.
    iTrustedFingerprint = question[5];
    // PerformOnce keeps an error that is already set in some of its failure paths, so the refused
    // round must not leave one behind.
    iLastError = FtpNoErr;
    return true;
}

// Runs one exchange. True means that a response arrived, whatever its status; false means there is
// none to use. The handle remembers its options, so each one that varies is either set or reset
// here.
bool WebDav::PerformOnce(const Request& q, Response* response, unsigned long authMethods) {
    if (!EnsureHandle()) return false;
    *response = Response();
    iFileBytesDone = 0;
    // Cleared in each round so that a filled list can only come from this handshake.
    iRefusedCertificate.clear();

    const QByteArray url = UrlOf(q.path);
    curl_easy_setopt(iCurl, CURLOPT_URL, url.constData());

    // The method, and how the body goes. HTTPGET first: it takes back an earlier upload or POST.
    curl_easy_setopt(iCurl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(iCurl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(iCurl, CURLOPT_CUSTOMREQUEST, nullptr);
    const bool isGet = std::strcmp(q.method, "GET") == 0;
    const bool isPut = q.uploadFd >= 0;
    // The file goes back to its start first, since an earlier round may have read part of it.
    if (isPut) {
        ::lseek(q.uploadFd, 0, SEEK_SET);
        curl_easy_setopt(iCurl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(iCurl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(q.uploadSize));
        if (std::strcmp(q.method, "PUT") != 0) curl_easy_setopt(iCurl, CURLOPT_CUSTOMREQUEST, q.method);
    } else if (!q.body.isEmpty()) {
        curl_easy_setopt(iCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(q.body.size()));
        // libcurl keeps this pointer without copying the bytes, so the request body must outlive
        // the perform call; the option is cleared afterwards.
        curl_easy_setopt(iCurl, CURLOPT_POSTFIELDS, q.body.constData());
        curl_easy_setopt(iCurl, CURLOPT_CUSTOMREQUEST, q.method);
    } else if (!isGet) {
        curl_easy_setopt(iCurl, CURLOPT_CUSTOMREQUEST, q.method);
    }
    // 500 gives "500-", from that byte to the end. At 0 the option is reset, which also removes a
    // range left by an earlier request.
    const QByteArray range = q.rangeFrom > 0 ? QByteArray::number(q.rangeFrom) + '-' : QByteArray();
    curl_easy_setopt(iCurl, CURLOPT_RANGE, range.isEmpty() ? nullptr : range.constData());

    // Headers, in the order the server sees them.
    curl_slist* headers = nullptr;
    std::vector<QByteArray> keep;
    auto add = [&](const char* name, const QByteArray& value) {
        // A null value skips the header, but an empty one is passed on: for libcurl, a name
        // without a value means leaving out its own header of that name, as used for Expect below.
        if (value.isNull()) return;
        keep.push_back(QByteArray(name) + ": " + value);
        headers = curl_slist_append(headers, keep.back().constData());
    };
    auto addText = [&](const char* name, const char* value) {
        if (value) add(name, QByteArray(value));
    };
    addText("Connection", q.connection);
    addText("Translate", q.translate);
    addText("Depth", q.depth);
    if (!iCookie.isEmpty()) add("Cookie", iCookie);
    add("Cookie2", QByteArray("$Version=\"1\""));
    if (!isGet) {
        addText("TE", q.te);
        addText("Accept-Encoding", q.acceptEncoding);
        if (!q.destination.isEmpty()) add("Destination", q.destination);
        addText("Overwrite", q.overwrite);
    }
    if (!q.body.isEmpty() || q.contentType)
        addText("Content-Type", q.contentType ? q.contentType : "application/xml; charset=utf-8");
    // No 100-continue pause for small bodies; large ones wait for it so a refusal costs no upload.
    if (isPut && q.uploadSize < 1024 * 1024) add("Expect", QByteArray(""));
    // The list is not copied by libcurl, so it is freed only after the transfer, once the handle
    // has let go of it.
    curl_easy_setopt(iCurl, CURLOPT_HTTPHEADER, headers);

    // Credentials, once the server asked for them.
    const QByteArray user(iDavUser.CStr());
    const QByteArray password(iDavPassword.CStr());
    if (authMethods != 0) {
        curl_easy_setopt(iCurl, CURLOPT_HTTPAUTH, authMethods);
        curl_easy_setopt(iCurl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(iCurl, CURLOPT_PASSWORD, password.constData());
    } else {
        // Clears what an earlier request may have left on the handle, so that no credentials are
        // sent with this one.
        curl_easy_setopt(iCurl, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(iCurl, CURLOPT_PASSWORD, nullptr);
    }

    // Lives on the stack, though the handle keeps its address after this call. The options below
    // are set anew in each round before libcurl runs again.
    WebDavTransfer t;
    t.client = this;
    t.request = &q;
    t.response = response;
    // The idle time counts from here, so connecting and waiting for the server are included.
    t.lastActivity = EngineClock::Monotonic();
    curl_easy_setopt(iCurl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(iCurl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(iCurl, CURLOPT_READDATA, &t);
    curl_easy_setopt(iCurl, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(iCurl, CURLOPT_XFERINFODATA, &t);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(iCurl, CURLOPT_ERRORBUFFER, errorText);

    // Set only around the perform call; libcurl runs the handshake on this thread, and there
    // VerifyCertificate finds the client.
    tRequestClient = this;
    const CURLcode code = curl_easy_perform(iCurl);
    tRequestClient = nullptr;
    // The handle outlives this call, while the header list, the error buffer and the request body
    // may not, so their pointers are removed first.
    curl_easy_setopt(iCurl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(iCurl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(iCurl, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(headers);

    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(iCurl, CURLINFO_RESPONSE_CODE, &status);
        response->status = status;
        if (response->statusLine.isEmpty()) response->statusLine = "HTTP/1.1 " + QByteArray::number(status);
        if (const char* ip = nullptr; curl_easy_getinfo(iCurl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
            std::snprintf(iAddressText, sizeof iAddressText, "%s", ip);
        // A successful response whose sink never saw a byte (an empty file) still opens it.
        if (q.sink && t.Successful() && !t.sinkStarted && !q.sink(status, nullptr, 0)) return false;
        Log(QByteArray(response->statusLine + '\r').constData(), kStyleReply);
        return true;
    }

    // The callbacks' flags are read before curl's code, because a stop, a refusing sink and a full
    // buffer would otherwise look like network errors.
    if (t.stopped) {
        iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
        return false;
    }
    if (t.sinkRefused) {
        // An error that the sink has set itself is more exact and is kept.
        if (iLastError == FtpNoErr) iLastError = FtpFileWriteErr;
        return false;
    }
    if (t.bodyOverLimit) {
        SetReplyText(MLOC("ListingTooManyBytes"), QString::number(q.bodyLimit));
        Log(XString(iReply.GetText()).ConcatText("\r").CStr(), kStyleWarning);
        return false;
    }
    // Reached by an idle timeout and by a failed file read alike; timedOut tells them apart.
    if (code == CURLE_READ_ERROR || code == CURLE_ABORTED_BY_CALLBACK) {
        if (t.timedOut)
            iLastError = FtpTimeoutErr;
        else if (iLastError == FtpNoErr)
            iLastError = FtpFileReadErr;
        return false;
    }
    // The error buffer usually says more than the general text for the code, but it may be empty.
    const QByteArray reason = errorText[0] ? QByteArray(errorText) : QByteArray(curl_easy_strerror(code));
    LogFormat(kStyleWarning, "%s\r", reason.constData());
    if (code == CURLE_COULDNT_RESOLVE_HOST) {
        iLastError = FtpSrvErr;
        return false;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        iLastError = FtpTimeoutErr;
        return false;
    }
    SetReplyText(code == CURLE_PEER_FAILED_VERIFICATION ? MLOC("WebDavCertificateFailed")
                                                        : MLOC("WebDavNetworkFailed"),
                 QString::fromUtf8(reason));
    return false;
}

// True means that a response arrived, so the caller still has to judge its status. A null response
// is allowed: the result then goes to a local one. Up to two repeats happen here, one after a
// certificate question and one with credentials.
bool WebDav::SendRequest(const Request& q, Response* response) {
    Response scratch;
    Response& r = response ? *response : scratch;
    LogRequest(q.method, q.path);
    iTrustAsked = false;
    // AskToTrustCertificate agrees at most once per request, so in practice no more than two
    // rounds run.
    for (int round = 0; round < 3; ++round) {
        if (!PerformOnce(q, &r, iAuthMethods)) {
            // A certificate the user now trusts: the same request once more.
            if (!iRefusedCertificate.isEmpty() && AskToTrustCertificate()) continue;
            return false;
        }
        break;
    }
    // A 401 is handed back as it is when credentials were already sent or there is no user name to
    // send.
    if (r.status != 401 || iAuthMethods != 0 || iDavUser.IsEmpty()) return true;
    // Asked for credentials that were not sent: once more with them.
    long offered = 0;
    curl_easy_getinfo(iCurl, CURLINFO_HTTPAUTH_AVAIL, &offered);
    const unsigned long methods = ChooseAuth(static_cast<unsigned long>(offered));
    if (methods == 0) return false;
    // Whatever this round brings is final, even a second 401.
    return PerformOnce(q, &r, methods);
}

bool WebDav::CheckStatus(long code) {
    // Reduces a code to its first digit: 207 gives 2, and a two-digit 20 gives 2 as well. 0 stays
    // 0 and is treated as a failure.
    const long kind = code >= 100 ? code / 100 : code / 10;
    if (kind == 1 || kind == 2) {
        iLastError = FtpNoErr;
        return true;
    }
    // From here on the call fails; the reply is rebuilt from this code, so nothing of an earlier
    // one remains.
    iReply.Clear();
    iReply.iCode = static_cast<int>(code);
    iReply.iClass = static_cast<int>(kind);
    // The status line when the request kept one, else the code: the user sees what came back.
    XString text(iStatusLine.isEmpty() ? QByteArray("HTTP " + QByteArray::number(code)).constData()
                                       : iStatusLine.left(499).constData());
    text.AppendChar(' ');
    // A full disk is reported to the user at once, with the status line alone as text, and gets
    // its own error code rather than the general reply error.
    if (code == 507) {
        iLastError = FtpDiskFullErr;
        const QByteArray data = iStatusLine.isEmpty() ? QByteArray("Insufficient Storage") : iStatusLine;
        text = XString(data.constData());
        iReply.SetText(text.CStr());
        Ask(FtpDiskFullErr, kAnswerYes, data.constData());
        // Set again so that the result does not depend on what the question left in iLastError.
        iLastError = FtpDiskFullErr;
        return false;
    }
    const char* fixed;
    switch (code) {
    case 400:
        fixed = "Bad Request";
        break;
    case 401:
        fixed = "Unauthorized";
        break;
    case 403:
        fixed = "Forbidden";
        break;
    case 404:
        fixed = "Item Not Found";
        break;
    case 405:
        fixed = "Method Not Allowed";
        break;
    case 409:
        fixed = "Conflict";
        break;
    case 412:
        fixed = "Precondition Failed";
        break;
    case 415:
        fixed = "Unsupported Media Type";
        break;
    case 422:
        fixed = "Unprocessable Entity";
        break;
    case 423:
        fixed = "Locked";
        break;
    case 424:
        fixed = "Failed Dependency";
        break;
    case 502:
        fixed = "Bad Gateway";
        break;
    default:
        // Also reached by every 3xx status, since only 1xx and 2xx count as success.
        fixed = "Unknown response";
        break;
    }
    // The phrase follows the server's own line. Without a status line, 404 reads "HTTP 404 Item
    // Not Found".
    text.Append(fixed);
    iReply.SetText(text.CStr());
    iLastError = FtpReplyErr;
    return false;
}
