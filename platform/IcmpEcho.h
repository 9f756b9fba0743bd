// One ICMP echo to a host, sent from an unprivileged ICMP datagram socket (the kind ping uses
// without privileges): the host's name is resolved off the main thread, one echo request without
// payload goes out, and Finished tells Answered when the echo reply came, Failed when the name
// cannot be resolved or the host cannot be reached. Nothing is told when no answer comes within
// the limit, when the ping is stopped, or where the system refuses such sockets (see
// net.ipv4.ping_group_range): the socket is tried before anything else, so a refused ping sends
// nothing and resolves nothing.
//
// Main thread only; Finished is emitted on the main thread, never inside Start.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

class IcmpEcho : public QObject {
    Q_OBJECT
public:
    enum class Result { Answered, Failed };

    explicit IcmpEcho(const QString& host, QObject* parent = nullptr);
    ~IcmpEcho() override;

    QString Host() const { return iHost; }
    // False when the system refuses this process ICMP datagram sockets.
    static bool Available();
    void Start(std::chrono::milliseconds limit = std::chrono::seconds(3));
    void Stop();
    bool IsRunning() const { return iRunning; }

    // Where no traffic may leave the machine (the tests): only loopback names and addresses are
    // pinged, every other host is passed over as if the system refused the socket.
    static void SetLoopbackOnly(bool only);

Q_SIGNALS:
    void Finished(IcmpEcho::Result result);

private:
    struct Lookup;
    void Resolved(int family, const QByteArray& address, bool ok);
    void Send(int family, const QByteArray& address);
    void ReadReply();
    void Finish(Result result);
    void CloseSocket();

    QString iHost;
    bool iRunning = false;
    int iFd = -1;
    int iFamily = 0;
    QSocketNotifier* iNotifier = nullptr;
    QTimer iLimit;
    std::shared_ptr<Lookup> iLookup;
};
