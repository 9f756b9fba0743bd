// User notifications through the desktop's notification service (freedesktop notifications on
// the session bus). Calls never wait for the service; activating one of our notices runs the
// handler the application set.
#pragma once

#include <QObject>
#include <QSet>
#include <functional>

class NDesktopNotifier : public QObject {
    Q_OBJECT
public:
    static NDesktopNotifier* Shared();

    void Notify(const QString& title, const QString& description, const QString& iconName);
    void SetActivated(std::function<void()> activated) { iActivated = std::move(activated); }

private Q_SLOTS:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    NDesktopNotifier();
    bool iListening = false;
    QSet<uint> iOurs; // ids of the notices still shown
    std::function<void()> iActivated;
};
