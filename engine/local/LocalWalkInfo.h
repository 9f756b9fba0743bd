// Walks over local folder trees: counting folders, files and bytes before an upload or a copy,
// summing a tree's size and setting permissions on a whole tree. They run on the caller's
// thread, lock nothing, poll the cancel callback before every entry and touch no interface.
// No walk follows a symbolic link (a link given as the starting point excepted where said), so a
// loop of links cannot hold a walk up; a folder met again below itself is not entered again.
#pragma once

#include "engine/text/CString.h"
#include "engine/core/PlatformObject.h"

#include <cstdint>

// True stops the walk.
using LocalWalkCancel = bool (*)(void* data);
// An item whose permissions could not be set: its path and the system's error number (0 when
// the permissions read back differ from the ones set).
using LocalWalkFailure = void (*)(void* data, const char* item, int error);

// The state of one walk.
class LocalWalkInfo {
public:
    LocalWalkInfo() = default;
    LocalWalkInfo(const LocalWalkInfo&) = delete;
    LocalWalkInfo& operator=(const LocalWalkInfo&) = delete;
    virtual ~LocalWalkInfo() = default;

    // Sets both counts and clears the total.
    void Reset(int32_t fileCount, int32_t folderCount);
    void SetMode(int32_t mode) { iMode = mode; }

    int32_t iFolderCount = 0; // folders met so far
    int32_t iFileCount = 0;   // other items met so far
    int32_t iMode = 0;        // permission bits that SetLocalTreePermissions applies
    CString iName;            // the owner's
    int64_t iCounter1 = 0;    // the owner's
    int64_t iCounter2 = 0;
    PlatformObject iAttachment;
    uint64_t iTotal = 0; // bytes counted by the last CountLocalTree
};

// Counts the folders and other items below the folder into `info` (links count as items and
// add no bytes) and answers the bytes of the regular files, which also go to the total. -1 when
// stopped (or out of memory), 0 for a null or empty path or a folder that cannot be opened.
// Folders below that cannot be opened count but add nothing.
int64_t CountLocalTree(LocalWalkInfo& info, const char* path, LocalWalkCancel cancel, void* data);

// The bytes of the regular files under the path, staying on its device; links, folders and
// unreadable entries add nothing. With `follow` a link given as the path itself is followed.
uint64_t LocalTreeSize(const char* path, bool follow);

enum LocalPermissionScope : int {
    kPermissionsAll = 0,
    kPermissionsFilesOnly = 1,
    kPermissionsFoldersOnly = 2,
};

// Gives every item below the folder (not the folder itself) info's mode, each folder after its
// contents. True when every item got it; a failure is reported through `failure` (optional)
// and the walk goes on. Symbolic links are left alone: changing one would change its target,
// which may lie outside the tree. False also when a folder cannot be read or when stopped.
bool SetLocalTreePermissions(const LocalWalkInfo& info, const char* folder, LocalWalkCancel cancel,
                             void* data, int scope, LocalWalkFailure failure);
