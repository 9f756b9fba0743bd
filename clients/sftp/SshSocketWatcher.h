// The one thread that watches the libssh calls in progress for SshSocketGuard: it runs only
// while some call is marked, and looks at each a few times a second.
#pragma once

class SshSocketGuard;

class SshSocketWatcher {
public:
    static void Enter(SshSocketGuard* guard);
    static void Leave(SshSocketGuard* guard);

private:
    static void Run();
};
