// Transfers of one file over SFTP, in each direction, with many requests in flight
// (SftpDownload, SftpUpload). Resuming a download proves the local part is the remote file's
// start by comparing an overlap; resuming an upload proves the same of the remote part. A
// transfer that is stopped sends nothing more and lets the replies in flight go: the session
// goes on for the next command.
#include "clients/sftp/SCFtpClient.h"
#include "clients/sftp/SftpDownload.h"
#include "clients/sftp/SftpProtocol.h"
#include "clients/sftp/SftpUpload.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/local/LocalDownloadFile.h"
#include "engine/local/LocalFiles.h"
#include "platform/Localization.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ===== Line ends ====================================================================================

size_t SCFtpClient::ConvertLineEnds(char* bytes, size_t length, int target, bool* heldCR) {
    // Rewrites the block in place: each CR, LF or CR LF becomes the one byte eol, so out never
    // runs ahead of in and no unread byte is overwritten. With target 1, a block "a\r" gives "a\n"
    // and sets heldCR; if the next block is "\nb", its LF is skipped and only "b" comes out. The
    // caller must pass the same heldCR for each block of one file, starting from false.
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
    // Without a server record, or with osType 3, a line end becomes a lone CR; osType 1 gives a
    // lone LF, and other values give the CR LF pair. As a pair can double a block of bare line
    // ends, out must have room for twice length: "a\nb" grows from 3 bytes to 4.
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
        // Only a CR can start a two-byte line end, so only a CR looks ahead. On the last byte of a
        // block the look-ahead is left to the next call through heldCR; otherwise a pair split
        // between two reads would be sent as two line ends.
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

static_assert(SCFtpClient::kReadSize <= sftp::kMaxReadLength);

bool SCFtpClient::RetrieveFile(const XString& remoteName, const QString& localName,
                               const QString& localFolder, const XString& permissions, std::uint64_t size,
                               bool moreItems, const UTCDateTime& remoteDate, const XString& reconnectFolder,
                               bool truncate, bool resume) {
    if (!AnnounceDownloadSize(size)) return false;

    const XString remotePath = RemotePath(remoteName);
    if (!UsablePath(remotePath)) return false;
    LogFormat(kStyleCommand, "GET %s\n", remotePath.CStr());
    std::string handle;
    // Kept as a lambda because it may run twice: a handle belongs to its session, so after a
    // reconnect the file has to be opened anew.
    auto open = [&]() {
        return ReadyFor(remotePath) && OpenHandle(remotePath, sftp::kOpenRead, 0, false, &handle);
    };
    bool opened = open();
    // Reconnects once at most, and only for a lost session. A stop by the user, a timeout or a
    // plain refusal goes straight to the failure branch below.
    if (!opened && !IsStopError() && iLastError != FtpTimeoutErr && IsSessionLost() &&
        RestoreConnection(&reconnectFolder))
        opened = open();
    if (!opened) {
        // The server refused this file: the walk asks about it and goes on.
        if (!IsStopError() && iLastError != FtpTimeoutErr && iLastStatus >= 0) iLastError = FtpRefusedFile;
        Log("GET failed.\n", kStyleWarning);
        return false;
    }

    QString path;
    bool resuming = resume;
    bool replacing = truncate;
    // The remote file is already open here, so one the server refuses never leads to a question
    // about the local target. From here on, each early return has to close the handle first.
    const int go = ConfirmDownloadTarget(localName, localFolder, &path, moreItems, size, remoteDate,
                                         &resuming, &replacing);
    // 1 means go on and 255 means failure. Other answers pass the file over, which counts as
    // success: the error is cleared and true is returned though nothing was fetched.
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
    // The mode the file was really opened in decides, not the resuming flag that was asked for.
    // Without a resume the base is 0, so the overlap is empty and reading starts at the first
    // byte.
    const bool resumed = file.OpenedMode() == LocalDownloadFile::Mode::Resume;
    const std::uint64_t base = resumed ? file.Base() : 0;

    const bool textName = HasTextExtensionText(iTypePatterns[0], remoteName.CStr());
    // Mode 'A' converts every file and mode 'X' only names matching the text patterns, both only
    // when there is a server record. textMarks is wider: with iAutoType a text name is marked as
    // text even if its bytes arrive unconverted.
    const bool text = ServerInfo() && (iTransferMode == 'A' || (iTransferMode == 'X' && textName));
    const bool textMarks = text || (iAutoType && textName);
    if (!iQuietTransfer) SendStatusText(kMsgStatusText, DecodeRemoteName(remoteName.CStr()));

    // From the overlap on: the remote file's bytes there must equal the local file's last ones.
    const std::uint64_t checkStart = base > kResumeOverlap ? base - kResumeOverlap : 0;
    std::uint64_t offset = checkStart;
    // checkStart is a position in the local file, where a line end takes one byte. One byte is
    // added for each line break before it, as for a remote file with two-byte line ends: local
    // offset 1000 after 20 breaks becomes remote offset 1020.
    if (text && offset > 0) offset += CountLineBreaks(file, offset);
    iFileBytesDone = 0;
    // Progress begins at the offset rather than at zero, so that a resumed file can be measured
    // against its full size at the end.
    AddBytesDone(static_cast<std::int64_t>(offset));
    iLastError = FtpNoErr;

    ReceiveMarks marks = StartReceiveMarks(file, size, checkStart, resumed ? base - checkStart : 0);
    const int eolTarget = PrefsUnixLineEnds() ? 1 : 2;
    // Lives outside the sink because a CR LF pair may be split between two blocks.
    bool heldCR = false;
    bool mismatch = false;
    // The order matters: bytes are converted first, since the overlap is compared with local,
    // already converted text; then TakeOverlap uses up what belongs to the overlap, and only the
    // rest is written. Progress counts the bytes received, not the converted ones, because size is
    // the remote size. Returning false ends the run, and mismatch tells a differing overlap from a
    // failed write.
    auto sink = [&](char* bytes, size_t got) {
        size_t length = text ? ConvertLineEnds(bytes, got, eolTarget, &heldCR) : got;
        const char* data = bytes;
        if (!TakeOverlap(file, marks, data, length)) {
            mismatch = true;
            return false;
        }
        if (length > 0 && !file.Write(data, length)) return false;
        CountReceived(static_cast<long>(got), size);
        MoveReceiveMarks(file, size, marks);
        return true;
    };
    SftpDownload download(*iSftp, handle, offset, size, kReadSize, kReadsInFlight);
    const SftpDownload::End end = download.Run(
        sink, [this] { return StopSeen(); }, Rule(Wait::Data));
    bool failed = end == SftpDownload::End::LocalFailed;
    bool remoteFailed = false;
    if (end == SftpDownload::End::RemoteFailed || end == SftpDownload::End::Lost) {
        // A lost session has no reply to quote, so nullptr is passed; a refusal hands over the
        // server's own reply.
        SetSftpError(end == SftpDownload::End::Lost ? nullptr : &download.Refusal());
        // A session that broke leaves the connection to be made again.
        if (IsSessionLost()) iLastError = FtpClosedErr;
        remoteFailed = true;
    } else if (end == SftpDownload::End::Complete && marks.compareLeft > 0) {
        // The remote file ended inside the overlap: it is shorter than the local part.
        mismatch = true;
        failed = true;
    }
    EndReceiveMarks(file, marks);
    CloseHandle(handle);
    // Only a stopped run leaves replies on their way that are worth waiting for. They are drained
    // for at most kDrainMs, so that the next command does not meet them.
    if (end == SftpDownload::End::Stopped && iSftp) iSftp->Drain(kDrainMs);

    if (IsStopError()) {
        // A stop is tested first, so that a file cut short by the user is reported as aborted and
        // not as incomplete. Text files and a size of 0 are left out of the length check.
        Log("GET aborted.\n", kStyleNotice);
    } else if (!failed && !remoteFailed && !text && size > 0 &&
               static_cast<std::uint64_t>(iFileBytesDone) < size && iLastError == FtpNoErr) {
        // The file ended before the size the listing gave.
        iLastError = FtpFileIncompl;
    }
    FinishDownload(file, remoteName, size, failed, mismatch, textMarks, permissions, remoteDate, moreItems);
    // Both are needed: a file that ended too early leaves failed false and shows only in
    // iLastError. The error is read after FinishDownload, so one set there counts as well.
    return !failed && iLastError == FtpNoErr;
}

// ===== Upload =======================================================================================

int SCFtpClient::RemotePartMatches(const XString& remotePath, int fd, std::uint64_t offset) {
    // Answers 1 when the last bytes before offset are the same on both sides, 0 when they differ
    // or the remote file is too short, and -1 when the remote part could not be read. With an
    // overlap of 4096 and an offset of 10000, bytes 5904 to 9999 are compared; an offset of 300
    // compares all 300.
    std::string handle;
    if (!OpenHandle(remotePath, sftp::kOpenRead, 0, false, &handle)) return -1;
    const std::uint64_t checkStart = offset > kResumeOverlap ? offset - kResumeOverlap : 0;
    const size_t want = static_cast<size_t>(offset - checkStart);
    std::string remote;
    bool readFailed = false;
    // A server may answer a read with fewer bytes than asked for, so each round asks for what is
    // still lacking. End of file just leaves remote short, which gives 0 below; an empty data
    // reply counts as an error, or the loop could go on forever.
    while (remote.size() < want) {
        SftpMessage request = NewRequest(sftp::kRead);
        request.String(handle)
            .Uint64(checkStart + remote.size())
            .Uint32(static_cast<std::uint32_t>(want - remote.size()));
        SftpChannel::Reply reply;
        if (!Transact(request, &reply, Wait::Data)) {
            readFailed = true;
            break;
        }
        if (reply.type != sftp::kData || reply.data.empty()) {
            if (!reply.IsStatus(sftp::kEof)) {
                SetSftpError(&reply);
                readFailed = true;
            }
            break;
        }
        // Takes no more than was asked for, even if the server sends more, so remote never grows
        // past want.
        remote.append(reply.data, 0, want - remote.size());
    }
    CloseHandle(handle);
    if (readFailed) return -1;
    // want is at most kResumeOverlap, so the buffer holds it. The tests below run in order: memcmp
    // may only look once remote has want bytes and pread has filled local. pread leaves the
    // descriptor's own position alone.
    char local[kResumeOverlap];
    return remote.size() == want &&
                   ::pread(fd, local, want, static_cast<off_t>(checkStart)) == static_cast<ssize_t>(want) &&
                   std::memcmp(local, remote.data(), want) == 0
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
        // errno is saved before close or logging can change it. Something that opened but is no
        // regular file is reported as EISDIR.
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
        const int same = ReadyFor(remotePath) ? RemotePartMatches(remotePath, fd, restartOffset) : -1;
        if (same != 1) {
            ::close(fd);
            // Only a proven difference sets the resume error and its buttons. For -1 the error set
            // by the failed step stands.
            if (same == 0) {
                iButtons = kAnswerYes | kAnswerStop | kAnswerSkip;
                iLastError = FtpResumeDiffErr;
            }
            Log("PUT failed.\n", kStyleWarning);
            return false;
        }
        // The upload reads from the descriptor's position, which the comparison has not moved, so
        // it must be set to the first byte still to be sent.
        if (::lseek(fd, static_cast<off_t>(restartOffset), SEEK_SET) < 0) {
            iSystemError = errno;
            ::close(fd);
            iLastError = FtpFileReadErr;
            return false;
        }
    }
    // Truncating on a resume would throw away the very part that was just compared.
    const std::uint32_t flags = resume ? sftp::kOpenWrite | sftp::kOpenCreate
                                       : sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate;
    std::string handle;
    if (!ReadyFor(remotePath) || !OpenHandle(remotePath, flags, 0644, false, &handle)) {
        AddBytesDone(static_cast<std::int64_t>(localSize));
        ::close(fd);
        Log("PUT failed.\n", kStyleWarning);
        return false;
    }
    const std::uint64_t start = resume ? restartOffset : 0;
    if (resume) AddBytesDone(static_cast<std::int64_t>(restartOffset));

    // Room for all writes in flight is allocated at the first upload and kept in the client for
    // later ones.
    if (!iUploadSlots)
        iUploadSlots = std::make_unique<char[]>(SftpUpload::SlotBytes(kRequestSize) * kWritesInFlight);
    bool readFailed = false;
    bool heldCR = false;
    const int osType = ServerInfo() ? ServerInfo()->iOSType : 0;
    // Returns the bytes read, 0 at the end of the file or -1 on failure. A read interrupted by a
    // signal is repeated.
    auto readLocal = [&](char* into, size_t room) -> long {
        for (;;) {
            const ssize_t got = ::read(fd, into, room);
            if (got >= 0) return static_cast<long>(got);
            if (errno == EINTR) continue;
            iSystemError = errno;
            readFailed = true;
            return -1;
        }
    };
    auto source = [&](char* into, size_t room) -> long {
        if (!text) return readLocal(into, room);
        // Every line end may become two bytes: half a block of the file fills a block.
        if (!iTextScratch) iTextScratch = std::make_unique<char[]>(kRequestSize / 2);
        // Returning 0 would look like the end of the file, so a block that converts to nothing
        // makes the loop read on. This happens when the block is a single LF whose CR ended the
        // block before.
        for (;;) {
            const long got = readLocal(iTextScratch.get(), std::min(room / 2, kRequestSize / 2));
            if (got <= 0) return got;
            // Text is counted here, in bytes of the local file, because localSize is measured in
            // those and the converted length may be larger. Binary data is counted in taken
            // instead, so no byte is counted twice.
            SendProgress(got, static_cast<std::int64_t>(localSize), true);
            const size_t converted = ConvertLineEndsForServer(iTextScratch.get(), static_cast<size_t>(got),
                                                              into, osType, ServerInfo() != nullptr, &heldCR);
            // A block that was only the second half of a line end gives nothing to send.
            if (converted > 0) return static_cast<long>(converted);
        }
    };
    auto taken = [&](size_t length) {
        if (!text)
            SendProgress(static_cast<std::int64_t>(length), static_cast<std::int64_t>(localSize), true);
    };
    iLastError = FtpNoErr;
    SftpUpload upload(*iSftp, handle, start, kRequestSize, kWritesInFlight, iUploadSlots.get());
    const SftpUpload::End end = upload.Run(
        source, taken, [this] { return StopSeen(); }, Rule(Wait::Data));
    ::close(fd);
    bool remoteFailed = false;
    if (end == SftpUpload::End::RemoteFailed || end == SftpUpload::End::Lost) {
        SetSftpError(end == SftpUpload::End::Lost ? nullptr : &upload.Refusal());
        if (IsSessionLost()) iLastError = FtpClosedErr;
        remoteFailed = true;
    }
    // The handle's close is the server's last word on the file (a full disk may show only here).
    if (!CloseHandle(handle) && end == SftpUpload::End::Complete) remoteFailed = true;
    if (end == SftpUpload::End::Stopped && iSftp) iSftp->Drain(kDrainMs);
    // Counts bytes as sent, after conversion: 100 local bytes with 5 bare LFs turned into pairs
    // give 105, so the message below may show more bytes sent than the file has.
    const std::uint64_t sent = start + upload.TakenBytes();

    // A local read failure is tested before the remote outcome, and its error replaces whatever
    // the ended run left in iLastError.
    if (readFailed) {
        iButtons = kAnswerYes | kAnswerStop | kAnswerYesAll;
        iLastError = FtpFileReadErr;
        LogFormat(kStyleWarning, "Cannot read local file \"%s\". %s\n", remoteName.CStr(),
                  std::strerror(iSystemError));
        return false;
    }
    const bool complete = !remoteFailed && iLastError == FtpNoErr && end == SftpUpload::End::Complete;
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
