// Helpers shared by the test programs.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace testutil {

// Runs the Qt event loop until the predicate holds or the time is up; true when it held.
bool WaitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the Qt event loop for the given time.
void ProcessEventsFor(std::chrono::milliseconds duration);

// A folder of this test process alone, removed when the process ends; XDG_* point inside it.
QString ScratchDir();

// A test program that needs another application object than a QCoreApplication (a
// QApplication for fonts, colours and widgets) defines this; the test main then calls it.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) __attribute__((weak));

} // namespace testutil
