// Transfers of one file over SFTP, in each direction. Both keep libssh2's pipeline full: a read
// asks for a large block, which libssh2 fetches as many SFTP requests in flight, and a write
// hands over the unacknowledged bytes with fresh ones behind them, so that many write requests
// are always on their way. Resuming a download proves the local part is the remote file's start
// by comparing an overlap; resuming an upload proves the same of the remote part.
#include "clients/sftp/SCFtpClient.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/local/LocalDownloadFile.h"
#include "engine/local/LocalFiles.h"
#include "platform/Localization.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsSessionLost(LIBSSH2_SESSION* session) {
    return !session || libssh2_session_last_errno(session) != LIBSSH2_ERROR_SFTP_PROTOCOL;
}

} // namespace

// ===== Line ends ====================================================================================

size_t SCFtpClient::ConvertLineEnds(char* bytes, size_t length, int target, bool* heldCR) {
    const char eol = target == 1 ? '\n' : '\r';
    size_t out = 0;
    size_t in = 0;
    // The CR that ended the block before stood for the pair.
    if (*heldCR && length > 0 && bytes[0] == '\n') in = 1;
    *heldCR = false;
    for (; in < length; ++in) {
        const char c = bytes[in];
        if (c == '\r') {
            bytes[out++] = eol;
            if (in + 1 == length)
                *heldCR = true;
            else if (bytes[in + 1] == '\n')
                ++in;
        } else if (c == '\n') {
            bytes[out++] = eol;
        } else {
            bytes[out++] = c;
        }
    }
    return out;
}

size_t SCFtpClient::ConvertLineEndsForServer(const char* bytes, size_t length, char* out, int osType,
                                             bool hasServerRecord, bool* heldCR) {
    const bool pair = hasServerRecord && osType != 1 && osType != 3;
    const char eol = hasServerRecord && osType == 1 ? '\n' : '\r';
    size_t n = 0;
    size_t in = 0;
    if (*heldCR && length > 0 && bytes[0] == '\n') in = 1;
    *heldCR = false;
    for (; in < length; ++in) {
        const char c = bytes[in];
        if (c != '\r' && c != '\n') {
            out[n++] = c;
            continue;
        }
        if (pair) {
            out[n++] = '\r';
            out[n++] = '\n';
        } else {
            out[n++] = eol;
        }
        if (c == '\r') {
            if (in + 1 == length)
                *heldCR = true;
            else if (bytes[in + 1] == '\n')
                ++in;
        }
    }
    return n;
}

// ===== Download =====================================================================================

