// One running program per settings folder, on a private session bus: a second start of the built
// program on the same settings brings a window of the first and ends without touching the
// settings; starts on other settings folders, or without a bus, run on their own; after the last
// window was closed, starting again is the way back to a window.
#include "platform/SingleInstance.h"

#include "platform/UserDefaults.h"
#include "tests/app/AppTestKit.h"
#include "tests/platform/ChildProcess.h"
#include "tests/platform/SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using testutil::ChildProcess;

// The settings folder of a start with this XDG_CONFIG_HOME.
QString SettingsFolder(const QString& configHome) {
    return configHome + QStringLiteral("/org.morlu.MorluFTP");
}

QDateTime LastStart(const QString& configHome) {
    UserDefaults stored(SettingsFolder(configHome) + QStringLiteral("/org.morlu.MorluFTP.plist"));
    stored.Load();
    return stored.Date(QStringLiteral("LastStartDate"));
}

// Waits for the child to end while this process's event loop runs (it may be the one the child
// talks to); its exit code, or -1 when it did not end in time.
int WaitForExit(ChildProcess& child, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int code = -1;
    testutil::WaitFor(
        [&] {
            code = child.Finish(std::chrono::milliseconds(0));
            return code != -1;
        },
        limit);
    return code;
}

class SingleInstanceTest : public AppTest {
protected:
    void SetUp() override {
        const QString error = iBus.Start(testutil::ScratchDir() + QStringLiteral("/session-bus"));
        if (!error.isEmpty()) GTEST_SKIP() << error.toStdString();
        iConnection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromLatin1(iBus.Address()), QStringLiteral("single-instance")));
        ASSERT_TRUE(iConnection->isConnected());
    }
    void TearDown() override {
        iConnection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("single-instance"));
        AppTest::TearDown();
    }

    // Starts the built program with its own folders below `home` on the test's bus (or none).
    bool StartProgram(ChildProcess& child, const QString& home, bool bus = true) {
        ChildProcess::Options options;
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            const QString dir = home + QLatin1Char('/') + QString::fromLatin1(name).toLower();
            QDir().mkpath(dir);
            options.environment.insert(name, QFile::encodeName(dir));
        }
        options.environment.insert("QT_QPA_PLATFORM", "offscreen");
        options.environment.insert("DBUS_SESSION_BUS_ADDRESS",
                                   bus ? iBus.Address()
                                       : "unix:path=" + QFile::encodeName(home) + "/no-bus-here");
        return child.Start(QStringLiteral(MORLU_PROGRAM), {}, options);
    }

    QString OwnerOf(const QString& name) const {
        const QDBusReply<QString> owner = iConnection->interface()->serviceOwner(name);
        return owner.isValid() ? owner.value() : QString();
    }

    testutil::SessionBus iBus;
    std::unique_ptr<QDBusConnection> iConnection;
};

} // namespace

TEST(SingleInstanceNames, EachSettingsFolderHasItsOwnValidName) {
    const QString usual = QDir::homePath() + QStringLiteral("/.config/org.morlu.MorluFTP");
    EXPECT_EQ(SingleInstance::ServiceNameFor(usual), QStringLiteral("org.morlu.MorluFTP"));
    EXPECT_EQ(SingleInstance::ServiceNameFor(usual + QStringLiteral("/")),
              QStringLiteral("org.morlu.MorluFTP"));

    const QRegularExpression busName(
        QStringLiteral("^[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$"));
    QStringList names;
    for (const QString& folder :
         {QStringLiteral("/tmp/a/org.morlu.MorluFTP"), QStringLiteral("/tmp/b/org.morlu.MorluFTP"),
          QStringLiteral("/srv/9 digits first/org.morlu.MorluFTP"),
          QStringLiteral("/tmp/ünïcode/org.morlu.MorluFTP")}) {
        const QString name = SingleInstance::ServiceNameFor(folder);
        EXPECT_TRUE(busName.match(name).hasMatch()) << name.toStdString();
        EXPECT_LE(name.size(), 255);
        EXPECT_TRUE(name.startsWith(QStringLiteral("org.morlu.MorluFTP."))) << name.toStdString();
        EXPECT_FALSE(names.contains(name)) << folder.toStdString();
        names << name;
    }
    // One folder however it is written.
    EXPECT_EQ(SingleInstance::ServiceNameFor(QStringLiteral("/tmp/a/x/../org.morlu.MorluFTP")),
              SingleInstance::ServiceNameFor(QStringLiteral("/tmp/a/org.morlu.MorluFTP")));
}

