/*
 * Answers HTTP requests with whatever raw bytes the handler returns. Start opens the listener and
 * one accept thread; that thread gives each connection its own thread, which parses requests out
 * of a byte buffer, records them under the lock, calls the handler and sends its bytes. The accept
 * and read loops wake every 50 ms to look at the stop flag. Stop sets that flag and joins the
 * accept thread, which joins the connection threads before it ends.
 */
#include "tests/support/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testpeers {

QByteArray ScriptedHttpServer::Request::Header(const QByteArray& name) const {
    // The first header of that name wins when a request repeats it.
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return header.second;
    return {};
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : iHandler(std::move(handler)) {}

ScriptedHttpServer::~ScriptedHttpServer() {
    Stop();
}

QByteArray ScriptedHttpServer::Url() const {
    return "http://127.0.0.1:" + QByteArray::number(iPort);
}

// The blank line follows extraHeaders directly, so every extra header must bring its own CR LF, as
// in "X-Test: 1\r\n".
QByteArray ScriptedHttpServer::Response(int status, const QByteArray& reason, const QByteArray& body,
                                        const QByteArray& extraHeaders) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::Requests() const {
    std::lock_guard lock(iLock);
    return iRequests;
}

bool ScriptedHttpServer::Start() {
    iListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iListen < 0) return false;
    // The port stays 0, so bind takes a free one, and getsockname writes the chosen number back
    // into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(iListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(iListen, 8) != 0 ||
        ::getsockname(iListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    iPort = ntohs(address.sin_port);
    iThread = std::thread([this] { Serve(); });
    return true;
}

// The listener is closed only after the join, because Serve polls it until then. A second call
// finds nothing to do.
void ScriptedHttpServer::Stop() {
    iStop = true;
    if (iThread.joinable()) iThread.join();
    if (iListen >= 0) ::close(iListen);
    iListen = -1;
}

void ScriptedHttpServer::Serve() {
    while (!iStop) {
        pollfd p{iListen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(iListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Only the accept thread touches this list, so it needs no lock; ended threads stay in it
        // until the final join.
        iConnections.emplace_back([this, fd] {
            ServeConnection(fd);
            ::close(fd);
        });
    }
    for (std::thread& connection : iConnections)
        connection.join();
    iConnections.clear();
}

void ScriptedHttpServer::ServeConnection(int fd) {
    QByteArray buffer;
    // Appends what has arrived to the buffer; false when the client closed, the socket failed or
    // the server stops.
    auto readMore = [&]() -> bool {
        while (!iStop) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready < 0) return false;
            if (ready == 0) continue;
            char chunk[65536];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<qsizetype>(got));
            return true;
        }
        return false;
    };
    auto sendAll = [&](const QByteArray& bytes) {
        for (qsizetype sent = 0; sent < bytes.size();) {
            // A send may take only part of the bytes. MSG_NOSIGNAL makes a vanished client an
            // error here instead of a SIGPIPE that ends the test process.
            const ssize_t n =
                ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += n;
        }
        return true;
    };
    while (!iStop) {
        qsizetype end;
        while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
            if (!readMore()) return;
            // A TLS handshake: this server speaks plain HTTP only.
            if (!buffer.isEmpty() && static_cast<unsigned char>(buffer[0]) == 0x16) return;
        }
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // What stays in the buffer is the start of the body or, when there is none, of the next
        // request.
        buffer.remove(0, end + 4);
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        const qint64 length = request.Header("Content-Length").toLongLong();
        // A client that waits for this interim answer holds its body back, and the loop below
        // would wait for it in vain.
        if (length > 0 && request.Header("Expect").toLower() == "100-continue" && buffer.isEmpty())
            sendAll("HTTP/1.1 100 Continue\r\n\r\n");
        while (buffer.size() < length)
            if (!readMore()) return;
        request.body = buffer.left(length);
        buffer.remove(0, length);
        {
            // Recorded before the handler runs, and unlocked again by then, so a handler may call
            // Requests() without a deadlock.
            std::lock_guard lock(iLock);
            iRequests.push_back(request);
        }
        const Reply reply = iHandler(request);
        // Slept in steps of 10 ms so that Stop can cut it short; a delay of 25 takes three steps,
        // about 30 ms.
        for (int waited = 0; waited < reply.delayMs && !iStop; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!sendAll(reply.bytes) || reply.close) return;
    }
}

} // namespace testpeers
