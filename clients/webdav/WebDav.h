// The WebDAV client: the commands of a protocol client carried out as HTTP/1.1 exchanges
// (OPTIONS, PROPFIND, MKCOL, DELETE, MOVE, GET, PUT) over libcurl, on the client's worker.
//
// There is no session on the wire: the client keeps a base address, a current folder path, the
// credentials, the authentication the server asked for and a session cookie, and every
// operation is one or more independent requests on one reused libcurl handle.
//
// Safety rules the code keeps:
//  - the port of the address is kept; an address without a scheme tries https first, and plain
//    http only when the user agrees (question FtpPlainHttp);
//  - credentials go in the Basic form over plain http only when the user wrote "http://";
//  - certificates are always verified with the host name; one that fails is shown to the user
//    (question FtpUntrustedCert) and only the very certificate the user trusts for the site is
//    accepted afterwards (CertificateTrust);
//  - every wait ends within a second of a stop and has an idle limit; bodies the server sends
//    are bounded (a listing by the listing limits, anything else by a small cap);
//  - transfers stream through libcurl's callbacks in large blocks: memory stays flat in the
//    file size;
//  - names from a listing are plain names of the listed folder: hrefs outside it are ignored,
//    and a name becomes a local path only through the confinement rule of downloads.
#pragma once

#include "engine/ftp/CFtpClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

typedef void CURL;
typedef struct x509_st X509;
class LocalDownloadFile;

class WebDav : public CFtpClient {
public:
    // Request bodies of PROPFIND (every listing uses kPropFindNamed).
    enum PropFindBody { kPropFindAll = 1, kPropFindNames = 2, kPropFindNamed = 3 };

    // Bytes of a response body kept when the caller does not want a listing (error pages).
    static constexpr std::int64_t kSmallBodyLimit = 64 * 1024;
    // libcurl's block sizes of the data path.
    static constexpr long kReceiveBlock = 512 * 1024;
    static constexpr long kSendBlock = 2 * 1024 * 1024;
    // Idle limits: before the first byte of a response, and once bytes moved.
    static constexpr int kReplyIdleSeconds = 60;
    static constexpr int kTransferIdleSeconds = 900;
    static constexpr int kConnectSeconds = 30;

    // One request. Texts are sent as given; `path` is the part after the base address as raw
    // bytes (escaped by the request), `destination` a full URL already escaped.
    struct Request {
        const char* method = "GET";
        XString path;
        const char* connection = nullptr;
        const char* te = nullptr;
        const char* translate = nullptr;
        const char* acceptEncoding = nullptr;
        const char* depth = nullptr;
        QByteArray destination;
        const char* overwrite = nullptr;
        QByteArray body;
        const char* contentType = nullptr;
        // The response body is wanted, up to this many bytes (larger: a clear error).
        std::int64_t bodyLimit = 0;
        // A body to send from a file (PUT): its descriptor and size.
        int uploadFd = -1;
        std::uint64_t uploadSize = 0;
        // Receives the body of a successful (2xx) response instead of memory; false stops the
        // request (the sink sets iLastError). Called with the status first (`bytes` null).
        std::function<bool(long status, const char* bytes, size_t count)> sink;
        // A range request from this offset (0: none).
        std::uint64_t rangeFrom = 0;
    };

    struct Response {
        long status = 0;
        QByteArray statusLine;
        QByteArray location;
        QByteArray setCookie;
        QByteArray contentRange;
        QByteArray body;
        std::int64_t contentLength = -1;
    };

    WebDav();
    ~WebDav() override;

    int GetClientType() override;
    bool Disconnect(bool wait) override;
    bool GetCurrentDir(XString* out) override;
    bool ReadListing(bool fromCache, CFileInfoList* list, FILE* cacheFile, const char* command,
                     const char* argument) override;
    bool TestServer() override;
    bool Connect(int socket) override;
    bool Reconnect() override;
    bool RestoreConnection(const XString* folder) override;
    bool Login() override;
    bool ListCurrentDir(CFileInfoList* list, const char* listArgument, bool useCache) override;
    bool ListDir(CFileInfoList* list, bool useCache) override;
    bool ChangeDir(const XString* path) override;
    bool ChangeDirAndGetCurrent() override;
    bool ChangeDirUp() override;
    bool MakeDir(const XString* name) override;
    bool MoveItems() override;
    bool DeleteItems() override;
    bool RenameItem(const XString* from, const XString* to, bool isFolder) override;
    // HTTP keeps no session to hold open: nothing to send.
    bool KeepAlive() override;
    bool SetPermissions(const XString* file, const XString* mode) override;
    bool SetOwnerGroup() override;
    bool GetFileSize() override;
    bool ListCurrentDirRetrying(CFileInfoList* list, int showHidden, int showLinks, int resolveLinks,
                                const char* options, bool useCache) override;
    bool ReconnectTo(const XString* folder) override;
    bool DeleteFile(const XString& name) override;
    bool UploadFile(const QString& localPath, const QString& localName, const XString& remoteName,
                    bool moreItems, std::uint64_t restartOffset, double startTime, const QString& messageName,
                    FileInfoClass* item) override;
    bool DownloadList(CFileInfoList* list, const QString& localFolder, int startIndex,
                      const QString& localName, const XString* startFolder, bool returnFlag) override;

