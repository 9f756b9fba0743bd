// One file up or down, and signed links.
//
// An upload sends the whole file in one request (S3 has no resume for a plain put). A download
// gets the object from where a partial local file ends, less an overlap that must equal the
// local file's last bytes, and the engine's download steps settle the local side.
#include "clients/s3/CAmazonS3.h"
#include "clients/s3/S3Callbacks.h"
#include "engine/core/AppBridge.h"
#include "engine/core/EngineClock.h"
#include "engine/local/LocalDownloadFile.h"
#include "engine/local/LocalFiles.h"
#include "engine/records/HistoryLog.h"
#include "platform/Localization.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Content types longer than this are not sent.
constexpr int kMaxContentType = 1023;

int OpenForReading(const QString& path, std::uint64_t* size) {
    const QByteArray bytes = QFile::encodeName(path);
    const int fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

} // namespace

// ===== Upload ===================================================================================

int CAmazonS3::ReadUploadChunk(int size, char* buffer) {
    if (IsStopping() || iUploadFd < 0 || size <= 0) return -1;
    const std::uint64_t sent = static_cast<std::uint64_t>(std::max(0.0, iFileBytesDone));
    if (sent >= iTransferSize) return 0;
    // Never more than the length announced, whatever the file grew to meanwhile.
    const size_t want =
        static_cast<size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), iTransferSize - sent));
    ssize_t got;
    do {
        got = ::read(iUploadFd, buffer, want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // A file that shrank or cannot be read any more cannot fill the announced length.
        iUploadReadFailed = true;
        return -1;
    }
    SendProgress(got, static_cast<std::int64_t>(iTransferSize), true);
    return static_cast<int>(got);
}

bool CAmazonS3::StoreFile(const QString& localPath, const QString& localName, const XString& remoteName,
                          std::uint64_t, FileInfoClass*) {
    const QDateTime start = NowDate();
    SendStatusText(kMsgStatusText, localName);
    iFileBytesDone = 0;
    iTransferSize = 0;
    int fd = OpenForReading(localPath, &iTransferSize);
    if (fd < 0) {
        SleepWithStopChecks(1.0);
        fd = OpenForReading(localPath, &iTransferSize);
    }
    if (fd < 0) {
        const int error = errno;
        iButtons = kAnswerYes | kAnswerStop | kAnswerYesAll;
        iLastError = FtpFileReadErr;
        LogFormat(kStyleWarning, "Cannot open local file \"%s\". %s\r", remoteName.CStr(),
                  std::strerror(error));
        return false;
    }

    std::string key = KeyPrefixOfCurrentFolder();
    key.append(remoteName.View());
    while (!key.empty() && key.back() == '/')
        key.pop_back();
    if (iBucket.empty() || key.empty() || !Addressable(key)) {
        ::close(fd);
        if (iBucket.empty() || key.empty()) SetReplyText(MLOC("S3NoBucketForFiles"));
        return false;
    }

    const QByteArray type = AppHelpMimeType(localPath).toUtf8();
    S3PutProperties properties{};
    properties.contentType = !type.isEmpty() && type.size() <= kMaxContentType ? type.constData() : nullptr;
    properties.expires = -1;
    properties.cannedAcl = iUploadAccessSet ? S3CannedAclPublicRead : S3CannedAclPrivate;

    LogFormat(kStyleCommand, "PUT %s\r", remoteName.CStr());
    iUploadFd = fd;
    iUploadReadFailed = false;
    const S3BucketContext context = BucketContext(iBucket);
    RequestAnswer answer;
    S3_put_object(&context, key.c_str(), iTransferSize, &properties, iRequestContext, &S3Callbacks::kPutFile,
                  Tag(nullptr, nullptr, &answer));
    bool ok = RunRequests();
    iUploadFd = -1;
    ::close(fd);
    if (ok && !answer.seen && !iUploadReadFailed && !IsStopping())
        ok = ConfirmPut(iBucket, key, static_cast<std::int64_t>(iTransferSize));
    if (iUploadReadFailed && !IsStopping()) {
        iButtons = kAnswerYes | kAnswerStop | kAnswerYesAll;
        iLastError = FtpFileReadErr;
        ok = false;
    }
    LogHistory(YNMR_CMD_PUT, JoinedItemPath(CurrentFolderPath(), remoteName), start);

    const auto done = static_cast<unsigned long long>(std::max(0.0, iFileBytesDone));
    LogFormat(kStyleNotice, "Socket closed. Sent %llu B\r", done);
    if (!IsStopping() && done == iTransferSize) {
        iLastProgress = 0;
        iLastItemProgress = 0;
        SendProgress(0, static_cast<std::int64_t>(iTransferSize), true);
    }
    if (ok) ForgetFolderOf(iBucket, key);
    return !IsStopping() && ok;
}

bool CAmazonS3::UploadFile(const QString& localPath, const QString& localName, const XString& remoteName,
                           bool, std::uint64_t restartOffset, double, const QString&, FileInfoClass* item) {
    if (StoreFile(localPath, localName, remoteName, restartOffset, item)) {
        if (item) item->iAttributes = kFileVolumeOrTop;
        return true;
    }
    // No question: a refused or unreadable file is passed over and remembered; a service that
    // cannot be reached ends the list.
    const bool unreachable =
        iLastError == FtpReplyErr &&
        (iLastS3Status == S3StatusNameLookupError || iLastS3Status == S3StatusFailedToConnect ||
         iLastS3Status == S3StatusServerFailedVerification || iLastS3Status == S3StatusConnectionFailed);
    return PassOverUnaskedFailure(unreachable);
}

// ===== Download =================================================================================