bool SCFtpClient::RetrieveFile(const XString& remoteName, const QString& localName,
                               const QString& localFolder, const XString& permissions, std::uint64_t size,
                               bool moreItems, const UTCDateTime& remoteDate, const XString& reconnectFolder,
                               bool truncate, bool resume) {
    if (!AnnounceDownloadSize(size)) return false;

    const XString remotePath = RemotePath(remoteName);
    if (!UsablePath(remotePath)) return false;
    LogFormat(kStyleCommand, "GET %s\n", remotePath.CStr());
    auto open = [&]() { return OpenHandle(remotePath, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE); };
    LIBSSH2_SFTP_HANDLE* handle = open();
    if (!handle && !IsStopError() && IsSessionLost(iSshSession) && RestoreConnection(&reconnectFolder))
        handle = open();
    if (!handle) {
        if (!IsStopError() && iLastError != FtpTimeoutErr) {
            SetLibraryError();
            // The server refused this file: the walk asks about it and goes on.
            if (!IsSessionLost(iSshSession)) iLastError = FtpRefusedFile;
        }
        Log("GET failed.\n", kStyleWarning);
        return false;
    }

    QString path;
    bool resuming = resume;
    bool replacing = truncate;
    const int go = ConfirmDownloadTarget(localName, localFolder, &path, moreItems, size, remoteDate,
                                         &resuming, &replacing);
    if (go != 1) {
        CloseHandle(handle);
        if (go == 255) {
            Log("GET failed.\n", kStyleWarning);
            return false;
        }
        iLastError = FtpNoErr;
        return true;
    }
    LocalDownloadFile file;
    if (!OpenForResume(file, path, resuming, moreItems)) {
        CloseHandle(handle);
        return false;
    }
    const bool resumed = file.OpenedMode() == LocalDownloadFile::Mode::Resume;
    const std::uint64_t base = resumed ? file.Base() : 0;

    const bool textName = HasTextExtensionText(iTypePatterns[0], remoteName.CStr());
    const bool text = ServerInfo() && (iTransferMode == 'A' || (iTransferMode == 'X' && textName));
    const bool textMarks = text || (iAutoType && textName);
    if (!iQuietTransfer) SendStatusText(kMsgStatusText, DecodeRemoteName(remoteName.CStr()));

    // From the overlap on: the remote file's bytes there must equal the local file's last ones.
    const std::uint64_t checkStart = base > kResumeOverlap ? base - kResumeOverlap : 0;
    std::uint64_t offset = checkStart;
    if (text && offset > 0) offset += CountLineBreaks(file, offset);
    if (offset > 0) libssh2_sftp_seek64(handle, offset);
    iFileBytesDone = 0;
    AddBytesDone(static_cast<std::int64_t>(offset));
    iLastError = FtpNoErr;

    ReceiveMarks marks = StartReceiveMarks(file, size, checkStart, resumed ? base - checkStart : 0);
    bool mismatch = false;
    bool remoteFailed = false;
    const bool received = ReceiveFile(handle, file, marks, size, offset, text, &mismatch, &remoteFailed);
    EndReceiveMarks(file, marks);
    CloseHandle(handle);

    const bool failed = !received;
    if (IsStopError()) {
        Log("GET aborted.\n", kStyleNotice);
    } else if (!failed && !remoteFailed && !text && size > 0 &&
               static_cast<std::uint64_t>(iFileBytesDone) < size) {
        // The file ended before the size the listing gave.
        iLastError = FtpFileIncompl;
    }
    FinishDownload(file, remoteName, size, failed, mismatch, textMarks, permissions, remoteDate, moreItems);
    return !failed && iLastError == FtpNoErr;
}

bool SCFtpClient::ReceiveFile(LIBSSH2_SFTP_HANDLE* handle, LocalDownloadFile& file, ReceiveMarks& marks,
                              std::uint64_t size, std::uint64_t offset, bool text, bool* mismatch,
                              bool* remoteFailed) {
    *mismatch = false;
    *remoteFailed = false;
    char* buffer = TransferBuffer();
    const int eolTarget = PrefsUnixLineEnds() ? 1 : 2;
    bool heldCR = false;
    std::uint64_t position = offset;
    int reads = 0;

    for (;;) {
        // A transfer that never has to wait would never see a stop in the wait rule.
        if (iAbort.Get()) {
            iLastError = FtpDiscErr;
            break;
        }
        if (StopRequested()) {
            iLastError = FtpUserErr;
            break;
        }
        // libssh2 asks ahead for as much as the block it is given: a block the size of what is left
        // (and a byte more, to see the end) keeps a small file from costing hundreds of requests.
        std::uint64_t ask = kTransferBufferSize;
        if (size > 0) {
            const std::uint64_t left = size > position ? size - position : 0;
            ask = left > 0 ? std::min<std::uint64_t>(left, kTransferBufferSize) : kFirstReadSize;
        } else {
            ask = std::min<std::uint64_t>(std::uint64_t{kFirstReadSize} << std::min(reads, 8),
                                          kTransferBufferSize);
        }
        ++reads;
        const long got =
            Await([&]() -> long { return libssh2_sftp_read(handle, buffer, static_cast<size_t>(ask)); },
                  Wait::Data);
        if (got == 0) break;
        if (got < 0) {
            if (got != kStopped) {
                SetLibraryError();
                // A session that broke leaves the connection to be made again.
                if (IsSessionLost(iSshSession)) iLastError = FtpClosedErr;
                *remoteFailed = true;
            }
            break;
        }
        position += static_cast<std::uint64_t>(got);
        size_t length = static_cast<size_t>(got);
        if (text) length = ConvertLineEnds(buffer, length, eolTarget, &heldCR);
        const char* bytes = buffer;
        if (!TakeOverlap(file, marks, bytes, length)) {
            *mismatch = true;
            return false;
        }
        if (length > 0 && !file.Write(bytes, length)) return false;
        CountReceived(got, size);
        MoveReceiveMarks(file, size, marks);
    }
    if (iLastError != FtpNoErr) return true;
    // The remote file ended inside the overlap: it is shorter than the local part.
    if (marks.compareLeft > 0) {
        *mismatch = true;
        return false;
    }
    return true;
}

