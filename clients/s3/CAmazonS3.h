// The Amazon S3 client: the same commands as every protocol client, spoken to the S3 REST
// interface through libs3.
//
// The remote side is a folder tree: "/" lists the account's buckets, /bucket is the top of a
// bucket and /bucket/a/b holds the objects whose keys begin with "a/b/". A folder is a common
// prefix of keys or an empty object whose key ends with "/".
//
// libs3 only queues requests on the client's request context; RunRequests pumps them on the
// worker, waiting on their sockets in short slices so that a stop ends any request at once.
// The endpoint (host, addressing style, HTTP or HTTPS) comes from S3Endpoint, so a local server
// can stand in for the real service.
#pragma once

#include "clients/s3/S3AccessList.h"
#include "clients/s3/S3Endpoint.h"
#include "clients/s3/S3ListingPage.h"
#include "engine/ftp/CFtpClient.h"

#include <cstdint>
#include <deque>
#include <libs3.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SecretStore;
class LocalDownloadFile;
class CAmazonS3;

// What came of a request's answer: libs3 hands over its properties only for a 2xx answer.
struct RequestAnswer {
    bool seen = false;
    std::int64_t length = -1; // the object's length a HEAD or GET named
};

// The callback data of one queued request: the client, and where the request's own outcome,
// access list and answer go when the caller wants them apart from the pump's.
struct RequestTag {
    CAmazonS3* client = nullptr;
    S3Status* status = nullptr;
    AccessListRecord* record = nullptr;
    RequestAnswer* answer = nullptr;
};

class CAmazonS3 : public CFtpClient {
public:
    CAmazonS3();
    ~CAmazonS3() override;

    // ===== The virtual operations of the frame ==========================================

    int GetClientType() override;
    bool Disconnect(bool wait) override;
    void SetUploadPermissions(int mode) override;
    bool GetCurrentDir(XString* out) override;
    bool ReadListing(bool fromCache, CFileInfoList* list, FILE* cacheFile, const char* command,
                     const char* argument) override;
    bool TestServer() override;
    bool Connect(int socket) override;
    bool Login() override;
    bool ListCurrentDir(CFileInfoList* list, const char* listArgument, bool useCache) override;
    bool ListDir(CFileInfoList* list, bool useCache) override;
    bool ChangeDir(const XString* path) override;
    bool ChangeDirAndGetCurrent() override;
    bool ChangeDirUp() override;
    bool MakeDir(const XString* name) override;
    bool DeleteItems() override;
    bool RenameItem(const XString* from, const XString* to, bool isFolder) override;
    bool SetPermissions(const XString* file, const XString* mode) override;
    bool SetPermissionsRecursive(CFileInfoList* list, bool recurse, int scope, bool* allApplied) override;
    bool GetFileSize() override;
    bool MakeAndEnterDir(bool* createFirst, const XString& remoteName, QString* errorText) override;
    bool UploadFile(const QString& localPath, const QString& localName, const XString& remoteName,
                    bool moreItems, std::uint64_t restartOffset, double startTime, const QString& messageName,
                    FileInfoClass* item) override;
    bool StoreFile(const QString& localPath, const QString& localName, const XString& remoteName,
                   std::uint64_t restartOffset, FileInfoClass* item) override;
    bool RetrieveFile(const XString& remoteName, const QString& localName, const QString& localFolder,
                      const XString& permissions, std::uint64_t size, bool moreItems,
                      const UTCDateTime& remoteDate, const XString& reconnectFolder, bool truncate,
                      bool resume) override;

    // ===== S3's own ======================================================================

    // Enters the folder (command string 1 without one); with `check`, a key that is an object
    // (a file) is refused.
    bool EnterFolder(const XString* path, bool check);
    // The bucket list is current.
    bool IsAtRoot() const;
    // A pre-signed link that fetches the object until `expiry` (Unix seconds); "" for no path and
    // for an expiry that has passed or lies past 2038 (the service's limit).
    // Called on the owner's thread: it sends nothing and reads only what Login left for it.
    XString SignedLinkForPath(const XString& path, std::int64_t expiry);

    // Bucket and key of a path (relative ones joined to the current folder); the key ends with
    // "/" unless it is empty.
    void SplitPath(const XString& text, std::string* bucket, std::string* key) const;
    static void SplitBucketKey(const XString& path, std::string* bucket, std::string* key);
    std::string KeyPrefixOfCurrentFolder() const;

    // ===== Requests ======================================================================

    // Runs every queued request to its end; false with iLastError (15, 27, or 16 with the
    // status name as the reply) unless all succeeded.
    bool RunRequests();
    // After a failed request of a walk: whether to go on (the user is asked question 16).
    bool AskAboutRequestFailure(bool moreItems);

    // libs3's completion of every request.
    void NoteRequestStatus(RequestTag* tag, int status, const char* message);
    // The callback data of a request about to be queued (valid until its pump ends).
    RequestTag* Tag(S3Status* status = nullptr, AccessListRecord* record = nullptr,
                    RequestAnswer* answer = nullptr);

