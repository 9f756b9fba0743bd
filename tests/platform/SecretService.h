// A Secret Service of the tests' own: a private D-Bus session bus with an unlocked
// gnome-keyring-daemon on it, keeping its keyring in this test process's data folder. Once it runs,
// this process talks to that bus only.
#pragma once

#include "tests/platform/ChildProcess.h"
#include "tests/platform/SessionBus.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>
#include <csignal>
#include <functional>
#include <memory>

namespace testutil {

class SecretService {
public:
    // Empty when the service runs, else why not.
    QString Start() {
        const QString send = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
        if (send.isEmpty()) return QStringLiteral("dbus-send is not installed");
        QByteArray libraries;
        const QString keyring = Keyring(&libraries);
        if (keyring.isEmpty())
            return QStringLiteral(
                "gnome-keyring-daemon is neither unpacked (scripts/setup-test-peers.sh) nor "
                "installed");

        const QString root = testutil::ScratchDir() + QStringLiteral("/secret-service");
        QDir().mkpath(root + QStringLiteral("/runtime"));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (const QString error = bus_.Start(root); !error.isEmpty()) return error;
        const QByteArray address = bus_.Address();

        ChildProcess::Options options;
        options.environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        options.environment.insert("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
        if (!libraries.isEmpty()) options.environment.insert("LD_LIBRARY_PATH", libraries);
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
        keyring_.Stop();
        bus_.Stop();
    }

private:
    // The daemon unpacked into the build with the libraries this machine lacks beside it (for
    // its LD_LIBRARY_PATH alone), else an installed one.
    static QString Keyring(QByteArray* libraries) {
        const QString root = testpeers::ServerHarness::PeersDir() + QStringLiteral("/gnome-keyring");
        const QString unpacked = root + QStringLiteral("/usr/bin/gnome-keyring-daemon");
        if (!QFileInfo(unpacked).isExecutable())
            return QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        QStringList folders;
        for (const QString& lib : {QStringLiteral("/usr/lib"), QStringLiteral("/lib")})
            for (const QString& arch :
                 QDir(root + lib).entryList({QStringLiteral("*-linux-gnu")}, QDir::Dirs))
                folders << root + lib + QLatin1Char('/') + arch;
        const QByteArray inherited = qgetenv("LD_LIBRARY_PATH");
        if (!inherited.isEmpty()) folders << QFile::decodeName(inherited);
        *libraries = QFile::encodeName(folders.join(QLatin1Char(':')));
        return unpacked;
    }

    SessionBus bus_;
    ChildProcess keyring_;
};

// One Secret Service for the whole test process, started by the first suite that asks for it and
// stopped when the process ends: the process makes its session-bus connection once, so a second
// bus would find that connection gone. A fixture built on this base has the service from before
// its suite's first test; skipReason_ says why there is none.
template <typename Base>
class WithSecretService : public Base {
public:
    static void SetUpTestSuite() {
        static const std::unique_ptr<SecretService> process = [] {
            auto started = std::make_unique<SecretService>();
            Reason() = started->Start();
            return started;
        }();
        service_ = process.get();
        skipReason_ = Reason();
    }
    static void TearDownTestSuite() { service_ = nullptr; }

protected:
    static QString& Reason() {
        static QString reason;
        return reason;
    }

    static inline SecretService* service_ = nullptr;
    static inline QString skipReason_;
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