// ===== Upload =======================================================================================

int SCFtpClient::RemotePartMatches(const XString& remotePath, int fd, std::uint64_t offset) {
    LIBSSH2_SFTP_HANDLE* handle = OpenHandle(remotePath, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
    if (!handle) return -1;
    const std::uint64_t checkStart = offset > kResumeOverlap ? offset - kResumeOverlap : 0;
    const size_t want = static_cast<size_t>(offset - checkStart);
    char remote[kResumeOverlap];
    char local[kResumeOverlap];
    size_t have = 0;
    long got = 1;
    libssh2_sftp_seek64(handle, checkStart);
    while (have < want) {
        got = Await([&]() -> long { return libssh2_sftp_read(handle, remote + have, want - have); },
                    Wait::Data);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    CloseHandle(handle);
    if (got < 0) return -1;
    return have == want &&
                   ::pread(fd, local, want, static_cast<off_t>(checkStart)) == static_cast<ssize_t>(want) &&
                   std::memcmp(local, remote, want) == 0
               ? 1
               : 0;
}

bool SCFtpClient::StoreFile(const QString& localPath, const QString& localName, const XString& remoteName,
                            std::uint64_t restartOffset, FileInfoClass*) {
    const bool text =
        ServerInfo() && ServerInfo()->iOSType > 0 &&
        (iTransferMode == 'A' || (iTransferMode == 'X' && HasTextExtension(iTypePatterns[0], localName)));
    if (!iQuietTransfer) SendStatusText(kMsgStatusText, localName);
    iFileBytesDone = 0;

    const QByteArray localBytes = QFile::encodeName(localPath);
    const int fd = ::open(localBytes.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        iSystemError = fd < 0 ? errno : EISDIR;
        if (fd >= 0) ::close(fd);
        iButtons = kAnswerYes | kAnswerStop | kAnswerYesAll;
        iLastError = FtpFileReadErr;
        LogFormat(kStyleWarning, "Cannot open local file \"%s\". %s\n", remoteName.CStr(),
                  std::strerror(iSystemError));
        return false;
    }
    const std::uint64_t localSize = static_cast<std::uint64_t>(st.st_size);

    const XString remotePath = RemotePath(remoteName);
    if (!UsablePath(remotePath)) {
        ::close(fd);
        return false;
    }
    // Resuming only what is a binary copy of the local file's start.
    const bool resume = restartOffset > 0 && restartOffset < localSize && !text;
    LogFormat(kStyleCommand, "PUT %s\n", remotePath.CStr());
    if (resume) {
        const int same = RemotePartMatches(remotePath, fd, restartOffset);
        if (same != 1) {
            ::close(fd);
            if (same < 0) {
                if (!IsStopError() && iLastError != FtpTimeoutErr) SetLibraryError();
            } else {
                iButtons = kAnswerYes | kAnswerStop | kAnswerSkip;
                iLastError = FtpResumeDiffErr;
            }
            Log("PUT failed.\n", kStyleWarning);
            return false;
        }
        if (::lseek(fd, static_cast<off_t>(restartOffset), SEEK_SET) < 0) {
            iSystemError = errno;
            ::close(fd);
            iLastError = FtpFileReadErr;
            return false;
        }
    }
    const unsigned long flags = resume ? LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT
                                       : LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
    LIBSSH2_SFTP_HANDLE* handle = OpenHandle(remotePath, flags, 0644, LIBSSH2_SFTP_OPENFILE);
    if (!handle) {
        if (!IsStopError() && iLastError != FtpTimeoutErr) SetLibraryError();
        AddBytesDone(static_cast<std::int64_t>(localSize));
        ::close(fd);
        Log("PUT failed.\n", kStyleWarning);
        return false;
    }

    char* buffer = TransferBuffer();
    std::uint64_t position = 0;
    if (resume) {
        libssh2_sftp_seek64(handle, restartOffset);
        position = restartOffset;
        AddBytesDone(static_cast<std::int64_t>(restartOffset));
    }

    // [start, end) of the buffer is handed to libssh2; what it acknowledged moves start on.
    // libssh2 may hold bytes it has sent but not yet had acknowledged: those are given again,
    // unchanged, at the front of every call, with fresh bytes behind them.
    size_t start = 0;
    size_t end = 0;
    std::uint64_t sent = position;
    bool atEnd = false;
    bool readFailed = false;
    bool remoteFailed = false;
    bool heldCR = false;
    std::unique_ptr<char[]> converted;
    const int osType = ServerInfo() ? ServerInfo()->iOSType : 0;
    const size_t readChunk = text ? kTransferBufferSize / 2 : kTransferBufferSize;
    iLastError = FtpNoErr;
    for (;;) {
        if (IsStopping()) {
            iLastError = iAbort.Get() ? FtpDiscErr : FtpUserErr;
            break;
        }
        // Room behind the bytes in flight: once a quarter of the buffer is left in flight, those
        // bytes move to the front and the rest fills from the file. (The pipeline stays a
        // megabyte deep, and little is moved for what is sent.)
        if (!atEnd && end - start < kTransferBufferSize / 4) {
            if (start > 0) {
                std::memmove(buffer, buffer + start, end - start);
                end -= start;
                start = 0;
            }
            const size_t room = std::min(readChunk, kTransferBufferSize - end);
            if (room >= readChunk / 4) {
                char* into = text ? nullptr : buffer + end;
                if (text) {
                    if (!converted) converted = std::make_unique<char[]>(readChunk);
                    into = converted.get();
                }
                const size_t ask = text ? std::min(room / 2, readChunk) : room;
                const ssize_t got = ::read(fd, into, ask);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    iSystemError = errno;
                    readFailed = true;
                    break;
                }
                if (got == 0) {
                    atEnd = true;
                } else if (text) {
                    end += ConvertLineEndsForServer(into, static_cast<size_t>(got), buffer + end, osType,
                                                    ServerInfo() != nullptr, &heldCR);
                    SendProgress(got, static_cast<std::int64_t>(localSize), true);
                } else {
                    end += static_cast<size_t>(got);
                }
            }
        }
        if (start == end) {
            if (atEnd) break;
            continue;
        }
        const long written = Await(
            [&]() -> long { return libssh2_sftp_write(handle, buffer + start, end - start); }, Wait::Data);
        if (written < 0) {
            if (written != kStopped) {
                SetLibraryError();
                if (IsSessionLost(iSshSession)) iLastError = FtpClosedErr;
                remoteFailed = true;
            }
            break;
        }
        start += static_cast<size_t>(written);
        sent += static_cast<std::uint64_t>(written);
        if (!text && written > 0) SendProgress(written, static_cast<std::int64_t>(localSize), true);
    }
    ::close(fd);

    // The handle's close is the server's last word on the file (a full disk may show only here).
    const int closed = CloseHandle(handle);
    if (closed != 0 && iLastError == FtpNoErr && !readFailed && !remoteFailed) {
        SetLibraryError();
        if (closed == LIBSSH2_ERROR_EAGAIN) SetReplyText(MLOC("SftpServerSilent"));
        remoteFailed = true;
    }

    if (readFailed) {
        iButtons = kAnswerYes | kAnswerStop | kAnswerYesAll;
        iLastError = FtpFileReadErr;
        LogFormat(kStyleWarning, "Cannot read local file \"%s\". %s\n", remoteName.CStr(),
                  std::strerror(iSystemError));
        return false;
    }
    const bool complete = !remoteFailed && iLastError == FtpNoErr && atEnd;
    if (complete) {
        if (text) SendProgress(0, static_cast<std::int64_t>(localSize), true);
        LogFormat(kStyleNotice, "Sent %llu B (%s)\n", static_cast<unsigned long long>(sent),
                  remoteName.CStr());
        char line[256];
        std::snprintf(line, sizeof line, " Sent %llu B of %llu B.", static_cast<unsigned long long>(sent),
                      static_cast<unsigned long long>(localSize));
        iReply.SetText(line);
        return true;
    }
    LogFormat(kStyleWarning, "Sent %llu B of %llu B (%s).\n", static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(localSize), remoteName.CStr());
    if (IsStopError()) Log("PUT aborted.\n", kStyleNotice);
    return false;
}
