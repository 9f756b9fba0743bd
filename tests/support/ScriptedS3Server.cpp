/*
 * Serves one request per connection: an accept thread starts a worker for each client, and the
 * worker reads the head and body, asks the handler, builds the reply from its fields, sends all or
 * a part of it and winds the connection down. The stop flag and the request counter are atomic,
 * and the list of workers has a lock. Stop must end the accept thread before it collects the
 * workers, or a new one could be missed.
 */
#include "tests/support/ScriptedS3Server.h"

#include <QUrl>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testpeers {

namespace {

// Sends everything, going on after partial sends and interrupted calls; false as soon as the
// connection fails.
bool SendAll(int socket, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// The first parameter of that name wins. Names are compared as they were sent, without decoding
// them.
QByteArray ScriptedS3Server::Request::Query(const QByteArray& name) const {
    const int mark = target.indexOf('?');
    if (mark < 0) return QByteArray();
    for (const QByteArray& pair : target.mid(mark + 1).split('&')) {
        const int equals = pair.indexOf('=');
        const QByteArray key = equals < 0 ? pair : pair.left(equals);
        if (key == name) {
            // A parameter without "=", like "acl" in "?acl", starts from an empty array and not a
            // null one, as null means absent.
            QByteArray value = equals < 0 ? QByteArray("") : pair.mid(equals + 1);
            // Done before the percent-decoding, so that an encoded plus survives: "a+b%2Bc"
            // becomes "a b+c".
            value.replace('+', ' ');
            return QByteArray::fromPercentEncoding(value);
        }
    }
    return QByteArray();
}

ScriptedS3Server::ScriptedS3Server(Handler handler) : iHandler(std::move(handler)) {}

ScriptedS3Server::~ScriptedS3Server() {
    Stop();
}

// Both texts go in unescaped, so the caller passes them ready for XML.
QByteArray ScriptedS3Server::ErrorBody(const QByteArray& code, const QByteArray& message) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" + message +
           "</Message><Resource>/</Resource><RequestId>1</RequestId></Error>";
}

bool ScriptedS3Server::Start() {
    iListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iListener < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(iListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(iListener, 64) != 0 ||
        ::getsockname(iListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    iPort = ntohs(address.sin_port);
    iAcceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void ScriptedS3Server::Stop() {
    iStopping = true;
    if (iAcceptThread.joinable()) iAcceptThread.join();
    // The workers are moved out under the lock and joined without it, since a join can take as
    // long as the handler does.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(iLock);
        workers.swap(iWorkers);
    }
    for (auto& worker : workers)
        worker.join();
    if (iListener >= 0) ::close(iListener);
    iListener = -1;
}

void ScriptedS3Server::AcceptLoop() {
    while (!iStopping) {
        pollfd ready{iListener, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const int socket = ::accept4(iListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        std::lock_guard lock(iLock);
        iWorkers.emplace_back([this, socket] { Serve(socket); });
    }
}

// Runs on the worker's own thread and owns the socket: each way out closes it.
void ScriptedS3Server::Serve(int socket) {
    QByteArray head;
    char buffer[8192];
    // The request head, then the body the head announces (read and dropped).
    while (!iStopping && head.indexOf("\r\n\r\n") < 0 && head.size() < (1 << 20)) {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ::close(socket);
            return;
        }
        head.append(buffer, static_cast<int>(got));
    }
    const int end = head.indexOf("\r\n\r\n");
    // No end of the head after a megabyte, or a stop in the middle of it: no request to answer.
    if (end < 0) {
        ::close(socket);
        return;
    }
    long long bodyLeft = 0;
    // 15 is the length of "content-length:", so "Content-Length: 42" leaves " 42", trimmed to 42.
    // Without the header no body is awaited.
    for (const QByteArray& line : head.left(end).split('\n'))
        if (line.toLower().startsWith("content-length:")) bodyLeft = line.mid(15).trimmed().toLongLong();
    if (head.left(end).toLower().contains("expect: 100-continue")) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        SendAll(socket, kContinue, sizeof kContinue - 1);
    }
    QByteArray body = head.mid(end + 4);
    // Part of the body may have come along with the head: of 10 announced bytes with 4 already
    // here, 6 are left to read.
    bodyLeft -= body.size();
    while (!iStopping && bodyLeft > 0) {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        bodyLeft -= got;
        // Bytes past the first megabyte are still read, so that the client can finish sending, but
        // not kept. The size is checked before the append, so the body may exceed the limit by
        // less than one buffer.
        if (body.size() < (1 << 20)) body.append(buffer, static_cast<int>(got));
    }
    const QByteArrayList words = head.left(head.indexOf("\r\n")).split(' ');
    Request request;
    request.method = words.value(0);
    request.target = words.value(1);
    request.body = body;
    ++iRequests;
    // Workers call the handler from their own threads, at the same time when clients connect side
    // by side, so state it shares needs its own protection.
    const Response response = iHandler(request);
    QByteArray reply =
        "HTTP/1.1 " + QByteArray::number(response.status) + " " + Reason(response.status) +
        "\r\nContent-Type: " + response.contentType + "\r\nContent-Length: " +
        QByteArray::number(response.contentLength >= 0 ? response.contentLength : response.body.size()) +
        "\r\nConnection: close\r\n\r\n";
    // A HEAD reply announces the length of the body but carries none of it.
    if (request.method != "HEAD") reply += response.body;
    // Counted from the first byte of the head: with a head of 100 bytes, a holdAfter of 120 lets
    // 20 bytes of the body through, and 0 sends nothing.
    if (response.holdAfter >= 0 && response.holdAfter < reply.size())
        reply.truncate(static_cast<int>(response.holdAfter));
    SendAll(socket, reply.constData(), static_cast<size_t>(reply.size()));
    while (response.holdAfter >= 0 && !iStopping)
        ::usleep(20000);
    ::shutdown(socket, SHUT_WR);
    // A close with unread bytes would reset the connection under the client's feet: read what
    // is left until the client closes too (or a moment passed).
    for (int slice = 0; slice < 10; ++slice) {
        // Ten slices of 20 ms bound this to about 200 ms with a client that does not close.
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        if (::recv(socket, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::close(socket);
}

} // namespace testpeers
