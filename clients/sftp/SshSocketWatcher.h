// The one thread that watches the libssh calls in progress for SshSocketGuard: it looks at each a
// few times a second while calls come, and sleeps once none has come for a second.
#pragma once

class SshSocketGuard;

class SshSocketWatcher {
public:
    static void Enter(SshSocketGuard* guard);
    static void Leave(SshSocketGuard* guard);

private:
    static void Run();
};
