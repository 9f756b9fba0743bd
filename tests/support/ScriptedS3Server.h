// A small HTTP server on loopback that answers S3 requests the way a test says: for what no
// real stand-in does (an access-denied answer, a hostile listing that never ends, pages that do
// not move on, keys outside the folder asked for). Each request gets the handler's answer and
// the connection is closed after it.
#pragma once

#include <QByteArray>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testpeers {

class ScriptedS3Server {
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QByteArray body;   // the first megabyte of what was sent with it
        QByteArray Path() const {
            return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        }
        // The value of a query parameter, percent-decoded; null when absent.
        QByteArray Query(const QByteArray& name) const;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/xml";
        // Sends only this much of the reply (head included), then holds the connection open
        // until the server stops; -1 sends it all.
        qint64 holdAfter = -1;
        // Announces this body length instead of the body's own (with holdAfter).
        qint64 contentLength = -1;
    };
    using Handler = std::function<Response(const Request&)>;

    explicit ScriptedS3Server(Handler handler);
    ~ScriptedS3Server();
    ScriptedS3Server(const ScriptedS3Server&) = delete;
    ScriptedS3Server& operator=(const ScriptedS3Server&) = delete;

    bool Start();
    void Stop();
    quint16 Port() const { return iPort; }
    QByteArray Address() const { return "http://127.0.0.1:" + QByteArray::number(iPort); }
    int RequestCount() const { return iRequests.load(); }

    // The XML error body S3 sends with a failure.
    static QByteArray ErrorBody(const QByteArray& code, const QByteArray& message);

private:
    void AcceptLoop();
    void Serve(int socket);

    Handler iHandler;
    int iListener = -1;
    quint16 iPort = 0;
    std::atomic<bool> iStopping{false};
    std::atomic<int> iRequests{0};
    std::thread iAcceptThread;
    std::mutex iLock;
    std::vector<std::thread> iWorkers;
};

} // namespace testpeers
