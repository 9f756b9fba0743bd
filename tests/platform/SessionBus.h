// A private D-Bus session bus of the tests' own, in a folder of this test process, with no service
// activation: only the programs the test starts may answer on it.
#pragma once

#include "tests/platform/ChildProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <dlfcn.h>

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

class SessionBus {
public:
    // Empty when the bus runs, else why not. `root` is a folder of the test's own.
    QString Start(const QString& root) {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (dbus.isEmpty()) return QStringLiteral("dbus-daemon is not installed");
        QDir().mkpath(root + QStringLiteral("/bus"));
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
        address_ = bus_.ReadLine(std::chrono::seconds(10)).trimmed();
        if (address_.isEmpty()) return QStringLiteral("dbus-daemon gives no address");
        return {};
    }

    // What DBUS_SESSION_BUS_ADDRESS names the bus with.
    QByteArray Address() const { return address_; }

    void Stop() {
        KeepProcessWhenBusCloses();
        bus_.Stop();
    }
    ~SessionBus() { Stop(); }

private:
    ChildProcess bus_;
    QByteArray address_;
};

} // namespace testutil
