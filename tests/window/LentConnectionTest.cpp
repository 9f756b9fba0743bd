// A server that allows one connection per address (vsftpd with max_per_ip=1): a download queued
// from the connected pane runs on the pane's own connection, which the queue borrows when the
// server turns its own away; the pane takes it back with its next command, without a new log-in.
// While the transfer holds it, a pane command asks the user, and a connection of the pane's own
// is refused by the server and said so.
#include "common/prefs/NPrefs.h"
#include "engine/pool/NClientManager.h"
#include "engine/records/CUserAnswers.h"
#include "platform/UserDefaults.h"
#include "tests/support/TransferTestData.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/WindowTestKit.h"
#include "transfers/NMTM.h"

#include <QMessageBox>
#include <QTemporaryDir>

using testpeers::VsftpdServer;
using windowtest::WindowTest;

namespace {

class LentConnectionTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(iDownloads.isValid());
        CUserAnswers::Global().ClearAll();
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
        UserDefaults::Standard().SetValue(QStringLiteral("askForDownFolder"), false);
        UserDefaults::Standard().SetValue(QStringLiteral("dontWarnDefDown"), true);
        iServer.SetOption(QStringLiteral("max_per_ip"), QStringLiteral("1"));
        iServer.SetOption(QStringLiteral("log_ftp_protocol"), QStringLiteral("YES"));
    }
    void TearDown() override {
        CUserAnswers::Global().ClearAll();
        WindowTest::TearDown();
    }

    // The right pane logged in to the server's home, downloads going to their own folder.
    void Connect(const QStringList& rows) {
        MORLU_START_PEER_OR_SKIP(iServer);
        OpenWindow();
        ASSERT_NE(NPrefs::Shared(), nullptr);
        NPrefs::Shared()->SetDefDownPath(iDownloads.path());
        ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(iServer.Port()), iServer.User(),
                                 iServer.Password()));
        ASSERT_TRUE(WaitRemote(Right(), "/", rows));
    }

    // The file chosen in the remote pane and downloaded with the Download command.
    void Download(const QString& name) {
        ASSERT_NO_FATAL_FAILURE(SelectRows(Right(), {name}));
        ASSERT_TRUE(Command(QStringLiteral("UploadDownload:")));
    }

    QString Log() const {
        return QString::fromUtf8(windowtest::ReadFile(iServer.Dir() + QStringLiteral("/vsftpd.log")));
    }
    int LogIns() const { return int(Log().count(QStringLiteral("OK LOGIN"))); }
    int Connections() const { return int(Log().count(QStringLiteral("CONNECT: Client"))); }

    // The button of a message box with this title.
    static QAbstractButton* Button(QDialog* sheet, const char* key) {
        auto* box = qobject_cast<QMessageBox*>(sheet);
        if (!box) return nullptr;
        for (QAbstractButton* button : box->buttons())
            if (button->text() == Localization::Text(QLatin1String(key))) return button;
        return nullptr;
    }

    VsftpdServer iServer{VsftpdServer::Tls::Explicit};
    QTemporaryDir iDownloads;
};

TEST_F(LentConnectionTest, AQueuedDownloadRunsOnThePanesConnectionAndThePaneTakesItBack) {
    const QByteArray bytes = testutil::RandomBytes(300000, 7);
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("big.bin"), bytes));
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("sub/inner.txt"), "inner"));
    ASSERT_NO_FATAL_FAILURE(Connect({"sub", "big.bin"}));
    NFileBrowser* remote = Right();
    CFtpClient* own = remote->Client();

    ASSERT_NO_FATAL_FAILURE(Download(QStringLiteral("big.bin")));
    NMTMRow::Ptr request;
    ASSERT_TRUE(WaitQueue(&request, 60000));
    EXPECT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();
    EXPECT_TRUE(windowtest::ReadFile(iDownloads.filePath(QStringLiteral("big.bin"))) == bytes);
    // The server turned the queue's own connection away, and the pane's served instead.
    EXPECT_TRUE(Log().contains(QStringLiteral("421 There are too many connections"))) << Log().toStdString();
    EXPECT_FALSE(remote->iStolenFtpWithPath.isEmpty());
    const int connections = Connections();

    // The pane's next command takes its client back and goes on where it was, on the same
    // session: no new connection and no second log-in.
    Focus(remote);
    DoubleClickRow(remote, QStringLiteral("sub"));
    ASSERT_TRUE(WaitRemote(remote, "/sub", {"inner.txt"}));
    EXPECT_EQ(remote->Client(), own);
    EXPECT_TRUE(remote->iStolenFtpWithPath.isEmpty());
    EXPECT_EQ(LogIns(), 1) << Log().toStdString();
    EXPECT_EQ(Connections(), connections) << Log().toStdString();
    // And the queue can borrow it once more.
    ASSERT_NO_FATAL_FAILURE(Download(QStringLiteral("inner.txt")));
    ASSERT_TRUE(WaitQueue(&request, 60000));
    EXPECT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();
    EXPECT_EQ(windowtest::ReadFile(iDownloads.filePath(QStringLiteral("inner.txt"))), "inner");
    EXPECT_EQ(LogIns(), 1) << Log().toStdString();
}

