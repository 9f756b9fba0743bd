// A small HTTP/1.1 server of our own on loopback for what no real WebDAV peer shows on demand: a
// 507, a connection cut in the middle of a body, a hostile multistatus, a Basic challenge. The
// test's handler answers each request with the raw bytes to send; the connection then stays
// open for the next request, or is cut when the reply says so. Connections are served side by
// side (a client's second connection is not held behind its first), so a handler may be called
// from several threads at once.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testpeers {

class ScriptedHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // The value of a header (names compared without case), or a null array.
        QByteArray Header(const QByteArray& name) const;
    };
    struct Reply {
        QByteArray bytes;
        // Close the connection after sending (a cut when the bytes promised more).
        bool close = false;
        // Stay silent this long before sending (for stop tests).
        int delayMs = 0;
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit ScriptedHttpServer(Handler handler);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    bool Start();
    void Stop();
    quint16 Port() const { return iPort; }
    QByteArray Url() const;
    std::vector<Request> Requests() const;

    // A complete response with a body and its length.
    static QByteArray Response(int status, const QByteArray& reason, const QByteArray& body = {},
                               const QByteArray& extraHeaders = {});

private:
    void Serve();
    void ServeConnection(int fd);

    Handler iHandler;
    int iListen = -1;
    quint16 iPort = 0;
    std::atomic<bool> iStop{false};
    std::thread iThread;
    std::vector<std::thread> iConnections;
    mutable std::mutex iLock;
    std::vector<Request> iRequests;
};

} // namespace testpeers
