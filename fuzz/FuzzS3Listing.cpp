// A listing reply of S3 as the client reads it: any bytes as the body of a bucket listing,
// served on loopback to libs3, whose XML reading hands the pieces to the listing page with its
// bounds. The first byte picks a folder listing or a walk, and the page's limits.
#include "clients/s3/S3Endpoint.h"
#include "clients/s3/S3ListingPage.h"
#include "engine/records/CFileInfoList.h"

#include <arpa/inet.h>
#include <cstring>
#include <libs3.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int gListener = -1;
int gPort = 0;

// The port is left 0 in the bind, so the system picks a free one; getsockname reads it back for
// the host name that each request uses.
bool StartListener() {
    gListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (gListener < 0 || ::bind(gListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(gListener, 4) != 0 || ::getsockname(gListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    gPort = ntohs(address.sin_port);
    return true;
}

// Answers one request with the body, then closes the connection.
void ServeOnce(const std::string& body) {
    // The wait is bounded because the client may fail before it connects; a bare accept would then
    // block this thread, and the join in the caller, forever.
    pollfd ready{gListener, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return;
    const int socket = ::accept(gListener, nullptr, nullptr);
    if (socket < 0) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd in{socket, POLLIN, 0};
        if (::poll(&in, 1, 5000) <= 0) break;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < reply.size()) {
        // The client may close early, for instance when a callback aborts the listing.
        // MSG_NOSIGNAL turns that into a failed send that ends the loop instead of a SIGPIPE that
        // ends the process.
        const ssize_t n = ::send(socket, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::close(socket);
}

// Travels through libs3 as the untyped callback data: Entries reaches the page through it and
// Complete stores the final status. The page is borrowed and must outlive the request.
struct Run {
    S3ListingPage* page;
    S3Status status = S3StatusOK;
};

S3Status Properties(const S3ResponseProperties*, void*) {
    return S3StatusOK;
}

void Complete(S3Status status, const S3ErrorDetails*, void* data) {
    static_cast<Run*>(data)->status = status;
}

S3Status Entries(int truncated, const char* nextMarker, int count, const S3ListBucketContent* contents,
                 int prefixCount, const char** prefixes, void* data) {
    S3ListingPage& page = *static_cast<Run*>(data)->page;
    // The truncation state and marker are noted before the entries, so the page has them even if
    // an entry is refused and the request is aborted.
    page.NotePage(truncated != 0, nextMarker);
    for (int i = 0; i < count; ++i)
        if (!page.AddObject(contents[i].key, contents[i].lastModified, contents[i].size,
                            contents[i].ownerDisplayName))
            return S3StatusAbortedByCallback;
    for (int i = 0; i < prefixCount; ++i)
        if (!page.AddCommonPrefix(prefixes[i])) return S3StatusAbortedByCallback;
    return S3StatusOK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Set up once per process; all later inputs share the same listener and port.
    static const bool ready = S3Library::Ensure() && StartListener();
    if (!ready || size == 0) return 0;
    const uint8_t control = data[0];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string host = "127.0.0.1:" + std::to_string(gPort);

    CFileInfoList list;
    S3ListingPage page;
    const bool flat = control & 1;
    const std::string prefix = (control & 2) ? "a/" : "";
    // Each control bit switches one choice. Control 5 has bits 1 and 4 set: a flat walk with no
    // prefix, a first limit of 5, and the larger values for the other two.
    page.Begin(flat ? S3ListingPage::Mode::Flat : S3ListingPage::Mode::Folder, prefix, &list,
               {(control & 4) ? 5 : 100000, (control & 8) ? 64 : (1 << 24), (control & 16) ? 1 : 100}, {});
    Run run{&page};
    S3BucketContext context{};
    context.hostName = host.c_str();
    context.bucketName = "bucket";
    context.protocol = S3ProtocolHTTP;
    context.uriStyle = S3UriStylePath;
    context.accessKeyId = "key";
    context.secretAccessKey = "secret";
    static const S3ListBucketHandler handler = {{&Properties, &Complete}, &Entries};
    // The socket is already listening, so a connection made before this thread reaches its poll
    // waits in the queue. The body is captured by reference, which holds because the thread is
    // joined before the function returns.
    std::thread server([&body] { ServeOnce(body); });
    // With no request context given, libs3 runs the request to its end before returning, so the
    // callbacks have finished with `run` by then.
    S3_list_bucket(&context, prefix.empty() ? nullptr : prefix.c_str(), nullptr, flat ? nullptr : "/", 0, nullptr,
                   &handler, &run);
    server.join();
    std::string marker;
    while (page.NextPage(&marker)) {
        // A page that moves on is asked no further here: one reply is one input.
        break;
    }
    return 0;
}
