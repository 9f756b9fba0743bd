#include "engine/local/LocalWalkInfo.h"

#include "engine/local/LocalWalkFolder.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using LocalWalkFolder::Ancestors;
using LocalWalkFolder::Child;
using LocalWalkFolder::ReadNames;

namespace {

constexpr int64_t kStopped = -1;

struct CountWalk {
    LocalWalkInfo& info;
    LocalWalkCancel cancel;
    void* data;
    Ancestors ancestors;
};

int64_t CountFolder(CountWalk& walk, const std::string& folder) {
    std::vector<std::string> names;
    if (!ReadNames(folder, names)) return 0;
    int64_t sum = 0;
    for (const std::string& name : names) {
        if (walk.cancel && walk.cancel(walk.data)) return kStopped;
        const std::string child = Child(folder, name);
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            ++walk.info.iFolderCount;
            if (!walk.ancestors.Enter(st)) continue;
            const int64_t below = CountFolder(walk, child);
            walk.ancestors.Leave();
            if (below == kStopped) return kStopped;
            sum += below;
        } else {
            ++walk.info.iFileCount;
            if (S_ISREG(st.st_mode)) sum += st.st_size;
        }
    }
    walk.info.iTotal = static_cast<uint64_t>(sum);
    return sum;
}

uint64_t SizeFolder(Ancestors& ancestors, const std::string& folder, dev_t device) {
    std::vector<std::string> names;
    if (!ReadNames(folder, names)) return 0;
    uint64_t sum = 0;
    for (const std::string& name : names) {
        const std::string child = Child(folder, name);
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            sum += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode) && st.st_dev == device && ancestors.Enter(st)) {
            sum += SizeFolder(ancestors, child, device);
            ancestors.Leave();
        }
    }
    return sum;
}

struct PermissionWalk {
    mode_t mode;
    LocalWalkCancel cancel;
    void* data;
    int scope;
    LocalWalkFailure failure;
    Ancestors ancestors;
    bool stopped = false;

    void Fail(const std::string& item, int error) const {
        if (failure) failure(data, item.c_str(), error);
    }
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A descriptor closed with its holder, also when the walk runs out of memory.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fFd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }
    int Get() const { return fFd; }
    bool IsOpen() const { return fFd >= 0; }
    void Reset(int fd = -1) {
        if (fFd >= 0) ::close(fFd);
        fFd = fd;
    }

private:
    int fFd;
};

// The names of the folder open at `fd`, read through a descriptor of its own.
bool ReadNamesAt(int fd, std::vector<std::string>& names) {
    names.clear();
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return true;
}

