/*
 * Writes one download to disk through a single descriptor. Open picks the route: Replace fills a
 * temporary file beside an existing target and Commit renames it into place, while Create and
 * Resume write to the target itself. Mode and date are set through the descriptor, so they belong
 * between the last Write and Commit, which closes it. Commit or Abandon ends the work, and failing
 * system calls leave their errno in iError.
 */
#include "engine/local/LocalDownloadFile.h"

#include "engine/local/LocalFiles.h"
#include "engine/local/LocalSetAside.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by every instance in the process; atomic, so that a replacement can be set while another
// thread is writing. A null function brings the system call back.
std::atomic<LocalDownloadFile::WriteFunction> gWrite{&::write};
std::atomic<LocalDownloadFile::SyncFunction> gSync{&::fsync};

// The folder part of a file-system path ("." for a bare name).
QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    if (slash == 0) return QByteArrayLiteral("/");
    return path.left(slash);
}

// With O_NOFOLLOW a link as the last path component makes the open fail instead of leading
// elsewhere. O_CLOEXEC keeps the descriptor out of programs started later.
int OpenNoFollow(const QByteArray& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

// Needed because fchmod, unlike open, does not apply the mask: with 022, 0666 has to be reduced to
// 0644 by hand. It is read once, so later changes of the mask go unnoticed; 022 stands in when the
// value cannot be read.
mode_t LocalDownloadFile::ProcessUmask() {
    // Setting the mask to read it would change it for every thread meanwhile; the kernel tells
    // it without that.
    static const mode_t mask = [] {
        mode_t value = 022;
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status)) {
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    value = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
                    break;
                }
            }
            std::fclose(status);
        }
        return value;
    }();
    return mask;
}

void LocalDownloadFile::SetWriteFunction(WriteFunction function) {
    gWrite.store(function ? function : &::write);
}

void LocalDownloadFile::SetSyncFunction(SyncFunction function) {
    gSync.store(function ? function : &::fsync);
}

bool LocalDownloadFile::IsDiskFull(int error) {
    // A used-up quota counts as a full disk.
    return error == ENOSPC || error == EDQUOT;
}

LocalDownloadFile::~LocalDownloadFile() {
    // A file nobody finished is a failed download.
    if (iFd >= 0 || (!iFinished && !iWritingPath.isEmpty())) Abandon(true, false);
}