    // The target of a request: the endpoint, the bucket and the keys. libs3 copies what it needs
    // when a request is queued; `bucket` need only live for that call.
    S3BucketContext BucketContext(const std::string& bucket);
    // The endpoint in use; after a session was taken over from another client, the one its
    // host names.
    const S3Endpoint& Endpoint();

    // The transfer callbacks: bytes for an upload (-1 aborts), bytes of a download (false aborts).
    int ReadUploadChunk(int size, char* buffer);
    bool WriteDownloadChunk(int size, const char* buffer);

    // ===== State =========================================================================

    S3RequestContext* iRequestContext = nullptr;
    CFileInfoList* iEntryList = nullptr;
    int iLastS3Status = 0;
    std::string iBucket;
    std::string iListPrefix;
    std::string iNextMarker;
    std::uint64_t iTransferSize = 0;
    bool iListBuckets = true;
    bool iUploadAccessSet = false;
    S3Endpoint iEndpoint;
    // The listing page being read (its bounds and the names it refused), and the entries of the
    // running walk's page.
    S3ListingPage iPage;
    CFileInfoList iWalkEntries;

    // What the transfer callbacks use.
    int iUploadFd = -1;
    bool iUploadReadFailed = false;
    LocalDownloadFile* iDownloadFile = nullptr;
    bool iWriteFailed = false;
    bool iResumeMismatch = false;
    // The overlap of a resumed download still to compare, and the download's progress marks.
    ReceiveMarks iReceiveMarks;

private:
    friend struct S3Callbacks;

    bool ResetRequestContext();
    void DestroyRequestContext();
    // The endpoint and keys the signed links use, copied under their lock at log-in and at
    // every change of folder.
    void PublishLinkState();
    XString CurrentFolderPath() const;
    // The current folder after a change (and its bucket).
    void SetCurrentFolder(const XString& folder);
    // False (with the reason as the reply) for a key no request can name.
    bool Addressable(const std::string& key);
    void LogRequestFailure(const char* what);

    // Listing.
    bool ListObjects(const std::string& bucket, const std::string& prefix, CFileInfoList* into);
    bool ListBuckets(CFileInfoList* into);
    // One page of a flat walk below `prefix`; false when the walk ends (failure or no page).
    bool ListFlatPage(const std::string& bucket, const std::string& prefix, bool* more);
    void AddParentEntry(CFileInfoList* list);
    // The listing limits of the settings.
    static S3ListingPage::Limits ListingLimits();
    XString ListingTop() const;

    // Objects.
    bool HeadObject(const std::string& bucket, const std::string& key, RequestAnswer* answer = nullptr);
    // A put (or copy) libs3 ended as a success without its answer: libs3 takes the status of a
    // "100 Continue" for the put's own, and so a refusal without a body for a success. The put
    // counts only when the object is there with the length sent; else a failure with its reply.
    bool ConfirmPut(const std::string& bucket, const std::string& key, std::int64_t length);
    bool FindCopyName(const std::string& bucket, std::string* target);
    bool CopyObject(const XString& from, const XString& to);
    bool CopyKey(const std::string& sourceBucket, const std::string& sourceKey,
                 const std::string& targetBucket, const std::string& targetKey);
    bool CopyTree(const std::string& bucket, const std::string& prefix, const std::string& targetBucket,
                  const std::string& target);
    bool DeleteTree(const std::string& bucket, std::string prefix, bool moreItems);
    // The access lists written without an answer read back (the same doubt as ConfirmPut's):
    // false with the reply unless each gives the level written.
    bool ConfirmLevels(const std::string& bucket, const std::vector<AccessListRecord*>& written);
    bool CollectAccessLists(const std::string& bucket, const std::string& prefix,
                            std::vector<std::unique_ptr<AccessListRecord>>* records);
    void QueueGetAcl(const std::string& bucket, AccessListRecord* record);
    void QueueSetAcl(const std::string& bucket, AccessListRecord* record);
    void ForgetFolderOf(const std::string& bucket, const std::string& key);
    void LogHistory(int code, const XString& item, const QDateTime& start);
    // What the user is told of a failure with this status: the service's own words when the
    // last pump had them, else the status name.
    const char* FailureText(int status) const;
    // The reply of a failed request: FtpReplyErr with FailureText.
    void ReplyFailure(int status);

    std::deque<RequestTag> iTags;
    // The first failure among the requests of the running pump, and the service's words on each
    // kind of failure it met; those of the last pump are kept for the replies made after it.
    int iPumpFailure = S3StatusOK;
    std::map<int, std::string> iPumpMessages;
    std::map<int, std::string> iLastMessages;

    mutable std::mutex iLinkLock;
    S3Endpoint iLinkEndpoint;
    std::string iLinkAccessKey;
    std::string iLinkSecret;
    XString iLinkFolder;
};
