#include "bench/support/PeerBench.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sched.h>

namespace {
std::unique_ptr<QTemporaryDir> gScratch;
}

// The harness asks the test main for its scratch folder; the benchmarks have their own.
namespace testutil {
QString ScratchDir() {
    return gScratch->path();
}
} // namespace testutil

namespace benchpeers {

void MakeScratch() {
    gScratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/morlu-bench-XXXXXX"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(gScratch->path() + QStringLiteral("/cache")));
}

void Pin(pid_t pid, int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

std::unique_ptr<testpeers::VsftpdServer>
StartVsftpd(const std::function<bool(testpeers::VsftpdServer&)>& prepare) {
    auto server = std::make_unique<testpeers::VsftpdServer>();
    const QString missing = server->MissingRequirement();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(missing));
        return nullptr;
    }
    if (!prepare(*server)) {
        std::fprintf(stderr, "cannot fill the server's folder\n");
        return nullptr;
    }
    if (!server->Start()) {
        std::fprintf(stderr, "vsftpd did not start: %s\n", qPrintable(server->Error()));
        return nullptr;
    }
    // Session processes are forked from the listener and inherit its core; curl inherits ours.
    Pin(server->Pid(), kServerCore);
    Pin(0, kClientCore);
    return server;
}

} // namespace benchpeers
