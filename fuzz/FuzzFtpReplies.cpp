// Server replies as they come from the control connection's socket: the bytes are written into
// one end of a socket pair and read by the connection's own reply reader from the other, as
// single lines, whole (multi-line) replies or command replies, until the end of the stream.
#include "engine/core/CThread.h"
#include "engine/core/FtpError.h"
#include "engine/ftp/CFtpConnection.h"
#include "fuzz/FuzzInput.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The transport alone: nothing runs on a worker; the reads run on the fuzzer's thread.
class FuzzConnection : public CFtpConnection {
public:
    bool IsAborted() override { return iAbort.Get(); }

protected:
    void Run() override {}
    bool RetryConnect(bool) override { return false; }
};

// What a socket pair holds without a reader: the writer must not block.
constexpr size_t kMaxInput = 96 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t mode = in.Take();
    if (in.size > kMaxInput) return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    const int buffer = static_cast<int>(kMaxInput * 2);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    size_t written = 0;
    while (written < in.size) {
        const ssize_t n = ::send(pair[1], in.data + written, in.size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    ::close(pair[1]);

    auto connection = CThread::Create<FuzzConnection>();
    connection->SetTraceLevel(mode & 0x80 ? 1 : 0);
    connection->iControlSocket = pair[0];
    connection->iConnected.Set(true);
    // Every loop ends: each read takes bytes from the stream or meets its end.
    switch (mode % 3) {
    case 0:
        while (connection->ReadReplyLines() > 0) {
        }
        break;
    case 1:
        for (int i = 0; i < 4096; ++i) {
            if (!connection->ReadCommandReply() && connection->iLastError == FtpClosedErr) break;
            if (connection->iLastError != FtpNoErr && connection->iLastError != FtpReplyErr) break;
        }
        break;
    default:
        while (connection->ReadControlLine() > 0) {
        }
        break;
    }
    ::close(connection->iControlSocket);
    connection->iControlSocket = -1;
    return 0;
}
