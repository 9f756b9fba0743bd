/*
 * Lets a test wait while Qt events keep being delivered on its thread, and opens loopback
 * listeners for hand-made peers. Both waits alternate a short round of event processing with a
 * sleep of 1 ms, so that they do not spin.
 */
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testutil {

// The predicate is asked before any event runs, so a condition that already holds returns at once,
// and asked again after the deadline, so a change made in the last round still counts.
bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!predicate()) {
        if (deadline.hasExpired()) return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void ProcessEventsFor(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

int ListenOnLoopback(int backlog, sockaddr_in* address, int receiveBuffer) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    // Set before listen(), so that the first accepted connection already has this buffer.
    if (receiveBuffer > 0) ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    *address = {};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof *address;
    // The port is still 0 here, which makes bind() choose a free one; getsockname() then writes
    // that port into the caller's address.
    if (::bind(listener, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

} // namespace testutil