    // ===== Requests ========================================================================

    // Sends one request to iBaseUrl + path. False without a response (iLastError says why:
    // a stop, the network, a refused certificate, a body over its limit). A 401 answered to a
    // request without credentials is tried once more with them.
    bool SendRequest(const Request& request, Response* response);
    // Classes 1 and 2 pass; anything else sets iReply and FtpReplyErr (507: FtpDiskFullErr and
    // question 31 with the status line).
    bool CheckStatus(long code);
    // Percent-escapes every byte that may not stand in a URL path; a text holding "%25" is taken
    // as escaped already.
    static QByteArray EscapeURL(const QByteArray& text);
    // OPTIONS on the folder; the status into iLastStatus.
    bool SendOptionsRequest(Response* r);
    bool SendOptions();
    bool ReadSessionCookie();
    // After https failed for an address without a scheme: whether the user takes plain http
    // (question FtpPlainHttp, asked once a session for the site); the transcript says so.
    bool AcceptPlainHttp(const QByteArray& hostPort);
    // A PROPFIND of the log-in folder: false with FtpLogin5Err when the credentials are refused.
    bool CheckCredentials();

    // ===== Folders and listings ============================================================

    bool PropFind(CFileInfoList* list, int body);
    // The multistatus body into the list (the client's own without one); false when it is no
    // well-formed multistatus (FtpReplyErr with the reason).
    bool ParseMultistatus(const QByteArray& body, CFileInfoList* list);
    static QByteArray PropFindBodyText(int n);

    // ===== Certificates ====================================================================

    // The fingerprint of the certificate trusted for this site: the site record's, or the one the
    // user trusted in this session (the owner keeps it in its record: the question's data names it).
    const QString& TrustedFingerprint() const { return iTrustedFingerprint; }
    // Called by the handshake's check with a certificate that failed verification.
    void NoteRefusedCertificate(X509* certificate, long error);

    // ===== Items ===========================================================================

    bool MakeCollection(const XString& name);
    bool DeletePath(const XString& path, bool absolute);
    bool DeleteList(CFileInfoList* list);
    bool MovePath(const XString& source, const XString& destination, const char* overwrite);
    // One file into the local folder (the name confined to it), or to `localFolder` itself as
    // the file's path when `localName` is empty.
    bool GetFile(const XString& remoteName, const QString& localName, const QString& localFolder,
                 bool moreItems, std::uint64_t remoteSize, const UTCDateTime& remoteDate);
    // `answered`: a response came (a refusal included); false when the server was not reached.
    bool PutFile(const XString& remoteName, const QString& localPath, bool* answered = nullptr);
    // The URL of a path below the base (escaped).
    QByteArray UrlOf(const XString& path) const;
    // A name of the site's encoding as the UTF-8 of a URL path.
    XString RequestName(const XString& name) const;
    // The path of an item: an absolute name as it is, else inside the current folder.
    XString ItemPath(const XString& name) const;

    // ===== State ===========================================================================

    // "scheme://host[:port]", grown by a followed redirect or a "/dav" fall-back.
    QByteArray iBaseUrl;
    // The current folder: starts and ends with '/'.
    XString iDavPath;
    XString iDavUser;
    XString iDavPassword;
    QByteArray iCookie;
    XString iPreviousPath;
    XString iRootPath;
    XString iFolderName = XString("/");
    bool iParentSeen = false;
    // The status line of the last MOVE or PUT, for the error text.
    QByteArray iStatusLine;
    // The authentication the server asked for (CURLAUTH_* bits), 0 while none was asked.
    unsigned long iAuthMethods = 0;
    // The status of the last OPTIONS (0: no response came).
    long iLastStatus = 0;
    // The user wrote "http://", or agreed to plain http: Basic may go over it.
    bool iExplicitHttp = false;
    // The user agreed to plain http for this site (asked once for the client).
    bool iPlainHttpAccepted = false;

private:
    bool PerformOnce(const Request& request, Response* response, unsigned long authMethods);
    bool EnsureHandle();
    // The authentication to use after a 401 that offered `offered` methods; 0 when none may be
    // used here (FtpReplyErr with the reason).
    unsigned long ChooseAuth(unsigned long offered);
    // A certificate that failed: the question, and on trust the fingerprint kept for the site.
    bool AskToTrustCertificate();
    void LogRequest(const char* method, const XString& path);
    void ForgetListing(const XString& folder);
    void HistoryRecord(int code, const QString& item, long status, const QDateTime& start);
    // A folder of the listing into a local walk.
    bool DownloadFolderEntry(FileInfoClass* item, const QString& localFolder, const QString& localName,
                             bool topLevel, bool moreItems, const XString& back, bool returnFlag);

    static constexpr int kMaxDownloadDepth = 256;
    int iDownloadDepth = 0;
    CURL* iCurl = nullptr;
    // What the last failed handshake saw of the server's certificate.
    QStringList iRefusedCertificate;
    bool iTrustAsked = false;
    QString iTrustedFingerprint;

    friend struct WebDavTransfer;
};
