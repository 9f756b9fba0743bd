/*
 * Gives engine code a set of free functions over the platform layer. Questions about paths,
 * permissions, addresses and file types pass straight to NAppHelp or PathRules, while the cache
 * folder, tree removal and the two settings are worked out here. The clipboard hook and the S3
 * host override are the only lasting state; one mutex guards both, and readers take copies under
 * it. DeleteLocalItem and RemoveLocalItem share one recursive remover and differ in how they
 * report an item that is not there.
 */
#include "engine/core/AppBridge.h"

#include "common/base/NAppHelp.h"
#include "platform/PathRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kDefaultS3Host[] = "s3.amazonaws.com";

std::mutex gSettingsLock;
std::function<void()> gClearPasteboardHook;
std::string gS3HostOverride;

// Call it right after the failing call, before errno can change. ENOTDIR counts too: when a parent
// is no longer a folder, nothing exists under that name.
bool Vanished() {
    return errno == ENOENT || errno == ENOTDIR;
}

// Removes name (relative to dirFd) and, for a folder, everything below it. Works on descriptors
// with O_NOFOLLOW so that a folder swapped for a link while we walk is never entered.
bool RemoveTreeAt(int dirFd, const char* name) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Vanished();
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0 || Vanished();

    bool ok = true;
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ok = false; // an empty folder we may not read can still go below
    } else if (DIR* dir = fdopendir(fd)) {
        // The walk goes on after a failure, so one stubborn entry does not keep its siblings.
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            if (!RemoveTreeAt(dirfd(dir), entry->d_name)) ok = false;
        }
        closedir(dir);
    } else {
        close(fd);
        ok = false;
    }
    // Only an empty folder can be removed this way, so success proves that everything below is
    // gone, whatever ok says. A folder that vanished by itself counts only when the walk had no
    // failure.
    if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0) return true;
    return errno == ENOENT && ok;
}

// Makes the folder when it is missing (parents as needed, the folder itself for the user alone).
bool MakeFolder(const QString& path) {
    if (QFileInfo(path).isDir()) return true;
    QDir().mkpath(PathRules::DeletingLastComponent(path));
    QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The disk decides, not the results of the two calls above: a folder that another thread made
    // meanwhile is a success.
    return QFileInfo(path).isDir();
}

} // namespace

QString ResolveSymlinksAndAliases(const char* path) {
    if (!path) return QString();
    return NAppHelp::StringByResolvingSymlinksAndAliasesFor(QFile::decodeName(path));
}

bool AppHelpGetMyIPAddress(uint32_t* address) {
    return NAppHelp::GetMyIPAddress(address);
}

void ClearGeneralPasteboard() {
    // The hook is copied and runs without the lock; one that installs another hook would otherwise
    // deadlock.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(gSettingsLock);
        hook = gClearPasteboardHook;
    }
    if (hook) hook();
}

void SetClearGeneralPasteboardHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(gSettingsLock);
    gClearPasteboardHook = std::move(hook);
}

int ListRecordMode() {
    return 2;
}

std::string DefaultS3Host() {
    std::lock_guard<std::mutex> lock(gSettingsLock);
    return gS3HostOverride.empty() ? std::string(kDefaultS3Host) : gS3HostOverride;
}

void SetDefaultS3Host(const std::string& host) {
    std::lock_guard<std::mutex> lock(gSettingsLock);
    gS3HostOverride = host;
}

uint16_t AppHelpGetPermCode(const char* text) {
    return NAppHelp::GetPermCode(text);
}

std::string AppHelpGetPermString(uint16_t mode) {
    return NAppHelp::GetPermString(mode);
}

std::string TemporaryFolderPath() {
    return QFile::encodeName(QDir::tempPath()).toStdString();
}

bool AppHelpNSPathToUnix(const QString& path, char* buffer, size_t capacity) {
    return NAppHelp::NSPathToUnix(path, buffer, capacity);
}

QString AppHelpConvertSizeToBytes(uint64_t count) {
    return NAppHelp::ConvertSizeToBytes(count);
}

std::string OfflineCacheFolderPath(bool isPrivate) {
    const QString cache = NAppHelp::MainCacheFolder();
    if (cache.isEmpty()) return std::string();
    const QString offline = PathRules::AppendingComponent(cache, QStringLiteral("Offline"));
    // The private form needs the parent too, or the very first private cache could not be made.
    if (!MakeFolder(offline)) return std::string();
    if (!isPrivate) return QFile::encodeName(offline).toStdString();

    const QByteArray pattern = QFile::encodeName(offline + QStringLiteral("/mrluXXXXXX"));
    char path[1024];
    // One byte is kept for the terminator: a pattern of 1023 bytes fits, one of 1024 is refused.
    // The writable copy is needed because mkdtemp puts the chosen name over the six X's in place.
    if (size_t(pattern.size()) >= sizeof path) return std::string();
    std::memcpy(path, pattern.constData(), size_t(pattern.size()));
    path[pattern.size()] = '\0';
    if (!mkdtemp(path)) return std::string();
    return std::string(path);
}

bool DeleteLocalItem(const char* path) {
    if (!path || !*path) return false;
    return RemoveTreeAt(AT_FDCWD, path);
}

bool RemoveLocalItem(const QString& path) {
    if (path.isEmpty()) return false;
    const QByteArray fs = QFile::encodeName(path);
    struct stat st;
    // A NUL inside the name would end it early for the system calls, and a shorter path would be
    // removed instead. lstat looks at the link itself, so a dangling link still counts as an item.
    if (fs.contains('\0') || lstat(fs.constData(), &st) != 0) return false;
    return RemoveTreeAt(AT_FDCWD, fs.constData());
}

QString PathLastComponentRetained(const QString& path) {
    return PathRules::LastComponent(path);
}

QString PathDeletingLastComponentRetained(const QString& path) {
    return PathRules::DeletingLastComponent(path);
}

QString AppHelpMimeType(const QString& path) {
    return NAppHelp::MimeTypeForFileAtPath(path);
}
