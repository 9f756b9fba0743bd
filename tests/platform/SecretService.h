// A Secret Service of the tests' own: a private D-Bus session bus with an unlocked
// gnome-keyring-daemon on it, keeping its keyring in this test process's data folder. Once it runs,
// this process talks to that bus only.
#pragma once

#include "tests/platform/ChildProcess.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QStandardPaths>
#include <csignal>
#include <dlfcn.h>
#include <functional>
#include <memory>

namespace testutil {

// libsecret talks over GLib's shared session-bus connection, which raises SIGTERM in this process
// when the bus goes away; the bus of the tests goes away before the process ends. GLib is reached
// through the copy already loaded, to need no development package for it.
inline void KeepProcessWhenBusCloses() {
    void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    void* gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (gio && gobject) {
        using BusGetSync = void* (*)(int, void*, void**);
        using SetExitOnClose = void (*)(void*, int);
        using Unref = void (*)(void*);
        auto busGet = reinterpret_cast<BusGetSync>(dlsym(gio, "g_bus_get_sync"));
        auto setExitOnClose =
            reinterpret_cast<SetExitOnClose>(dlsym(gio, "g_dbus_connection_set_exit_on_close"));
        auto unref = reinterpret_cast<Unref>(dlsym(gobject, "g_object_unref"));
        const int sessionBus = 2; // G_BUS_TYPE_SESSION
        if (busGet && setExitOnClose && unref) {
            if (void* connection = busGet(sessionBus, nullptr, nullptr)) {
                setExitOnClose(connection, 0);
                unref(connection);
            }
        }
    }
    if (gio) dlclose(gio);
    if (gobject) dlclose(gobject);
}

class SecretService {
public:
    // Empty when the service runs, else why not.
    QString Start() {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        const QString send = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
        if (dbus.isEmpty() || keyring.isEmpty() || send.isEmpty())
            return QStringLiteral("dbus-daemon, dbus-send or gnome-keyring-daemon is not installed");

        const QString root = testutil::ScratchDir() + QStringLiteral("/secret-service");
        QDir().mkpath(root + QStringLiteral("/bus"));
        QDir().mkpath(root + QStringLiteral("/runtime"));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // No service activation: only the daemon started here may answer.
        QFile config(root + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write the bus configuration");
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/"
                     "busconfig.dtd\">\n<busconfig><type>session</type>"
                     "<listen>unix:dir=" +
                     QFile::encodeName(root + QStringLiteral("/bus")) +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n");
        config.close();

        if (!bus_.Start(dbus,
                        {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")},
                        {{}, false, true}))
            return QStringLiteral("dbus-daemon does not start");
        const QByteArray address = bus_.ReadLine(std::chrono::seconds(10)).trimmed();
        if (address.isEmpty()) return QStringLiteral("dbus-daemon gives no address");

        ChildProcess::Options options;
        options.environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        options.environment.insert("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
        options.input = true;
        if (!keyring_.Start(keyring,
                            {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                             QStringLiteral("--components=secrets")},
                            options))
            return QStringLiteral("gnome-keyring-daemon does not start");
        keyring_.WriteAndClose("keyring password of the tests");

        options.input = false;
        options.output = true;
        const bool owned = testutil::WaitFor(
            [&] {
                ChildProcess ask;
                if (!ask.Start(send,
                               {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                QStringLiteral("--dest=org.freedesktop.DBus"),
                                QStringLiteral("/org/freedesktop/DBus"),
                                QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                                QStringLiteral("string:org.freedesktop.secrets")},
                               options))
                    return false;
                QByteArray reply;
                ask.Finish(std::chrono::seconds(5), &reply);
                return reply.contains("boolean true");
            },
            std::chrono::seconds(15));
        if (!owned) return QStringLiteral("gnome-keyring-daemon does not offer the Secret Service");
        // This process talks to the private bus only.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return {};
    }

    // A service that hangs: the daemon stops answering until Resume.
    void Pause() { keyring_.Signal(SIGSTOP); }
    void Resume() { keyring_.Signal(SIGCONT); }

    ~SecretService() {
        Resume();
        KeepProcessWhenBusCloses();
        keyring_.Stop();
        bus_.Stop();
    }

private:
    ChildProcess bus_;
    ChildProcess keyring_;
};

// Whether the call ran the event loop inside itself: a queued call made before it would then have
// run by the time it returns.
inline bool RunsAnEventLoop(const std::function<void()>& call) {
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
    call();
    const bool inside = *ran;
    WaitFor([&] { return *ran; });
    return inside;
}

} // namespace testutil
