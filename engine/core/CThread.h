// The base of every object that runs work on a worker thread: each Start runs Run once on a
// new detached thread. Stop requests are flags the worker polls; nothing is cancelled by force.
//
// The owner's thread (the main thread) never waits for a worker: Start refuses while a run is
// still inside Run instead of waiting for it, and letting go does not wait either.
//
// Lifetime. A worker may outlive its owner, so an object is made with Create and owned through
// the CThreadPtr it returns, while every started worker holds a shared reference of its own.
// When the owner lets go (the CThreadPtr is reset or destroyed, on the owner's thread):
//   1. a message channel the object carries (CPortComm) is retired: nothing it still sends is
//      delivered, and a question it waits in, or asks later, is answered with stop at once;
//   2. Shutdown runs: subclasses tell their own work to stop and then call CThread::Shutdown,
//      which requests a stop; neither waits for the worker;
//   3. the owner's reference is dropped. The object is destroyed right there when no worker
//      holds it, otherwise on the worker's thread as soon as that worker leaves Run, so a
//      late worker never runs on freed memory and its results go nowhere.
// Hence destructors of subclasses must not assume the main thread, and what an owner must
// do before letting go belongs in Shutdown, not in the destructor.
#pragma once

#include "engine/core/CProtected.h"

#include <memory>
#include <mutex>
#include <semaphore>
#include <utility>

class CThread : public std::enable_shared_from_this<CThread> {
public:
    struct Deleter {
        void operator()(CThread* thread) const;
    };

    template <typename T, typename... Args>
    static std::unique_ptr<T, Deleter> Create(Args&&... args) {
        auto shared = std::make_shared<T>(std::forward<Args>(args)...);
        T* object = shared.get();
        object->iOwnerRef = std::move(shared);
        return std::unique_ptr<T, Deleter>(object);
    }

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    virtual ~CThread();

    // Starts a new worker. False, at once, while a previous run has not yet ended (callers that
    // must not be refused check their own busy state first), when no thread could be made, or
    // when the object was not made by Create.
    bool Start(bool arg = false);

    void RequestStop();
    void ClearStop();
    bool StopRequested();

    // Whether a started worker has not yet left Run.
    bool IsRunning();

    // Polls every 100 ms, without limit, until the worker has left Run. Never on the owner's
    // thread of an application: it is for workers and tests.
    void WaitUntilFinished();

protected:
    CThread();

    // The work of one start, on the worker thread.
    virtual void Run() = 0;

    // The owner's last call, on the owner's thread; overrides end by calling this one. Asks the
    // worker to stop and returns without waiting for it.
    virtual void Shutdown();

    // Called by Run on the worker when it is done with the object: a Start may come from now
    // on. Nothing of the object may be touched afterwards but returning from Run.
    void EndRun();

    static constexpr unsigned char kAlive = 175;

    CProtected<unsigned char> iLifeState;
    CProtected<bool> iStopRequest;
    CProtected<bool> iStartArg;
    CProtected<bool> iRunning;

private:
    static void ThreadEntry(std::shared_ptr<CThread> self, unsigned long run);
    void Release();

    // Orders Start, EndRun and the end of ThreadEntry: a run that ended early must not mark a
    // later run as ended.
    std::mutex iRunLock;
    unsigned long iRunNumber = 0;

    // The owner's reference; dropped when the owner lets go.
    std::shared_ptr<CThread> iOwnerRef;
};

template <typename T>
using CThreadPtr = std::unique_ptr<T, CThread::Deleter>;

// Takes the lock without blocking; while someone else holds it, returns false as soon as the
// flag (a client's abort flag) is true, otherwise tries again every 100 ms. True once locked;
// the caller unlocks.
bool LockUnlessAborted(std::mutex& mutex, CProtected<bool>& flag);

// The same for a signal that one worker takes and another gives.
bool LockUnlessAborted(std::binary_semaphore& signal, CProtected<bool>& flag);
