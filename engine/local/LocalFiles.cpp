/*
 * Reads and changes the attributes of local items through direct system calls: size, dates,
 * permission bits, type and creator codes, free space and the download mark. StatPath does the
 * lookups, CatalogOf and ModDate turn its result into the callers' types, and the codes go through
 * SetCode and GetCode. No state is kept between calls. The functions taking an FSRef look at a
 * final symbolic link itself when they stat, while the path setters act on what the link points
 * to, so the two families are not interchangeable.
 */
#include "engine/local/LocalFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

bool NoXattrSupport(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

timespec ToTimespec(const UTCDateTime& date, bool withFraction) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(date.UnixSeconds());
    ts.tv_nsec = withFraction ? date.Nanoseconds() : 0;
    return ts;
}

// Sets one four-character code attribute, or removes it for 0.
bool SetCode(const char* path, const char* name, uint32_t code) {
    // Code 0 means no code. An attribute already missing (ENODATA) counts as removed, so clearing
    // twice succeeds.
    if (code == 0) {
        if (removexattr(path, name) == 0 || errno == ENODATA || NoXattrSupport(errno)) return true;
        return false;
    }
    // The high byte goes first whatever the machine's byte order, so 0x6D726C75 is stored as the
    // text "mrlu" and GetCode can rebuild the same number.
    const char bytes[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return setxattr(path, name, bytes, sizeof bytes, 0) == 0 || NoXattrSupport(errno);
}

uint32_t GetCode(const char* path, const char* name) {
    unsigned char bytes[4];
    // Anything but exactly four bytes gives 0: a missing attribute returns -1, a longer value
    // fails with ERANGE, a shorter one returns its own length.
    if (getxattr(path, name, bytes, sizeof bytes) != sizeof bytes) return 0;
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

bool HasAttribute(const char* path, const char* name) {
    return getxattr(path, name, nullptr, 0) >= 0;
}

bool StatPath(const char* path, struct stat& st, bool followLinks) {
    if (!path || !*path) return false;
    return (followLinks ? ::stat(path, &st) : ::lstat(path, &st)) == 0;
}

UTCDateTime ModDate(const struct stat& st, bool withFraction) {
    return UTCDateTime::FromUnix(st.st_mtim.tv_sec, withFraction ? st.st_mtim.tv_nsec : 0);
}

FSCatalogInfo CatalogOf(const struct stat& st) {
    FSCatalogInfo info;
    info.isFolder = S_ISDIR(st.st_mode);
    info.dataLogicalSize = st.st_size;
    // st_blocks counts 512-byte units whatever the file system's block size: 16 blocks are 8192
    // bytes. A sparse file can therefore have a smaller physical than logical size.
    info.dataPhysicalSize = int64_t(st.st_blocks) * 512;
    info.contentModDate = ModDate(st, true);
    return info;
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", and "a" gives ".". The loop stops
// at one character so that "/" stays itself.
std::string ParentFolder(const char* path) {
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

int64_t FreeSpace(const char* path) {
    struct statvfs vfs {};
    if (statvfs(path, &vfs) != 0) return -1;
    // f_bavail leaves out blocks reserved for the superuser, and it is counted in f_frsize units,
    // not f_bsize.
    return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
}

} // namespace

// --- By reference --------------------------------------------------------------------------------

bool PathToFSRef(const char* utf8Path, FSRef& out) {
    struct stat st {};
    if (!StatPath(utf8Path, st, false)) return false;
    out.path = QByteArray(utf8Path);
    return true;
}

bool FSRefGetPath(const FSRef& ref, CString& out) {
    if (ref.path.isEmpty()) return false;
    out.AssignCFString(QFile::decodeName(ref.path));
    return !out.IsEmpty();
}

bool FSRefIsFolder(const FSRef& ref) {
    struct stat st {};
    return StatPath(ref.path.constData(), st, false) && S_ISDIR(st.st_mode);
}

bool FSRefGetCatalogInfo(const FSRef& ref, FSCatalogInfo& out) {
    struct stat st {};
    if (!StatPath(ref.path.constData(), st, false)) return false;
    out = CatalogOf(st);
    return true;
}

bool FSRefGetModDate(const FSRef& ref, UTCDateTime& out) {
    struct stat st {};
    if (!StatPath(ref.path.constData(), st, false)) return false;
    out = ModDate(st, true);
    return true;
}

bool FSRefGetMode(const FSRef& ref, uint32_t& mode) {
    struct stat st {};
    if (!StatPath(ref.path.constData(), st, false)) return false;
    mode = st.st_mode;
    return true;
}

bool FSRefSetMode(const FSRef& ref, uint32_t mode) {
    struct stat st {};
    // chmod follows links, so without this test a link's target would change instead. The mask
    // below also drops the type bits, so a mode from FSRefGetMode can be passed as it is: 0100644
    // becomes 0644.
    if (!StatPath(ref.path.constData(), st, false) || S_ISLNK(st.st_mode)) return false;
    return ::chmod(ref.path.constData(), static_cast<mode_t>(mode & 07777)) == 0;
}

bool FSRefSetTypeCreator(const FSRef& ref, uint32_t type, uint32_t creator) {
    return SetFileTypeCreator(ref.path.constData(), type, creator);
}

bool FSRefSetDates(const FSRef& ref, const UTCDateTime& date) {
    if (ref.path.isEmpty()) return false;
    // UTIME_OMIT keeps the access time as it is; only the second entry, the modification date, is
    // written.
    const timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(date, true)};
    return utimensat(AT_FDCWD, ref.path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PathSetModDate(const char* path, const UTCDateTime& date) {
    if (!path || !*path) return false;
    const timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(date, true)};
    return utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool DescriptorSetModDate(int fd, const UTCDateTime& date) {
    if (fd < 0) return false;
    const timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(date, true)};
    return futimens(fd, times) == 0;
}

int64_t CatalogInfoSize(const FSCatalogInfo& info, int kind) {
    switch (kind) {
    case kSizeDataLogical:
        return info.dataLogicalSize;
    case kSizeAllLogical:
        return info.dataLogicalSize + info.rsrcLogicalSize;
    case kSizeAllPhysical:
        return info.dataPhysicalSize + info.rsrcPhysicalSize;
    case kSizeResource:
        return std::min(info.rsrcLogicalSize, info.rsrcPhysicalSize);
    default:
        return 0;
    }
}

bool FSRefSize(const FSRef& ref, int kind, int64_t& size) {
    FSCatalogInfo info;
    if (!FSRefGetCatalogInfo(ref, info)) return false;
    size = CatalogInfoSize(info, kind);
    return true;
}

bool FSRefSizeResolvingAlias(const FSRef& ref, int kind, int64_t& size, UTCDateTime* date,
                             bool resolveAlias) {
    (void)resolveAlias; // no Finder aliases here
    FSCatalogInfo info;
    if (!FSRefGetCatalogInfo(ref, info)) return false;
    size = info.isFolder ? 0 : CatalogInfoSize(info, kind);
    if (date) *date = info.contentModDate;
    return true;
}

int OpenDataFork(const FSRef& ref, int permission, int* fork) {
    if (!fork) return -38;
    if (ref.path.isEmpty()) return ENOENT;
    // An unknown permission opens for reading. There is no O_CREAT, so a missing item gives
    // ENOENT, and O_CLOEXEC keeps the descriptor out of programs started later.
    int flags = O_RDONLY;
    if (permission == kForkWrite) flags = O_WRONLY;
    if (permission == kForkReadWrite) flags = O_RDWR;
    const int fd = ::open(ref.path.constData(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    *fork = fd;
    return 0;
}

// read may return fewer bytes than asked, so the loop goes on from `done`. End of file before
// `count` gives false, with the bytes that came left in the buffer and the position moved on; a
// `count` of 0 gives true without reading.
bool ReadForkBytes(int fork, void* buffer, size_t count) {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fork, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void CloseDataFork(int fork) {
    if (fork >= 0) ::close(fork);
}

// --- By path ---------------------------------------------------------------------------------------

int64_t LocalFileSize(const char* path) {
    struct stat st {};
    return StatPath(path, st, false) ? int64_t(st.st_size) : 0;
}

bool LocalFileDateAndSize(const char* path, UTCDateTime* date, int64_t* size, bool followLinks) {
    struct stat st {};
    if (!StatPath(path, st, followLinks)) return false;
    // The fraction is cut, not rounded: 10.9 seconds gives 10. Compare it with dates that are also
    // in whole seconds.
    if (date) *date = ModDate(st, false);
    if (size) *size = st.st_size;
    return true;
}

bool SetFileModDate(const char* path, const UTCDateTime& date) {
    return PathSetModDate(path, date);
}

bool SetFileMode(const char* path, uint32_t mode) {
    if (!path || !*path) return false;
    return ::chmod(path, static_cast<mode_t>(mode & 07777)) == 0;
}

bool SetFileTypeCreator(const char* path, uint32_t type, uint32_t creator) {
    if (!path || !*path || ::access(path, F_OK) != 0) return false;
    // Both results are taken before they are combined, so a failure on the type does not keep the
    // creator from being set.
    const bool typeSet = SetCode(path, kTypeCodeAttribute, type);
    const bool creatorSet = SetCode(path, kCreatorCodeAttribute, creator);
    return typeSet && creatorSet;
}

bool GetFileTypeCreator(const char* path, uint32_t& type, uint32_t& creator) {
    if (!path || !*path || ::access(path, F_OK) != 0) return false;
    type = GetCode(path, kTypeCodeAttribute);
    creator = GetCode(path, kCreatorCodeAttribute);
    return true;
}

void ClearPartialFileType(const char* path) {
    if (!path || !*path) return;
    // SetFinderDownloadProgress writes a different type code, so its marks stay here and need
    // ClearFinderDownloadProgress.
    if (GetCode(path, kTypeCodeAttribute) == kPartialFileType) SetFileTypeCreator(path, 0, 0);
}

bool IsFolderPath(const char* path) {
    struct stat st {};
    // Follows a final link, so a link to a folder counts here, while FSRefIsFolder says no to it.
    return StatPath(path, st, true) && S_ISDIR(st.st_mode);
}

bool IsFinderAlias(const char*) {
    return false;
}

bool FileExists(const char* path) {
    struct stat st {};
    return StatPath(path, st, false);
}

bool OpenWithDefaultApp(const char* path) {
    if (!FileExists(path)) return false;
    // An absolute path cannot be mistaken for an option of the opener.
    const QString file = QFileInfo(QFile::decodeName(path)).absoluteFilePath();
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{file});
}

int64_t FreeSpaceForPath(const char* path) {
    if (!path || !*path) return -1;
    const int64_t space = FreeSpace(path);
    if (space >= 0) return space;
    // Covers a file not created yet. Only one level up is tried, so a path whose parent is missing
    // too gives -1; a full volume gives 0.
    return FreeSpace(ParentFolder(path).c_str());
}

void SetFinderDownloadProgress(const char* path, double fraction) {
    if (!path || !*path || !FileExists(path)) return;
    // Must come before the clamp, which would let NaN through.
    if (!std::isfinite(fraction)) fraction = 0;
    // The text below keeps one decimal, so 0.37 is written as 0.4 and 0.96 already as 1.0.
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Always '.' as the decimal point, whatever the locale.
    const QByteArray text = QByteArray::number(fraction, 'f', 1);
    if (setxattr(path, kProgressAttribute, text.constData(), static_cast<size_t>(text.size()), 0) != 0 &&
        NoXattrSupport(errno))
        return;
    SetFileTypeCreator(path, FourCharCode("brok"), FourCharCode("MACS"));
}

void ClearFinderDownloadProgress(const char* path) {
    if (!path || !*path) return;
    // A file that carries none of the marks is left alone.
    if (!HasAttribute(path, kProgressAttribute) && !HasAttribute(path, kTypeCodeAttribute) &&
        !HasAttribute(path, kCreatorCodeAttribute))
        return;
    removexattr(path, kProgressAttribute);
    // Null times set both access and modification time to now. A caller that wants another date on
    // the file must set it after this call.
    utimensat(AT_FDCWD, path, nullptr, 0);
    SetFileTypeCreator(path, 0, 0);
}
