/*
 * Keeps one inhibitor lock in step with two flags, enabled and busy. Both setters store their flag
 * and call Follow, which compares what is wanted with what is held and then releases, asks or does
 * nothing. Since the answer comes later, its handler checks the flags again before keeping the
 * descriptor.
 */
#include "platform/IdleSleepGate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

IdleSleepGate::IdleSleepGate(const QString& who, QObject* parent) : QObject(parent), iWho(who) {}

// A lock still held ends here as its descriptor member is destroyed; HoldingChanged is not
// emitted.
IdleSleepGate::~IdleSleepGate() = default;

void IdleSleepGate::SetEnabled(bool enabled) {
    iEnabled = enabled;
    Follow();
}

void IdleSleepGate::SetBusy(bool busy, const QString& reason) {
    iBusy = busy;
    // An empty reason keeps the previous one. The text is sent only when a lock is requested, so
    // changing it does not alter a lock already held.
    if (!reason.isEmpty()) iReason = reason;
    Follow();
}

void IdleSleepGate::Release() {
    // Makes repeated calls silent: HoldingChanged(false) follows only a lock that was really held.
    if (!iLock.isValid()) return;
    // Closing our descriptor ends the lock.
    iLock = QDBusUnixFileDescriptor();
    qInfo("Idle sleep - allowed.");
    Q_EMIT HoldingChanged(false);
}

void IdleSleepGate::Follow() {
    if (!Wanted()) {
        Release();
        return;
    }
    // At most one request is under way. If the lock stops being wanted and is wanted again before
    // the answer, that same request serves.
    if (iLock.isValid() || iAsking) return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        // Both failure paths share this flag, which is never reset. Only the message is
        // suppressed; the next setter call tries again.
        if (!iWarned) qWarning("No system bus: idle sleep cannot be held off during transfers");
        iWarned = true;
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << iWho << iReason << QStringLiteral("block");
    iAsking = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The gate is the watcher's parent and the connection's context, so the handler cannot run
    // once the gate is gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        iAsking = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            if (!iWarned)
                qWarning("Idle sleep cannot be held off: %s", qPrintable(reply.error().message()));
            iWarned = true;
            return;
        }
        // Let go at once (the reply's copy closes with it) when the transfers ended meanwhile.
        if (!Wanted()) return;
        iLock = reply.value();
        if (!iLock.isValid()) return;
        qInfo("Idle sleep - not allowed because of transfer in progress.");
        Q_EMIT HoldingChanged(true);
    });
}