TEST_F(SingleInstanceTest, ASecondStartOnTheSameSettingsEndsAndLeavesThemToTheFirst) {
    const QString home = testutil::ScratchDir() + QStringLiteral("/first");
    const QString config = home + QStringLiteral("/xdg_config_home");
    const QString name = SingleInstance::ServiceNameFor(SettingsFolder(config));
    ChildProcess first;
    ASSERT_TRUE(StartProgram(first, home));
    ASSERT_TRUE(testutil::WaitFor([&] { return !OwnerOf(name).isEmpty() && LastStart(config).isValid(); },
                                  std::chrono::seconds(30)));
    const QString owner = OwnerOf(name);
    const QDateTime started = LastStart(config);

    // The start stamp has whole seconds: the second start comes in a later second.
    QTest::qWait(1100);
    ChildProcess second;
    ASSERT_TRUE(StartProgram(second, home));
    EXPECT_EQ(WaitForExit(second), 0);
    EXPECT_EQ(first.Finish(std::chrono::milliseconds(0)), -1) << "the first start ended";
    EXPECT_EQ(OwnerOf(name), owner);
    EXPECT_EQ(LastStart(config), started);

    // Another settings folder is another program: it takes its own name beside the first.
    const QString otherHome = testutil::ScratchDir() + QStringLiteral("/other");
    const QString otherName =
        SingleInstance::ServiceNameFor(SettingsFolder(otherHome + QStringLiteral("/xdg_config_home")));
    ASSERT_NE(otherName, name);
    ChildProcess other;
    ASSERT_TRUE(StartProgram(other, otherHome));
    EXPECT_TRUE(testutil::WaitFor([&] { return !OwnerOf(otherName).isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(OwnerOf(name), owner);

    // Without a session bus a start runs as it always did: it starts, on the same settings.
    ChildProcess unbound;
    ASSERT_TRUE(StartProgram(unbound, home, false));
    EXPECT_TRUE(testutil::WaitFor([&] { return LastStart(config) > started; }, std::chrono::seconds(30)));
    EXPECT_EQ(unbound.Finish(std::chrono::milliseconds(0)), -1) << "the start without a bus ended";
}

// This test process is the running program; the second start is the built program.
TEST_F(SingleInstanceTest, StartingAgainAfterTheLastWindowClosedBringsAWindowBack) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", iBus.Address());
    SingleInstance instance(
        SingleInstance::ServiceNameFor(QFileInfo(UserDefaults::StandardFilePath()).absolutePath()));
    ASSERT_EQ(instance.Register(), SingleInstance::Claim::kOwner);

    NMain* main = StartApp();
    main->ServeSecondStarts(instance);
    ASSERT_EQ(main->NumberOfMainWindows(), 1);
    FrontWindow()->close();
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    ASSERT_EQ(main->NumberOfMainWindows(), 0);
    ASSERT_EQ(quits, 0);
    main->setIObserverMode(true);

    // The test main put this process's XDG folders below the scratch folder.
    const QString home = testutil::ScratchDir();
    ChildProcess second;
    ASSERT_TRUE(StartProgram(second, home));
    EXPECT_EQ(WaitForExit(second), 0);
    ASSERT_TRUE(testutil::WaitFor([&] { return main->NumberOfMainWindows() == 1; }));
    EXPECT_TRUE(FrontWindow()->isVisible());
    EXPECT_FALSE(main->iObserverMode());

    // With a window open, a start brings that one forward and makes no other.
    ChildProcess third;
    ASSERT_TRUE(StartProgram(third, home));
    EXPECT_EQ(WaitForExit(third), 0);
    testutil::ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(main->NumberOfMainWindows(), 1);
}
