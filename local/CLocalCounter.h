// Counts the folders, files and bytes of a local folder tree, or of a list of local items, on
// a worker thread of its own. The owner polls the done flag (under its lock) and reads the
// results only after it reads true; nothing else is shared while a count runs.
#pragma once

#include "engine/core/CProtected.h"
#include "engine/core/CThread.h"
#include "engine/local/LocalWalkInfo.h"
#include "engine/records/CFileInfoList.h"

#include <QByteArray>
#include <cstdint>
#include <memory>

class CLocalCounter : public CThread {
public:
    CLocalCounter();
    ~CLocalCounter() override;

    // Counts the tree below the path (its file-system form). False while the previous count
    // has not yet left its thread (the owner tries again on its next tick).
    bool StartForPath(const QByteArray& path, int32_t option);
    // Counts the items of the list (a deep copy is taken).
    bool StartForList(const CFileInfoList& list, int32_t option);

    // True while no count runs.
    bool Done() { return iDone.Get(); }

    // Read only after Done() answered true.
    int64_t Bytes() const { return iBytes; }
    int64_t AllocatedBytes() const { return iAllocatedBytes; }
    int32_t Files() const { return iWalk.iFileCount; }
    int32_t Folders() const { return iWalk.iFolderCount; }

protected:
    void Run() override;

    LocalWalkInfo iWalk;
    QByteArray iPath;
    std::unique_ptr<CFileInfoList> iList;
    CProtected<bool> iDone;
    int64_t iBytes = 0;
    int64_t iAllocatedBytes = 0;
    int32_t iOption = 0;

private:
    static bool Cancelled(void* self);
};
