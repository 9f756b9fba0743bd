/*
 * Hands history events to one process-wide sink kept behind a mutex. The C text variants convert
 * their texts and end in LogHistoryEvent, which drops incomplete events, fills in missing parts
 * and calls the sink on the caller's thread.
 */
#include "engine/records/HistoryLog.h"

#include <memory>
#include <mutex>

namespace {

std::mutex gSinkMutex;
std::shared_ptr<const HistoryLogSink> gSink;

// Only the pointer is copied under the lock. The sink itself runs unlocked, so a slow one does not
// block other threads here.
std::shared_ptr<const HistoryLogSink> CurrentSink() {
    const std::lock_guard<std::mutex> lock(gSinkMutex);
    return gSink;
}

QString FromUtf8(const char* text) {
    // Null stays null and "" stays non-null, which the presence test in LogHistoryEvent relies on.
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

void SetHistoryLogSink(HistoryLogSink sink) {
    // An empty function is kept as a null pointer, so a non-null sink can always be called.
    auto next = sink ? std::make_shared<const HistoryLogSink>(std::move(sink)) : nullptr;
    const std::lock_guard<std::mutex> lock(gSinkMutex);
    gSink = std::move(next);
}

bool HistoryLogActive() {
    // A snapshot: the sink may change right after, so LogHistoryEvent tests again.
    return CurrentSink() != nullptr;
}

void LogHistoryEvent(const QString& host, const char* user, const QString& item, int code, int status,
                     const QString& description, const QDateTime& start, const QDateTime& end) {
    if (host.isNull() || !user || item.isNull()) return;
    // Held in a copy: the main thread may be replacing it meanwhile.
    const auto sink = CurrentSink();
    if (!sink) return;
    HistoryEvent event;
    event.host = host;
    event.user = QString::fromUtf8(user);
    event.item = item;
    event.code = code;
    event.status = status;
    event.description = description.isNull() ? QLatin1String("") : description;
    // Read once, so an event with neither date gets the same start and end.
    const QDateTime now = QDateTime::currentDateTime();
    event.start = start.isValid() ? start : now;
    event.end = end.isValid() ? end : now;
    (*sink)(event);
}

void LogHistoryEventCStrings(const char* host, const char* user, const char* item, int code, int status,
                             const char* description, const QDateTime& start, const QDateTime& end) {
    LogHistoryEvent(FromUtf8(host), user, FromUtf8(item), code, status, FromUtf8(description), start, end);
}

void LogHistoryEventForServer(const char* host, const char* user, const QString& item, int code, int status,
                              const QString& description, const QDateTime& start, const QDateTime& end) {
    LogHistoryEvent(FromUtf8(host), user, item, code, status, description, start, end);
}