bool CAmazonS3::WriteDownloadChunk(int size, const char* buffer) {
    if (IsStopping() || !iDownloadFile || size < 0) return false;
    const char* bytes = buffer;
    size_t length = static_cast<size_t>(size);
    // The overlap: the first bytes must be the local file's last ones.
    if (!TakeOverlap(*iDownloadFile, iReceiveMarks, bytes, length)) {
        iResumeMismatch = true;
        return false;
    }
    if (length > 0 && !iDownloadFile->Write(bytes, length)) {
        iWriteFailed = true;
        iButtons = 258;
        return false;
    }
    SendProgress(size, static_cast<std::int64_t>(iTransferSize), true);
    MoveReceiveMarks(*iDownloadFile, iTransferSize, iReceiveMarks);
    return true;
}

bool CAmazonS3::RetrieveFile(const XString& remoteName, const QString& localName, const QString& localFolder,
                             const XString& permissions, std::uint64_t size, bool moreItems,
                             const UTCDateTime& remoteDate, const XString&, bool truncate, bool resume) {
    QString path;
    bool resuming = resume;
    bool replacing = truncate;
    const int go = ConfirmDownloadTarget(localName, localFolder, &path, moreItems, size, remoteDate,
                                         &resuming, &replacing);
    if (go == 255) return false;
    if (go == 0) {
        iLastError = FtpNoErr;
        return true;
    }
    LocalDownloadFile file;
    if (!OpenForResume(file, path, resuming, moreItems)) return false;
    const bool resumed = file.OpenedMode() == LocalDownloadFile::Mode::Resume;
    const std::uint64_t base = resumed ? file.Base() : 0;

    SendStatusText(kMsgStatusText, DecodeRemoteName(remoteName.CStr()));
    std::string bucket, key;
    SplitPath(remoteName, &bucket, &key);
    if (!key.empty()) key.pop_back();
    iTransferSize = size;
    const std::uint64_t offset = base >= kResumeOverlap ? base - kResumeOverlap : 0;
    iResumeMismatch = false;
    iWriteFailed = false;
    iFileBytesDone = 0;
    AddBytesDone(static_cast<std::int64_t>(offset));
    iLastError = FtpNoErr;

    LogFormat(kStyleCommand, "GET %s\r", remoteName.CStr());
    iReceiveMarks = StartReceiveMarks(file, size, offset, base - offset);

    bool ok = false;
    if (bucket.empty() || key.empty()) {
        SetReplyText(MLOC("S3NoBucketForFiles"));
    } else if (!Addressable(key)) {
        // The reply says why.
    } else {
        iDownloadFile = &file;
        const S3BucketContext context = BucketContext(bucket);
        S3_get_object(&context, key.c_str(), nullptr, offset, 0, iRequestContext, &S3Callbacks::kGetFile,
                      Tag());
        ok = RunRequests();
        iDownloadFile = nullptr;
    }
    EndReceiveMarks(file, iReceiveMarks);

    const bool failed = iWriteFailed || iResumeMismatch;
    if (failed) {
        // The local side stopped the request: its own error stands, not the library's words.
        iLastError = FtpFileWriteErr;
    } else if (ok && size > 0 && static_cast<std::uint64_t>(iFileBytesDone) < size) {
        // The service called the object complete, but bytes are missing.
        iLastError = FtpFileIncompl;
    }
    FinishDownload(file, remoteName, size, failed, iResumeMismatch, false, permissions, remoteDate,
                   moreItems);
    return !failed && ok && iLastError == FtpNoErr;
}

// ===== Signed links =============================================================================

XString CAmazonS3::SignedLinkForPath(const XString& path, std::int64_t expiry) {
    if (path.IsEmpty()) return XString("");
    // A link that has expired already is of no use; the service reads its expiry as a 32-bit
    // number of seconds, so a later one would wrap round.
    const auto now = static_cast<std::int64_t>(EngineClock::WallTime());
    if (expiry <= now || expiry > std::numeric_limits<std::int32_t>::max()) return XString("");
    S3Endpoint endpoint;
    std::string accessKey, secret;
    XString full;
    {
        std::lock_guard lock(iLinkLock);
        endpoint = iLinkEndpoint;
        accessKey = iLinkAccessKey;
        secret = iLinkSecret;
        if (path.View().substr(0, 1) == "/") {
            full = path;
        } else {
            full = iLinkFolder.IsEmpty() ? XString("/") : iLinkFolder;
            if (full.View() != "/") full.AppendChar('/');
            full.Append(path);
        }
    }
    std::string bucket, key;
    SplitBucketKey(full, &bucket, &key);
    if (!path.EndsWithSlash() && !key.empty()) key.pop_back();
    if (bucket.empty() || key.empty() || endpoint.host.empty()) return XString("");
    S3BucketContext context{};
    context.hostName = endpoint.host.c_str();
    context.bucketName = bucket.c_str();
    context.protocol = endpoint.https ? S3ProtocolHTTPS : S3ProtocolHTTP;
    context.uriStyle = endpoint.pathStyle ? S3UriStylePath : S3UriStyleVirtualHost;
    context.accessKeyId = accessKey.c_str();
    context.secretAccessKey = secret.c_str();
    // A buffer of the link's own: the client's data buffer may be in use by a command meanwhile.
    std::string link(S3_MAX_AUTHENTICATED_QUERY_STRING_SIZE + 1, '\0');
    if (S3_generate_authenticated_query_string(link.data(), &context, key.c_str(), expiry, nullptr) !=
        S3StatusOK)
        return XString("");
    link.resize(std::strlen(link.c_str()));
    return XString(link.c_str());
}
