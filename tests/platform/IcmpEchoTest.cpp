// The reachability ping: one echo over an unprivileged ICMP datagram socket, answered on
// loopback where the system allows such sockets, and silent (nothing sent, nothing told) where
// it refuses them or where only loopback may be pinged.
#include "platform/IcmpEcho.h"

#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

class IcmpEchoTest : public ::testing::Test {
protected:
    void TearDown() override { IcmpEcho::SetLoopbackOnly(false); }

    // The result told within a second and a half, or none.
    static std::optional<IcmpEcho::Result> Ping(const QString& host) {
        IcmpEcho echo(host);
        std::optional<IcmpEcho::Result> result;
        QObject::connect(&echo, &IcmpEcho::Finished, [&](IcmpEcho::Result r) { result = r; });
        echo.Start(std::chrono::milliseconds(1000));
        testutil::WaitFor([&] { return result.has_value() || !echo.IsRunning(); }, std::chrono::seconds(3));
        testutil::ProcessEventsFor(std::chrono::milliseconds(30));
        return result;
    }
};

TEST_F(IcmpEchoTest, LoopbackAnswersWhereTheSystemAllowsIt) {
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        SCOPED_TRACE(host.toStdString());
        const std::optional<IcmpEcho::Result> result = Ping(host);
        if (IcmpEcho::Available()) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, IcmpEcho::Result::Answered);
        } else {
            // Refused by the system: nothing is told, the indicator stays empty.
            EXPECT_FALSE(result.has_value());
        }
    }
}

TEST_F(IcmpEchoTest, NothingLeavesTheMachineWhenOnlyLoopbackMayBePinged) {
    IcmpEcho::SetLoopbackOnly(true);
    for (const QString& host : {QStringLiteral("192.0.2.7"), QStringLiteral("www.example.com")}) {
        SCOPED_TRACE(host.toStdString());
        IcmpEcho echo(host);
        bool told = false;
        QObject::connect(&echo, &IcmpEcho::Finished, [&] { told = true; });
        echo.Start();
        testutil::ProcessEventsFor(std::chrono::milliseconds(100));
        EXPECT_FALSE(told);
        EXPECT_FALSE(echo.IsRunning());
    }
}

TEST_F(IcmpEchoTest, StoppedOrEmptyTellsNothing) {
    IcmpEcho empty{QString()};
    bool told = false;
    QObject::connect(&empty, &IcmpEcho::Finished, [&] { told = true; });
    empty.Start();
    EXPECT_FALSE(empty.IsRunning());

    IcmpEcho echo(QStringLiteral("127.0.0.1"));
    QObject::connect(&echo, &IcmpEcho::Finished, [&] { told = true; });
    echo.Start();
    echo.Stop();
    testutil::ProcessEventsFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(told);
}

} // namespace
