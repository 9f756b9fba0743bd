/*
 * Times the outermost marked libssh call and shuts its socket down when a stop finds it running
 * too long. The session sets and clears the descriptor, while the watcher thread runs Check. One
 * lock covers the state both sides touch.
 */
#include "clients/sftp/SshSocketGuard.h"

#include "clients/sftp/SshSocketWatcher.h"
#include "engine/core/EngineClock.h"

#include <sys/socket.h>

SshSocketGuard::SshSocketGuard(std::function<bool()> stopRequested)
    : iStopRequested(std::move(stopRequested)) {}

SshSocketGuard::~SshSocketGuard() {
    ClearSocket();
}

void SshSocketGuard::SetSocket(int fd) {
    std::lock_guard lock(iLock);
    iFd = fd;
    iShutDown = false;
}

void SshSocketGuard::ClearSocket() {
    std::lock_guard lock(iLock);
    iFd = -1;
}

bool SshSocketGuard::ShutDown() {
    std::lock_guard lock(iLock);
    return iShutDown;
}

void SshSocketGuard::Check(double now) {
    std::lock_guard lock(iLock);
    // A call begun at 10.0 s is left alone until 10.4 s.
    if (iDepth == 0 || iFd < 0 || iShutDown || now - iCallStart < kBlockedSeconds) return;
    if (!iStopRequested || !iStopRequested()) return;
    ::shutdown(iFd, SHUT_RDWR);
    iShutDown = true;
}

SshSocketGuard::Call::Call(SshSocketGuard& guard) : iGuard(guard) {
    bool first = false;
    {
        std::lock_guard lock(iGuard.iLock);
        first = iGuard.iDepth++ == 0;
        if (first) iGuard.iCallStart = EngineClock::Monotonic();
    }
    // Called with the guard's lock released: the watcher holds its own lock while Check takes the
    // guard's, so nesting them the other way round could deadlock.
    if (first) SshSocketWatcher::Enter(&iGuard);
}

SshSocketGuard::Call::~Call() {
    bool last = false;
    {
        std::lock_guard lock(iGuard.iLock);
        last = --iGuard.iDepth == 0;
    }
    if (last) SshSocketWatcher::Leave(&iGuard);
}
