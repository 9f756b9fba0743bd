// The sleep gate against a logind of the tests' own: it asks for an idle lock while busy, lets go
// when the transfers end or the gate is turned off, lets go of a lock that arrives after the
// transfers ended, and never waits on the bus; without logind it holds nothing and goes on.
#include "platform/IdleSleepGate.h"
#include "tests/platform/FakeBusServices.h"
#include "tests/platform/SecretService.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// Qt's D-Bus thread hands the messages over where ThreadSanitizer cannot see it.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "logind is reached through Qt's D-Bus thread"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

using testutil::FakeLogind;
using testutil::SessionBus;
using testutil::WaitFor;

class IdleSleepGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_UNDER_TSAN();
        const QString problem = iBus.Start(testutil::ScratchDir() + QStringLiteral("/system-bus"));
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        const QString published = iLogind.Start(iBus.Address());
        ASSERT_TRUE(published.isEmpty()) << published.toStdString();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", iBus.Address());
    }

    SessionBus iBus;
    FakeLogind iLogind;
};

TEST_F(IdleSleepGateTest, HoldsAnIdleLockWhileBusyAndLetsGoWhenTheTransfersEndOrTheGateIsOff) {
    IdleSleepGate gate(QStringLiteral("Morlu FTP"));
    gate.SetEnabled(true);
    // Asking never runs the event loop inside the call (the bus is never waited on).
    EXPECT_FALSE(testutil::RunsAnEventLoop([&] { gate.SetBusy(true, QStringLiteral("Transfers in progress")); }));
    ASSERT_TRUE(WaitFor([&] { return gate.Holds(); }));
    ASSERT_EQ(iLogind.Calls().size(), 1u);
    const FakeLogind::Call call = iLogind.Calls().front();
    EXPECT_EQ(call.what, QStringLiteral("idle"));
    EXPECT_EQ(call.who, QStringLiteral("Morlu FTP"));
    EXPECT_EQ(call.why, QStringLiteral("Transfers in progress"));
    EXPECT_EQ(call.mode, QStringLiteral("block"));
    EXPECT_EQ(iLogind.OpenLocks(), 1);

    // Busy again while holding: no second lock.
    gate.SetBusy(true, QString());
    QCoreApplication::processEvents();
    gate.SetBusy(false, QString());
    EXPECT_FALSE(gate.Holds());
    EXPECT_EQ(iLogind.OpenLocks(), 0);
    EXPECT_EQ(iLogind.Calls().size(), 1u);

    // Turning the gate off lets go as well, and a gate that is off asks for nothing.
    gate.SetBusy(true, QString());
    ASSERT_TRUE(WaitFor([&] { return gate.Holds(); }));
    EXPECT_EQ(iLogind.OpenLocks(), 1);
    gate.SetEnabled(false);
    EXPECT_EQ(iLogind.OpenLocks(), 0);
    gate.SetBusy(true, QString());
    testutil::ProcessEventsFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(gate.Holds());
    EXPECT_EQ(iLogind.Calls().size(), 2u);
}

TEST_F(IdleSleepGateTest, ALockThatArrivesAfterTheTransfersEndedIsLetGoAtOnce) {
    IdleSleepGate gate(QStringLiteral("Morlu FTP"));
    gate.SetEnabled(true);
    gate.SetBusy(true, QStringLiteral("Transfers in progress"));
    // Ended before the answer came.
    gate.SetBusy(false, QString());
    ASSERT_TRUE(WaitFor([&] { return iLogind.Calls().size() == 1; }));
    testutil::ProcessEventsFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(gate.Holds());
    EXPECT_TRUE(WaitFor([&] { return iLogind.OpenLocks() == 0; }));
}

TEST(IdleSleepGateWithoutLogind, HoldsNothingAndGoesOn) {
    SKIP_UNDER_TSAN();
    SessionBus bus;
    const QString problem = bus.Start(testutil::ScratchDir() + QStringLiteral("/bare-system-bus"));
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    IdleSleepGate gate(QStringLiteral("Morlu FTP"));
    gate.SetEnabled(true);
    gate.SetBusy(true, QStringLiteral("Transfers in progress"));
    testutil::ProcessEventsFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(gate.Holds());
    gate.SetBusy(false, QString());
    EXPECT_FALSE(gate.Holds());
}

} // namespace
