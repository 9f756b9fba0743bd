// What the benchmarks against a real vsftpd share: their scratch folder and a pinned server.
#pragma once

#include "tests/support/VsftpdServer.h"

#include <functional>
#include <memory>
#include <sys/types.h>

namespace benchpeers {

constexpr int kServerCore = 2;
constexpr int kClientCore = 4;

// Makes the scratch folder the server harness keeps its files in; the offline caches go there too.
void MakeScratch();

void Pin(pid_t pid, int core);

// A vsftpd whose home `prepare` has filled, started and pinned to its core, with this process
// pinned to another; null, with the reason on standard error, when it cannot run.
std::unique_ptr<testpeers::VsftpdServer>
StartVsftpd(const std::function<bool(testpeers::VsftpdServer&)>& prepare);

} // namespace benchpeers
