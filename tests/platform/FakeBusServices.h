// Desktop services of the tests' own on a private bus: logind's Manager with Inhibit (it records
// each call and hands out one end of a pipe as the lock, so the test sees when the holder lets
// go), and the freedesktop notification service (it records each notice). They answer from the
// bus connection's own thread, so the program under test may be waiting on its main thread.
#pragma once

#include "tests/platform/SessionBus.h"
#include "tests/support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QUuid>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace testutil {

class FakeBusService : public QDBusVirtualObject {
public:
    ~FakeBusService() override {
        if (iConnection.isConnected()) {
            iConnection.unregisterObject(iPath);
            iConnection.unregisterService(iService);
        }
        QDBusConnection::disconnectFromBus(iName);
    }

    // Puts the service on the bus at `address`; empty when it answers, else why not.
    QString Publish(const QByteArray& address, const QString& service, const QString& path) {
        iName = QStringLiteral("fake-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        iService = service;
        iPath = path;
        iConnection = QDBusConnection::connectToBus(QString::fromLatin1(address), iName);
        if (!iConnection.isConnected()) return QStringLiteral("cannot reach the bus");
        if (!iConnection.registerVirtualObject(path, this))
            return QStringLiteral("cannot register %1").arg(path);
        if (!iConnection.registerService(service)) return QStringLiteral("cannot own %1").arg(service);
        return {};
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusMessage reply = Answer(message);
        if (reply.type() == QDBusMessage::InvalidMessage) return false;
        connection.send(reply);
        return true;
    }

protected:
    virtual QDBusMessage Answer(const QDBusMessage& message) = 0;

    mutable std::mutex iLock;

private:
    QString iName, iService, iPath;
    QDBusConnection iConnection{QString()};
};

class FakeLogind : public FakeBusService {
public:
    struct Call {
        QString what, who, why, mode;
    };

    ~FakeLogind() override {
        for (int fd : iReadEnds)
            ::close(fd);
    }

    QString Start(const QByteArray& address) {
        return Publish(address, QStringLiteral("org.freedesktop.login1"),
                       QStringLiteral("/org/freedesktop/login1"));
    }

    std::vector<Call> Calls() const {
        std::lock_guard lock(iLock);
        return iCalls;
    }
    // Locks handed out whose holder still keeps its end open.
    int OpenLocks() const {
        std::lock_guard lock(iLock);
        int open = 0;
        for (int fd : iReadEnds) {
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, 0) == 0) ++open;
        }
        return open;
    }

protected:
    QDBusMessage Answer(const QDBusMessage& message) override {
        if (message.interface() != QLatin1String("org.freedesktop.login1.Manager") ||
            message.member() != QLatin1String("Inhibit") || message.arguments().size() != 4)
            return message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("not faked"));
        const QVariantList args = message.arguments();
        int ends[2];
        if (::pipe(ends) != 0) return message.createErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
        {
            std::lock_guard lock(iLock);
            iCalls.push_back({args[0].toString(), args[1].toString(), args[2].toString(), args[3].toString()});
            iReadEnds.push_back(ends[0]);
        }
        // The descriptor object keeps a copy of its own: ours goes, so the holder's is the last.
        QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
        ::close(ends[1]);
        return reply;
    }

private:
    std::vector<Call> iCalls;
    std::vector<int> iReadEnds;
};

class FakeNotifications : public FakeBusService {
public:
    struct Notice {
        QString application, title, body;
    };

    QString Start(const QByteArray& address) {
        return Publish(address, QStringLiteral("org.freedesktop.Notifications"),
                       QStringLiteral("/org/freedesktop/Notifications"));
    }

    std::vector<Notice> Notices() const {
        std::lock_guard lock(iLock);
        return iNotices;
    }

protected:
    QDBusMessage Answer(const QDBusMessage& message) override {
        const QVariantList args = message.arguments();
        if (message.member() == QLatin1String("Notify") && args.size() == 8) {
            std::lock_guard lock(iLock);
            iNotices.push_back({args[0].toString(), args[3].toString(), args[4].toString()});
            return message.createReply(QVariant::fromValue(uint(iNotices.size())));
        }
        if (message.member() == QLatin1String("GetCapabilities"))
            return message.createReply(QStringList{QStringLiteral("body"), QStringLiteral("actions")});
        return message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("not faked"));
    }

private:
    std::vector<Notice> iNotices;
};

// A private session bus with the notification service and a private system bus with logind,
// both reached by this process from now on through the usual variables.
class FakeDesktop {
public:
    QString Start() {
        for (auto* bus : {&iSession, &iSystem})
            if (QString problem = bus->Start(testutil::ScratchDir() + (bus == &iSession ? QStringLiteral("/session-bus")
                                                                                        : QStringLiteral("/system-bus")));
                !problem.isEmpty())
                return problem;
        if (QString problem = iNotifications.Start(iSession.Address()); !problem.isEmpty()) return problem;
        if (QString problem = iLogind.Start(iSystem.Address()); !problem.isEmpty()) return problem;
        qputenv("DBUS_SESSION_BUS_ADDRESS", iSession.Address());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", iSystem.Address());
        return {};
    }

    const FakeLogind& Logind() const { return iLogind; }
    const FakeNotifications& Notifications() const { return iNotifications; }

private:
    SessionBus iSession, iSystem;
    FakeNotifications iNotifications;
    FakeLogind iLogind;
};

} // namespace testutil