bool LocalDownloadFile::Open(const QString& path, Mode mode) {
    iPath = path;
    iTargetPath = QFile::encodeName(path);
    iWritingPath = iTargetPath;
    iMode = mode;
    iBase = 0;
    iWritten = 0;
    iError = 0;
    iUsesTemporary = false;
    iFinished = false;
    // The system calls take a C string and would stop at the NUL, acting on a shorter path.
    if (iTargetPath.isEmpty() || iTargetPath.contains('\0')) {
        iError = EINVAL;
        return false;
    }

    if (mode == Mode::Replace) {
        struct stat st {};
        if (::lstat(iTargetPath.constData(), &st) != 0) {
            if (errno != ENOENT) {
                iError = errno;
                return false;
            }
            // Nothing to replace, so the file is created directly. lstat also finds a link whose
            // target is missing, which then takes the temporary route and is itself replaced.
            iMode = Mode::Create;
        } else {
            // The temporary file sits in the target's folder because rename cannot cross file
            // systems. mkostemp writes the chosen name into `pattern`, which is why iWritingPath
            // is taken from it only afterwards.
            QByteArray pattern = FolderOf(iTargetPath) + "/.morlu-download-XXXXXX";
            const int fd = mkostemp(pattern.data(), O_CLOEXEC);
            if (fd < 0) {
                iError = errno;
                return false;
            }
            // As a new file would be made; the download's own mode comes once it is complete.
            ::fchmod(fd, 0666 & ~ProcessUmask());
            iFd = fd;
            iWritingPath = pattern;
            iUsesTemporary = true;
            return true;
        }
    }

    if (iMode == Mode::Create) {
        // O_EXCL makes this fail if something took the name since the check above, rather than
        // overwrite it.
        iFd = OpenNoFollow(iTargetPath, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (iFd < 0) {
            iError = errno;
            return false;
        }
        return true;
    }

    // Resume: the partial file itself, never what a link points to.
    iFd = OpenNoFollow(iTargetPath, O_RDWR);
    if (iFd < 0) {
        iError = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        iError = errno != 0 && !S_ISREG(st.st_mode) ? EINVAL : errno;
        if (iError == 0) iError = EINVAL;
        ::close(iFd);
        iFd = -1;
        return false;
    }
    // The length before this session is what Abandon can cut the file back to. Writing continues
    // from the end.
    iBase = static_cast<uint64_t>(st.st_size);
    if (::lseek(iFd, 0, SEEK_END) < 0) {
        iError = errno;
        ::close(iFd);
        iFd = -1;
        return false;
    }
    return true;
}

bool LocalDownloadFile::Write(const char* bytes, size_t count) {
    if (iFd < 0) {
        iError = EBADF;
        return false;
    }
    const WriteFunction write = gWrite.load();
    size_t done = 0;
    while (done < count) {
        // A write may take fewer bytes than asked, so the loop goes on from `done`. A result of 0
        // sets no errno and is reported as a full disk. On failure the bytes already written still
        // count in iWritten.
        const ssize_t n = write(iFd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            iError = n == 0 ? ENOSPC : errno;
            iWritten += done;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    iWritten += done;
    return true;
}

long LocalDownloadFile::ReadAt(uint64_t offset, char* buffer, size_t count) {
    if (iFd < 0) return -1;
    size_t done = 0;
    while (done < count) {
        // pread leaves the file position alone, so reading back does not disturb where the next
        // Write lands. A result shorter than `count` means the end of the file was reached; an
        // error gives -1 even after some bytes were read.
        const ssize_t n = ::pread(iFd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            iError = errno;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

bool LocalDownloadFile::SetMode(uint32_t mode) {
    // The mask drops the file type bits: 0100644 becomes 0644.
    return iFd >= 0 && ::fchmod(iFd, static_cast<mode_t>(mode & 07777)) == 0;
}

bool LocalDownloadFile::SetModificationDate(const UTCDateTime& date) {
    return DescriptorSetModDate(iFd, date);
}

bool LocalDownloadFile::Close() {
    if (iFd < 0) return true;
    const int fd = iFd;
    // Cleared before closing so that the same number is never closed twice. After EINTR, Linux has
    // already released the descriptor; a retry could close one that another thread has just been
    // given.
    iFd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        iError = errno;
        return false;
    }
    return true;
}

bool LocalDownloadFile::Commit() {
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file with the old one gone. When syncing fails the descriptor stays open and
    // the target is untouched.
    if (iUsesTemporary && iFd >= 0) {
        int synced;
        do {
            synced = gSync.load()(iFd);
        } while (synced != 0 && errno == EINTR);
        if (synced != 0) {
            iError = errno;
            return false;
        }
    }
    // A close error can be a late write error, so the file must not be renamed into place after
    // one.
    if (!Close()) return false;
    if (iUsesTemporary) {
        // rename replaces a file or a link at the name itself; a folder there is set aside
        // first, and goes only once the new file stands in its place.
        LocalSetAside folder;
        struct stat st {};
        if (::lstat(iTargetPath.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            !folder.SetAside(iTargetPath)) {
            iError = folder.Error();
            return false;
        }
        if (::rename(iWritingPath.constData(), iTargetPath.constData()) != 0) {
            iError = errno;
            // The folder comes back when `folder` goes.
            return false;
        }
        folder.Discard();
        iWritingPath = iTargetPath;
        iUsesTemporary = false;
    }
    iFinished = true;
    return true;
}

void LocalDownloadFile::Abandon(bool keepPartial, bool restoreBase) {
    // Truncating needs the open descriptor, so it comes before Close. A file resumed at 1000 bytes
    // that grew to 1500 goes back to 1000.
    if (iMode == Mode::Resume && restoreBase && iFd >= 0) {
        if (::ftruncate(iFd, static_cast<off_t>(iBase)) != 0) iError = errno;
    }
    Close();
    if (!iFinished) {
        // A temporary file goes even when `keepPartial` is set, and the target keeps its old
        // content. A resumed file is never deleted here.
        if (iUsesTemporary) {
            ::unlink(iWritingPath.constData());
        } else if (iMode == Mode::Create && (!keepPartial || iWritten == 0)) {
            ::unlink(iTargetPath.constData());
        }
    }
    iUsesTemporary = false;
    // Keeps the destructor from abandoning a second time.
    iFinished = true;
}