TEST_F(LentConnectionTest, WhileTheTransferHoldsItAPaneCommandAsksAndItsOwnConnectionIsRefused) {
    // Slow enough that the pane's commands come while the transfer runs.
    iServer.SetOption(QStringLiteral("local_max_rate"), QStringLiteral("100000"));
    const QByteArray bytes = testutil::RandomBytes(1200000, 9);
    ASSERT_TRUE(iServer.PutFile(QStringLiteral("big.bin"), bytes));
    ASSERT_NO_FATAL_FAILURE(Connect({"big.bin"}));
    NFileBrowser* remote = Right();
    ASSERT_NO_FATAL_FAILURE(Download(QStringLiteral("big.bin")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !remote->iStolenFtpWithPath.isEmpty(); }, 20000));
    NMTM* mtm = NMTM::Shared();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mtm->iCM()->NumberOfActiveClients() == 1; }, 10000));
    const int connections = Connections();

    // Refresh asks; Cancel leaves everything as it was.
    Focus(remote);
    ASSERT_TRUE(Command(QStringLiteral("Refresh:")));
    QDialog* ask = Sheet(QStringLiteral("OneLimitMsg1"));
    ASSERT_NE(ask, nullptr);
    ASSERT_NE(Button(ask, "ABConnect"), nullptr);
    ASSERT_NE(Button(ask, "BtnCancel"), nullptr);
    uitest::Click(Button(ask, "BtnCancel"));
    QTest::qWait(300);
    EXPECT_EQ(remote->iAsyncCommand, 0);
    EXPECT_FALSE(remote->iStolenFtpWithPath.isEmpty());
    EXPECT_EQ(Connections(), connections);

    // Connect: the pane tries a connection of its own, which the full server turns away at once,
    // and the user is told the pane gets its own back after the transfer.
    Focus(remote);
    ASSERT_TRUE(Command(QStringLiteral("Refresh:")));
    ask = Sheet(QStringLiteral("OneLimitMsg1"));
    ASSERT_NE(ask, nullptr);
    uitest::Click(Button(ask, "ABConnect"));
    auto* told = qobject_cast<QMessageBox*>(Sheet(QStringLiteral("ConnLimit0"), 15000));
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->informativeText().contains(QStringLiteral("127.0.0.1"))) << told->informativeText().toStdString();
    EXPECT_EQ(Connections(), connections + 1);
    EXPECT_EQ(mtm->iCM()->NumberOfActiveClients(), 1) << "the transfer still runs";
    uitest::Click(Button(told, "BtnOK"));

    NMTMRow::Ptr request;
    ASSERT_TRUE(WaitQueue(&request, 60000));
    EXPECT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();
    EXPECT_TRUE(windowtest::ReadFile(iDownloads.filePath(QStringLiteral("big.bin"))) == bytes);

    // Afterwards the pane's next command takes the lent client back: no new connection.
    const int before = Connections();
    Focus(remote);
    ASSERT_TRUE(Command(QStringLiteral("Refresh:")));
    ASSERT_TRUE(WaitRemote(remote, "/", {"big.bin"}));
    EXPECT_TRUE(remote->iStolenFtpWithPath.isEmpty());
    EXPECT_TRUE(remote->Client()->iConnected.Get());
    EXPECT_EQ(Connections(), before) << Log().toStdString();
    EXPECT_EQ(LogIns(), 1) << Log().toStdString();
    EXPECT_TRUE(Sheet(QStringLiteral("OneLimitMsg1"), 200) == nullptr);
}

} // namespace