// 0 when the item open at `fd` has the mode now, else the error.
int ModeByDescriptor(int fd, mode_t mode) {
    if (::fchmod(fd, mode) != 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    return (st.st_mode & 0777) == (mode & 0777) ? 0 : -1;
}

// Changes the item called `name` in the folder open at `folder`, never through a link: the item
// is opened without following one and changed by its descriptor. Items that cannot be opened
// for reading (no read right, devices, sockets) go through fchmodat without following, which
// refuses a link. A link swapped in since the item was looked at is left alone and reported.
int ModeByName(int folder, const std::string& name, mode_t mode) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        const int fd =
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            const int error = ModeByDescriptor(fd, mode);
            ::close(fd);
            return error;
        }
        if (errno == ELOOP) return ELOOP;
    }
    if (::fchmodat(folder, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == EOPNOTSUPP ? ELOOP : errno;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return (st.st_mode & 0777) == (mode & 0777) ? 0 : -1;
}

bool Report(PermissionWalk& walk, const std::string& item, int error) {
    if (error == 0) return true;
    walk.Fail(item, error < 0 ? 0 : error);
    return false;
}

// Walks the folder open at `folder` by descriptors alone, so that no folder or item can be
// swapped for a link between the look at it and its change. While a subfolder is walked the
// folder's own descriptor is closed and found again through the subfolder's "..", so a deep
// tree holds two descriptors, not one per level; `folder` then holds another number for the
// same folder, or nothing when it moved away meanwhile (which stops the walk).
bool SetFolder(PermissionWalk& walk, Descriptor& folder, const std::string& path) {
    std::vector<std::string> names;
    if (!ReadNamesAt(folder.Get(), names)) return false;
    struct stat self {};
    if (::fstat(folder.Get(), &self) != 0) return false;
    bool result = true;
    for (const std::string& name : names) {
        if (walk.cancel && walk.cancel(walk.data)) {
            walk.stopped = true;
            return false;
        }
        const std::string child = Child(path, name);
        struct stat st {};
        if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            walk.Fail(child, errno);
            result = false;
            continue;
        }
        if (S_ISLNK(st.st_mode)) continue;
        if (!S_ISDIR(st.st_mode)) {
            if (walk.scope == kPermissionsFoldersOnly) continue;
            if (!Report(walk, child, ModeByName(folder.Get(), name, walk.mode))) result = false;
            continue;
        }

        Descriptor sub(::openat(folder.Get(), name.c_str(), kFolderFlags));
        if (!sub.IsOpen()) {
            const int error = errno;
            result = false;
            // Replaced by a link or a file since: not ours to change.
            if (error == ELOOP || error == ENOTDIR) {
                walk.Fail(child, ELOOP);
                continue;
            }
            // Unreadable: its contents stay as they are, but the folder itself may still be set.
            if (walk.scope != kPermissionsFilesOnly)
                Report(walk, child, ModeByName(folder.Get(), name, walk.mode));
            continue;
        }
        struct stat subStat {};
        if (::fstat(sub.Get(), &subStat) == 0 && walk.ancestors.Enter(subStat)) {
            folder.Reset();
            if (!SetFolder(walk, sub, child)) result = false;
            walk.ancestors.Leave();
            if (sub.IsOpen()) {
                folder.Reset(::openat(sub.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                struct stat back {};
                if (folder.IsOpen() && (::fstat(folder.Get(), &back) != 0 || back.st_dev != self.st_dev ||
                                        back.st_ino != self.st_ino))
                    folder.Reset();
            }
            if (!folder.IsOpen()) {
                // The tree moved while the walk was inside it: the rest is out of reach.
                walk.Fail(path, ENOENT);
                walk.stopped = true;
                return false;
            }
            if (walk.stopped) return false;
        }
        if (walk.scope != kPermissionsFilesOnly &&
            !Report(walk, child, ModeByDescriptor(sub.Get(), walk.mode)))
            result = false;
    }
    return result;
}

} // namespace

void LocalWalkInfo::Reset(int32_t fileCount, int32_t folderCount) {
    iFileCount = fileCount;
    iFolderCount = folderCount;
    iTotal = 0;
}

int64_t CountLocalTree(LocalWalkInfo& info, const char* path, LocalWalkCancel cancel, void* data) {
    if (!path || !*path) return 0;
    try {
        CountWalk walk{info, cancel, data, {}};
        struct stat st {};
        if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
        walk.ancestors.Enter(st);
        return CountFolder(walk, path);
    } catch (const std::bad_alloc&) {
        return kStopped;
    }
}

uint64_t LocalTreeSize(const char* path, bool follow) {
    if (!path || !*path) return 0;
    try {
        struct stat st {};
        if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return 0;
        if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
        if (!S_ISDIR(st.st_mode)) return 0;
        Ancestors ancestors;
        ancestors.Enter(st);
        return SizeFolder(ancestors, path, st.st_dev);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool SetLocalTreePermissions(const LocalWalkInfo& info, const char* folder, LocalWalkCancel cancel,
                             void* data, int scope, LocalWalkFailure failure) {
    if (!folder || !*folder) return false;
    try {
        PermissionWalk walk{static_cast<mode_t>(info.iMode) & 07777, cancel, data, scope, failure, {}};
        // The starting folder may be given through a link; nothing below it is.
        Descriptor top(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!top.IsOpen() || ::fstat(top.Get(), &st) != 0) return false;
        walk.ancestors.Enter(st);
        return SetFolder(walk, top, folder);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
