#include "engine/core/CThread.h"

#include "engine/core/CPortComm.h"
#include "engine/core/EngineClock.h"

#include <QtGlobal>
#include <system_error>
#include <thread>

namespace {

constexpr std::int64_t kPollMicroseconds = 100000;

template <typename TryLock>
bool LockPolling(TryLock tryLock, CProtected<bool>& flag) {
    while (!tryLock()) {
        if (flag.Get()) return false;
        SleepMicroseconds(kPollMicroseconds);
    }
    return true;
}

} // namespace

CThread::CThread() {
    iStopRequest.Set(false);
    iRunning.Set(false);
    iLifeState.Set(kAlive);
}

CThread::~CThread() = default;

void CThread::Deleter::operator()(CThread* thread) const {
    if (thread) thread->Release();
}

void CThread::Release() {
    if (!iOwnerRef) {
        // Not made by Create: no worker can hold it, since Start refused to run.
        delete this;
        return;
    }
    if (auto* channel = dynamic_cast<CPortComm*>(this)) channel->Retire();
    Shutdown();
    std::shared_ptr<CThread> last = std::move(iOwnerRef);
    last.reset();
}

bool CThread::Start(bool arg) {
    std::shared_ptr<CThread> self = weak_from_this().lock();
    if (!self) {
        qWarning("CThread::Start: the object was not made by CThread::Create");
        return false;
    }
    std::lock_guard lock(iRunLock);
    // Never waited for: the caller is the owner's thread.
    if (iRunning.Get()) return false;
    iStartArg.Set(arg);
    // Cleared before the thread exists, so a stop requested from here on is never lost.
    iStopRequest.Set(false);
    // Marked here rather than on the worker, so a second Start right after this one is refused.
    iRunning.Set(true);
    const unsigned long run = ++iRunNumber;
    try {
        std::thread(&CThread::ThreadEntry, std::move(self), run).detach();
    } catch (const std::system_error&) {
        iRunning.Set(false);
        return false;
    }
    return true;
}

void CThread::ThreadEntry(std::shared_ptr<CThread> self, unsigned long run) {
    self->Run();
    {
        std::lock_guard lock(self->iRunLock);
        if (self->iRunNumber == run && self->iLifeState.Get() == kAlive) self->iRunning.Set(false);
    }
    // Dropping self here destroys an object whose owner has already let go.
}

void CThread::EndRun() {
    std::lock_guard lock(iRunLock);
    iRunning.Set(false);
}

void CThread::RequestStop() {
    iStopRequest.Set(true);
}

void CThread::ClearStop() {
    iStopRequest.Set(false);
}

bool CThread::StopRequested() {
    return iStopRequest.Get();
}

bool CThread::IsRunning() {
    return iRunning.Get();
}

void CThread::WaitUntilFinished() {
    while (iRunning.Get())
        SleepMicroseconds(kPollMicroseconds);
}

void CThread::Shutdown() {
    // A worker still inside Run holds its own reference and ends on its own; the owner's
    // thread does not wait for it.
    if (iRunning.Get()) iStopRequest.Set(true);
    iLifeState.Set(0);
}

bool LockUnlessAborted(std::mutex& mutex, CProtected<bool>& flag) {
    return LockPolling([&] { return mutex.try_lock(); }, flag);
}

bool LockUnlessAborted(std::binary_semaphore& signal, CProtected<bool>& flag) {
    return LockPolling([&] { return signal.try_acquire(); }, flag);
}
