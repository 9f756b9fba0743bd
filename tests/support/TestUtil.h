// Helpers shared by the test programs.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

struct sockaddr_in;

namespace testutil {

// Runs the Qt event loop until the predicate holds or the time is up; true when it held.
bool WaitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the Qt event loop for the given time.
void ProcessEventsFor(std::chrono::milliseconds duration);

// A folder of this test process alone, removed when the process ends; XDG_* point inside it.
QString ScratchDir();

// A TCP listener on 127.0.0.1 at a port the system chose (in `address`), with that backlog and,
// when given, that receive buffer (which the connections it accepts take over); -1 on failure.
int ListenOnLoopback(int backlog, ::sockaddr_in* address, int receiveBuffer = 0);

// A test program that needs another application object than a QCoreApplication (a
// QApplication for fonts, colours and widgets) defines this; the test main then calls it.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) __attribute__((weak));

} // namespace testutil
