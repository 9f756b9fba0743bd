// The local side of one downloaded file, the same for every protocol: how the bytes reach the
// disk so that nothing a server sends can harm what is already there.
//
//  - A new file is created with O_EXCL and O_NOFOLLOW: a symbolic link standing at the name is
//    never followed.
//  - Replacing an existing item writes a hidden temporary file beside it; only Commit, after the
//    whole file came and the server confirmed it, puts it in the old item's place: the new bytes
//    reach the disk first (fsync, so that a power loss never leaves an empty file where the old
//    one was), then a rename over a file or link; a folder standing there is set aside, and
//    removed only once the new file took its name. A failure, a stop or a full disk leaves the
//    old item as it was. A new file is not synced: nothing is lost if it does not survive.
//  - Resuming opens the existing partial file itself (a regular file, not through a link) and
//    appends; a full disk cuts it back to where it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct UTCDateTime;

class LocalDownloadFile {
public:
    enum class Mode {
        Create,  // nothing stands at the path
        Replace, // whatever stands there goes once the new file is complete
        Resume,  // append to the partial file at the path
    };

    // The write call every file uses (the tests put a full disk in its place).
    using WriteFunction = ssize_t (*)(int fd, const void* bytes, size_t count);
    static void SetWriteFunction(WriteFunction function);
    // The sync call of a replacement (the tests watch it, or make it fail).
    using SyncFunction = int (*)(int fd);
    static void SetSyncFunction(SyncFunction function);

    LocalDownloadFile() = default;
    ~LocalDownloadFile();
    LocalDownloadFile(const LocalDownloadFile&) = delete;
    LocalDownloadFile& operator=(const LocalDownloadFile&) = delete;

    // Replace falls back to Create when nothing stands at the path. False with Error() set.
    bool Open(const QString& path, Mode mode);
    bool IsOpen() const { return iFd >= 0; }
    Mode OpenedMode() const { return iMode; }

    // The target's path, and the path the bytes go to (a temporary file while replacing).
    const QString& Path() const { return iPath; }
    QByteArray WritingPath() const { return iWritingPath; }
    // Bytes that stood in the file when it was opened for resuming; 0 otherwise.
    uint64_t Base() const { return iBase; }
    // Bytes written through Write since the file was opened.
    uint64_t Written() const { return iWritten; }

    // All bytes or false (Error() set; ENOSPC and EDQUOT mean a full disk).
    bool Write(const char* bytes, size_t count);
    // Reads up to `count` bytes at `offset` of the file as it stands; the count read, -1 on error.
    long ReadAt(uint64_t offset, char* buffer, size_t count);
    bool Close();
    // The finished file's permission bits and modification date, set on the open file before
    // it is committed; false when it is not open or the system refused.
    bool SetMode(uint32_t mode);
    bool SetModificationDate(const UTCDateTime& date);

    // The download is complete: a temporary file takes the target's place (see the top).
    bool Commit();
    // The download failed or stopped. A temporary file goes; a created file goes when
    // `keepPartial` is false or nothing was written; a resumed file is cut back to its base
    // when `restoreBase` is set.
    void Abandon(bool keepPartial, bool restoreBase);

    // The system error number of the last failure.
    int Error() const { return iError; }
    static bool IsDiskFull(int error);
    // The process's file-creation mask, read once.
    static mode_t ProcessUmask();

private:
    QString iPath;
    QByteArray iTargetPath;
    QByteArray iWritingPath;
    Mode iMode = Mode::Create;
    int iFd = -1;
    int iError = 0;
    uint64_t iBase = 0;
    uint64_t iWritten = 0;
    bool iUsesTemporary = false;
    bool iFinished = false;
};
