#include "engine/local/LocalWalkInfo.h"

#include "engine/local/LocalWalkFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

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
};

// Never through a link: the item is changed itself or not at all.
bool ApplyMode(PermissionWalk& walk, const std::string& item) {
    int error = 0;
    if (::fchmodat(AT_FDCWD, item.c_str(), walk.mode, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        // Where the system cannot change a mode without following links, the item was seen
        // to be no link a moment ago.
        if (error == EOPNOTSUPP && ::chmod(item.c_str(), walk.mode) == 0) error = 0;
    }
    if (error == 0) {
        struct stat st {};
        if (::lstat(item.c_str(), &st) != 0)
            error = errno;
        else if ((st.st_mode & 0777) == (walk.mode & 0777))
            return true;
    }
    if (walk.failure) walk.failure(walk.data, item.c_str(), error);
    return false;
}

bool SetFolder(PermissionWalk& walk, const std::string& folder) {
    std::vector<std::string> names;
    if (!ReadNames(folder, names)) return false;
    bool result = true;
    for (const std::string& name : names) {
        if (walk.cancel && walk.cancel(walk.data)) {
            walk.stopped = true;
            return false;
        }
        const std::string child = Child(folder, name);
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) {
            if (walk.failure) walk.failure(walk.data, child.c_str(), errno);
            result = false;
            continue;
        }
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            if (walk.ancestors.Enter(st)) {
                if (!SetFolder(walk, child)) result = false;
                walk.ancestors.Leave();
                if (walk.stopped) return false;
            }
            if (walk.scope == kPermissionsFilesOnly) continue;
        } else if (walk.scope == kPermissionsFoldersOnly) {
            continue;
        }
        if (!ApplyMode(walk, child)) result = false;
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
        struct stat st {};
        if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        walk.ancestors.Enter(st);
        return SetFolder(walk, folder);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
