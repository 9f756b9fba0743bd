// Whole-file WebDAV transfers from and to lighttpd's mod_webdav on loopback through the WebDAV
// client (GET into a local file, PUT streamed from one), over HTTP and HTTPS, beside curl moving
// the same file from the same server in the same run. Each transfer also reports the peak
// resident memory of this process while it ran (VmHWM, reset before each one): it must stay flat
// in the file size.
//
// Run by hand (root, after `make test` has unpacked lighttpd and made the test account):
//     build/bench/WebDavTransferBench [--benchmark_repetitions=3]
// The file is 1 GiB unless MORLU_BENCH_MIB says otherwise. The server, this process and curl
// are pinned to fixed cores, and written pages are flushed before each transfer so that no
// contender pays for the one before it.
#include "bench/support/PeerBench.h"
#include "clients/webdav/WebDav.h"
#include "tests/support/LighttpdServer.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

using testpeers::LighttpdServer;

std::unique_ptr<LighttpdServer> gServers[2]; // plain, TLS
qint64 gFileBytes = 0;
QString gLocal;

// The client with its worker's work done on the caller's thread.
class BenchDav : public WebDav {};

void ResetPeakMemory() {
    // "5" resets the peak resident set size the kernel keeps for the process.
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, "5", 1);
        ::close(fd);
    }
}

double PeakMemoryMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

bool LogIn(BenchDav& client, const LighttpdServer& server, std::string& why) {
    client.iCmdPath = XString(server.Url().constData());
    if (!client.Connect(-1)) {
        why = "connect: " + std::to_string(client.iLastError) + " " + client.iReply.GetText();
        return false;
    }
    client.iCmdPath = XString(LighttpdServer::WebUser().toUtf8().constData());
    client.iCmdArg2 = XString(LighttpdServer::WebPassword().toUtf8().constData());
    if (!client.Login()) {
        why = "log-in: " + std::to_string(client.iLastError) + " " + client.iReply.GetText();
        return false;
    }
    return true;
}

void MorluDownload(benchmark::State& state, bool tls) {
    auto client = CThread::Create<BenchDav>();
    std::string why;
    if (!LogIn(*client, *gServers[tls], why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        const QByteArray target = QFile::encodeName(gLocal + QStringLiteral("/down-morlu.bin"));
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        WebDav::Request q;
        q.method = "GET";
        q.path = XString("/big.bin");
        bool ok = true;
        q.sink = [&](long, const char* bytes, size_t count) {
            if (!bytes) return true;
            ok = ::write(fd, bytes, count) == static_cast<ssize_t>(count);
            client->SendProgress(static_cast<std::int64_t>(count), gFileBytes, false);
            return ok;
        };
        WebDav::Response r;
        ::sync();
        ResetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        const bool sent = client->SendRequest(q, &r);
        const double seconds = benchpeers::SecondsSince(start);
        peak = std::max(peak, PeakMemoryMiB());
        ::close(fd);
        if (!sent || r.status != 200 || !ok) {
            state.SkipWithError("download failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_MiB"] = peak;
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void MorluUpload(benchmark::State& state, bool tls) {
    auto client = CThread::Create<BenchDav>();
    std::string why;
    if (!LogIn(*client, *gServers[tls], why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    double peak = 0;
    const QString source = gLocal + QStringLiteral("/big.bin");
    for (auto _ : state) {
        ::sync();
        ResetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = client->UploadFile(source, QStringLiteral("big.bin"), XString("up-morlu.bin"), false,
                                           0, 0, QString(), nullptr);
        const double seconds = benchpeers::SecondsSince(start);
        peak = std::max(peak, PeakMemoryMiB());
        if (!ok) {
            state.SkipWithError(client->iReply.GetText());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_MiB"] = peak;
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

QStringList CurlArguments(bool tls) {
    QStringList arguments = {QStringLiteral("-sS"), QStringLiteral("-q"), QStringLiteral("--fail"),
                             QStringLiteral("--user"),
                             LighttpdServer::WebUser() + QLatin1Char(':') + LighttpdServer::WebPassword()};
    if (tls) arguments << QStringLiteral("--cacert") << testpeers::TestCertificates::Get().TrustFile();
    return arguments;
}

bool RunCurl(const QStringList& arguments, std::string& why) {
    return benchpeers::RunProgram(QStringLiteral("curl"), arguments, why);
}

void CurlDownload(benchmark::State& state, bool tls) {
    const QString url = QString::fromUtf8(gServers[tls]->Url()) + QStringLiteral("/big.bin");
    benchpeers::TimeRounds(
        state, gFileBytes,
        [&](std::string& why) {
            return RunCurl(CurlArguments(tls)
                               << QStringLiteral("-o") << gLocal + QStringLiteral("/down-curl.bin") << url,
                           why);
        },
        [] { ::sync(); });
}

void CurlUpload(benchmark::State& state, bool tls) {
    const QString url = QString::fromUtf8(gServers[tls]->Url()) + QStringLiteral("/up-curl.bin");
    benchpeers::TimeRounds(
        state, gFileBytes,
        [&](std::string& why) {
            return RunCurl(CurlArguments(tls)
                               << QStringLiteral("-T") << gLocal + QStringLiteral("/big.bin") << url,
                           why);
        },
        [] { ::sync(); });
}

void Register() {
    benchpeers::AddContenders("Download", "HTTP", "HTTPS",
                              {{"morlu", MorluDownload}, {"curl", CurlDownload}});
    benchpeers::AddContenders("Upload", "HTTP", "HTTPS", {{"morlu", MorluUpload}, {"curl", CurlUpload}});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    gFileBytes = benchpeers::BigFileBytes();
    testpeers::TestCertificates::Get().TrustInThisProcess();

    for (const bool tls : {false, true}) {
        auto server = std::make_unique<LighttpdServer>(LighttpdServer::Auth::Basic, tls);
        const bool started = benchpeers::StartServer(*server, "lighttpd", [&] {
            return server->PutFile(QStringLiteral("big.bin"), QByteArray()) &&
                   benchpeers::WriteBigFile(server->HomeDir() + QStringLiteral("/big.bin"), gFileBytes);
        });
        if (!started) return 1;
        benchpeers::Pin(server->Pid(), benchpeers::kServerCore + (tls ? 4 : 0));
        gServers[tls] = std::move(server);
    }
    benchpeers::Pin(0, benchpeers::kClientCore);
    gLocal = gServers[0]->Dir() + QStringLiteral("/local");
    QDir().mkpath(gLocal);
    if (!QFile::copy(gServers[0]->HomeDir() + QStringLiteral("/big.bin"),
                     gLocal + QStringLiteral("/big.bin"))) {
        std::fprintf(stderr, "cannot copy the file to send\n");
        return 1;
    }
    benchpeers::WarmPageCache({gServers[0]->HomeDir() + QStringLiteral("/big.bin"),
                               gServers[1]->HomeDir() + QStringLiteral("/big.bin"),
                               gLocal + QStringLiteral("/big.bin")});

    Register();
    benchpeers::RunRegistered();
    gServers[0].reset();
    gServers[1].reset();
    return 0;
}
