/*
 * Runs one count at a time on the worker thread and hands the totals back through plain fields
 * guarded by iDone. A Start method clears the old results, sets iDone false and launches Run. Run
 * walks either the single path or the items of the copied list and sets iDone true as its last
 * step. The result fields carry no lock of their own, so a reader has to see iDone true first.
 */
#include "local/CLocalCounter.h"

#include <sys/stat.h>

namespace {

// A fork size this large is no size a file has.
constexpr int64_t kImplausibleSize = int64_t(1) << 40;

} // namespace

CLocalCounter::CLocalCounter() {
    iDone.Set(true);
}

CLocalCounter::~CLocalCounter() = default;

bool CLocalCounter::Cancelled(void* self) {
    return static_cast<CLocalCounter*>(self)->StopRequested();
}

bool CLocalCounter::StartForPath(const QByteArray& path, int32_t option) {
    // A run still leaving Run is not waited for: the caller tries again later.
    if (IsRunning()) return false;
    iBytes = 0;
    iAllocatedBytes = 0;
    iList.reset();
    iDone.Set(false);
    iPath = path;
    iOption = option;
    if (Start()) return true;
    // Without this a failed start would leave a polling owner waiting for ever.
    iDone.Set(true);
    return false;
}

bool CLocalCounter::StartForList(const CFileInfoList& list, int32_t option) {
    if (IsRunning()) return false;
    iBytes = 0;
    iAllocatedBytes = 0;
    iDone.Set(false);
    iList = std::make_unique<CFileInfoList>(list);
    iPath.clear();
    iOption = option;
    if (Start()) return true;
    iDone.Set(true);
    return false;
}

void CLocalCounter::Run() {
    iWalk.SetMode(iOption);
    iWalk.Reset(0, 0);
    int64_t result = 0;
    if (!iList) {
        // An empty path, or one of 1024 bytes or more, is not walked and ends as a count of zero.
        if (iPath.isEmpty() || iPath.size() >= 1024) {
            result = 0;
        } else {
            result = CountLocalTree(iWalk, iPath.constData(), &CLocalCounter::Cancelled, this);
            iAllocatedBytes = int64_t(iWalk.iTotal);
        }
    } else {
        int32_t files = 0, folders = 0;
        FileInfoClass* entry = nullptr;
        for (int i = 0; iList->GetNext(entry, i);) {
            if (StopRequested()) {
                result = -1;
                break;
            }
            const char* path = entry->iPath.Value();
            struct stat st;
            if (!path || lstat(path, &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                // The walk carries on from the totals so far, plus one for the listed folder
                // itself: after 3 files and 1 folder it begins at 3 and 2.
                iWalk.Reset(files, folders + 1);
                const int64_t walked = CountLocalTree(iWalk, path, &CLocalCounter::Cancelled, this);
                if (walked < 0) {
                    result = -1;
                    break;
                }
                result += walked;
                iAllocatedBytes += int64_t(iWalk.iTotal);
                files = iWalk.iFileCount;
                folders = iWalk.iFolderCount;
            } else {
                ++files;
                const int64_t logical = st.st_size < kImplausibleSize ? int64_t(st.st_size) : 0;
                // st_blocks counts units of 512 bytes whatever the file system's block size, so 8
                // blocks are 4096 bytes.
                const int64_t physical = int64_t(st.st_blocks) * 512;
                result += logical;
                iAllocatedBytes += physical < kImplausibleSize ? physical : 0;
            }
        }
        if (result >= 0) {
            iWalk.iFileCount = files;
            iWalk.iFolderCount = folders;
        }
        iList.reset();
    }
    // A negative result means the count was cancelled; both byte totals then read zero instead of
    // a partial sum.
    iBytes = result < 0 ? 0 : result;
    if (result < 0) iAllocatedBytes = 0;
    iDone.Set(true);
}
