// Entry points of the history log of connections and transfers. Workers call them on any
// thread; the events go to a sink that the history store installs. Until one is installed
// (and after it is removed) the calls do nothing.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

// One event as the history store takes it.
struct HistoryEvent {
    QString host;
    QString user;
    QString item;
    int code = 0;   // ECommands code of the operation
    int status = 0; // the last reply's code, the HTTP status, or a success flag
    QString description;
    QDateTime start;
    QDateTime end;
};

// The sink runs on the calling thread, which may be a worker; it posts the event to the store's
// thread and returns without waiting for it (a worker never waits on the main thread, which at
// quit waits for the workers). The events of one thread arrive in the order they were posted.
// An empty function removes it. Calls already under way finish with the sink they started with.
using HistoryLogSink = std::function<void(const HistoryEvent& event)>;
void SetHistoryLogSink(HistoryLogSink sink);
bool HistoryLogActive();

// Host, user and item must be present (not null), else nothing happens. A missing description
// becomes "", a missing (invalid) date the current time.
void LogHistoryEvent(const QString& host, const char* user, const QString& item, int code, int status,
                     const QString& description = QString(), const QDateTime& start = QDateTime(),
                     const QDateTime& end = QDateTime());
// The same with every text a UTF-8 C text.
void LogHistoryEventCStrings(const char* host, const char* user, const char* item, int code, int status,
                             const char* description = nullptr, const QDateTime& start = QDateTime(),
                             const QDateTime& end = QDateTime());
// The same with host and user as UTF-8 C texts and the item as a platform string.
void LogHistoryEventForServer(const char* host, const char* user, const QString& item, int code, int status,
                              const QString& description = QString(), const QDateTime& start = QDateTime(),
                              const QDateTime& end = QDateTime());
