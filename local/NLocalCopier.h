// Copies, moves, links and duplicates local files and folders for one pane, on a worker thread.
// The sizes are measured first so the progress has a total; then the items are done one at a
// time, last item of the list first. An item in the way is asked about through the channel
// (replace, skip, new name, each "for all"); a failure is told with OK and Stop. A copy is made
// under a hidden part name beside its destination and takes the item's name only once it is
// complete, so no partial destination ever looks complete; a move across file systems deletes
// its source only after the copy was complete and of the same size, file by file. Items the
// system refuses with access denied are offered, after all others, to the privileged helper
// (NPrivilegedHelper) once the user agreed.
//
// Progress, status texts, questions and the end (message 4) go through CLocalCopierPC to the
// window's document, with the pane as context. Stop (Abort) ends the work within a second,
// wherever it is.
#pragma once

#include "engine/core/CPortComm.h"
#include "engine/core/CThread.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class CLocalCopierPC : public CPortComm {
public:
    CLocalCopierPC() : CPortComm(kPortCommLocal) {}
    // Stops go through the copier's own flag.
    bool IsAborted() override { return false; }
};

class NLocalCopier : public CThread {
public:
    // The operations (the drag operation codes).
    enum Operation : int { kCopy = 1, kLink = 2, kMove = 16 };
    // Question codes the copier asks with (iLastError).
    enum Question : int { kFolderExists = 37, kFileExists = 38, kMessage = 63 };

    NLocalCopier();
    ~NLocalCopier() override;

    // --- main thread ---
    // Starts an operation on the sources that exist (others are dropped silently). `to` is the
    // destination folder; for a single item whose `to` is not an existing folder, the item's
    // full destination; empty duplicates every item beside itself under a free name.
    // `warnExisting`: an item in the way is asked about (else it is replaced). False while an
    // operation runs, for an unknown operation, or when no source exists.
    bool MoveOrCopy(const QStringList& sources, const QString& to, int operation, bool warnExisting);
    // Stops the operation: the item being copied is dropped (its part file removed) and the
    // end is sent.
    void Abort();
    bool CopyInProgress() const { return iInProgress.load(); }
    // The question being asked: its code, its buttons (answer bits) and, for kMessage, its text.
    int iLastError() const { return iLastError_.load(); }
    uint32_t iButtons() const { return iButtons_.load(); }
    CLocalCopierPC* PortComm() { return &iPortComm; }
    // The folders that changed (destinations, and sources of a move), for the panes to refresh.
    QStringList ChangedFolders();
    // Runs a privileged operation for items the system refused (the helper through pkexec), on
    // the worker; answers "" or the error text.
    using PrivilegedRunner =
        std::function<QString(const QString& operation, const QStringList& paths, const std::function<bool()>& stop)>;

    // --- any thread ---
    // Where an item goes: `to` itself for the single-item case above, else the folder joined with
    // the item's name (a free name beside the source for a duplicate, "" when none is free).
    static QString DestItemPath(const QString& source, const QString& to, bool oneItemOnly);
    static QString DestParentPath(const QString& source, const QString& to, bool oneItemOnly);
    // The hidden name a copy is made under before it takes its own.
    static QString PartPathFor(const QString& destination);

protected:
    void Run() override;
    void Shutdown() override;

private:
    struct Item;
    bool ThreadShouldStop();
    int Ask(int code, uint32_t buttons, const void* data, QString* reply = nullptr);
    // The error sheet: true to go on (OK), false to stop.
    bool ReportError(const QString& source, int error);
    bool ReportText(const QString& text, uint32_t buttons);
    enum class Result { kDone, kSkipped, kFailed, kDenied, kStopped };
    Result DoItem(const QString& source, const QString& destination);
    Result CopyTree(const QString& source, const QString& destination, int* error);
    Result CopyFile(const QByteArray& source, const QByteArray& destination, uint64_t size, int* error);
    Result CommitCopy(const QString& part, const QString& destination, int* error);
    bool RemoveTree(const QString& path, int* error);
    bool VerifyTree(const QString& source, const QString& copy);
    void PrivilegedPass();
    void NoteChanged(const QString& folder);

    CLocalCopierPC iPortComm;
    QStringList iTempArray;
    QStringList iCopyByFinder;
    QString iTo_;
    bool iCopyToParentItself = false;
    bool iOneItemOnly = false;
    bool iWarnExisting = true;
    int iDragOperation = kCopy;
    std::atomic<bool> iInProgress{false};
    std::atomic<int> iLastError_{0};
    std::atomic<uint32_t> iButtons_{0};
    CProtected<bool> iThreadShouldStop;
    // The answer "for all" of the item-exists question (0: none yet).
    int iExistsAnswer = 0;
    PrivilegedRunner iPrivileged;
    std::mutex iChangedLock;
    QStringList iChanged;
};
