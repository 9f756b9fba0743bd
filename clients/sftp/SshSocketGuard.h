// Ends a libssh call that a stop finds blocked. The worker marks each libssh call that may wait
// on the server (a Call on its stack); a watcher thread looks at the marked calls a few times
// a second, and one that has been inside libssh for a while when its client is told to stop
// gets its socket shut down, which ends the call with an error. Nothing else touches the
// socket from outside the worker: a stop between calls is the client's own to see, and a
// transfer stopped that way keeps its session.
//
// The descriptor is kept under the guard's lock and cleared before the session is freed and
// the socket closed, so the watcher never shuts down a descriptor the system has given out again.
#pragma once

#include <functional>
#include <mutex>

class SshSocketGuard {
public:
    // How long a call must have been inside libssh before a stop ends it this way.
    static constexpr double kBlockedSeconds = 0.4;

    // The client's stop test; called on the watcher thread.
    explicit SshSocketGuard(std::function<bool()> stopRequested);
    ~SshSocketGuard();
    SshSocketGuard(const SshSocketGuard&) = delete;
    SshSocketGuard& operator=(const SshSocketGuard&) = delete;

    void SetSocket(int fd);
    void ClearSocket();
    // Whether the watcher shut the socket down since SetSocket.
    bool ShutDown();

    // Marks one libssh call for its length.
    class Call {
    public:
        explicit Call(SshSocketGuard& guard);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        SshSocketGuard& iGuard;
    };

private:
    friend class SshSocketWatcher;
    // On the watcher thread: shuts the socket down when the call is blocked and a stop came.
    void Check(double now);

    std::function<bool()> iStopRequested;
    std::mutex iLock;
    int iFd = -1;
    bool iShutDown = false;
    double iCallStart = 0;
    int iDepth = 0;
};
