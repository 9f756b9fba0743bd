/*
 * Sends notices over the session bus and keeps the ids the service answers with, because its
 * signals also report other programs' notices. Notify subscribes to the signals, sends the call
 * and returns at once; the reply later puts the id into iOurs, an activation is checked against
 * that set, and a closing takes the id out again.
 */
#include "common/util/NDesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr qsizetype kMaxKept = 256;
} // namespace

NDesktopNotifier* NDesktopNotifier::Shared() {
    static NDesktopNotifier* shared = [] {
        auto* notifier = new NDesktopNotifier;
        notifier->setParent(QCoreApplication::instance());
        return notifier;
    }();
    return shared;
}

NDesktopNotifier::NDesktopNotifier() = default;

void NDesktopNotifier::Notify(const QString& title, const QString& description, const QString& iconName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // A failed subscription leaves iListening false, so the next notice tries again.
    if (!iListening) {
        iListening = bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                                 SLOT(ActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The key "default" is the one ActionInvoked compares with; 0 replaces no earlier notice and
    // -1 leaves the display time to the service.
    call << QStringLiteral("Morlu FTP") << uint(0) << iconName << title << description
         << QStringList{QStringLiteral("default"), QString()} << QVariantMap{} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        // With 256 ids kept, further notices are still shown, but activating them does nothing.
        if (!reply.isError() && iOurs.size() < kMaxKept) iOurs.insert(reply.value());
        w->deleteLater();
    });
}

void NDesktopNotifier::ActionInvoked(uint id, const QString& action) {
    if (!iOurs.contains(id)) return;
    if (action == QLatin1String("default") && iActivated) iActivated();
}

void NDesktopNotifier::NotificationClosed(uint id, uint) {
    iOurs.remove(id);
}
