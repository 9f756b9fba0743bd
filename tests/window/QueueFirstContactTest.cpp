// A queued SFTP transfer to a server whose key is not known yet, against the tests' sshd: the
// question goes to the row's own browser window, else the front browser window (never the
// transfer window); only the user's yes lets the transfer on and keeps the key; a no, or no window
// to ask on, stops the task with nothing downloaded and nothing kept.
#include "clients/sftp/SshKnownHosts.h"
#include "engine/records/CUserAnswers.h"
#include "platform/UserDefaults.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TransferTestData.h"
#include "tests/transfers/QueueTestKit.h"
#include "tests/window/WindowTestKit.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using testpeers::SshdServer;
using windowtest::WindowTest;

namespace {

constexpr int kSftp = 1;

class QueueFirstContactTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(iLocal.isValid());
        CUserAnswers::Global().ClearAll();
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
    }
    void TearDown() override {
        CUserAnswers::Global().ClearAll();
        WindowTest::TearDown();
    }

    // The window open, the server started with a file to fetch, and its key known nowhere.
    void Start() {
        ASSERT_TRUE(iServer.PutFile(QStringLiteral("down.bin"), kBytes));
        MORLU_START_PEER_OR_SKIP(iServer);
        OpenWindow();
        QFile::remove(SshKnownHosts::FilePath());
        NMTM* mtm = NMTM::Shared();
        ASSERT_NE(mtm, nullptr);
        QObject::connect(mtm, &NMTM::QuestionShown, mtm, [this](QObject*, NMTMRow*) { ++iAsked; });
    }

    // A download of down.bin queued without a pane (pane null) or from one.
    NMTMRow::Ptr Queue(NFileBrowser* pane) {
        CServerInfo site;
        site.iAddr = XString(("127.0.0.1:" + QByteArray::number(iServer.Port())).constData());
        site.iUser = XString(iServer.User().toUtf8().constData());
        site.iPass = XString(iServer.Password().toUtf8().constData());
        site.iProtocol = kSftp;
        const QByteArray home = iServer.HomeDir().toUtf8();
        auto list = transfertest::RequestList(home.constData(), iLocal.path(),
                                              {{"down.bin", uint64_t(kBytes.size())}});
        NMTM* mtm = NMTM::Shared();
        const auto rows = mtm->AddTasks(NMTMRow::kDownload, list.get(), &site, QString::fromUtf8(home),
                                        iLocal.path(), pane);
        if (!rows || rows->empty()) return nullptr;
        mtm->StartAddedTasks(*rows);
        return rows->front();
    }

    // The question's sheet on the browser window, once it is up.
    QDialog* Question(int ms = 20000) const { return Sheet(QString(), ms); }

    static bool Ended(const NMTMRow::Ptr& row, int ms = 30000) {
        return QTest::qWaitFor(
            [&] { return row->State() >= NMTMRow::kFinished && row->State() != NMTMRow::kCancelling; }, ms);
    }

    static QByteArray KnownHosts() {
        QFile file(SshKnownHosts::FilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString Arrived() const { return iLocal.filePath(QStringLiteral("down.bin")); }

    static inline const QByteArray kBytes = testutil::RandomBytes(20000, 27);
    SshdServer iServer;
    QTemporaryDir iLocal;
    int iAsked = 0; // questions the queue showed
};

TEST_F(QueueFirstContactTest, TheKeyIsTrustedOnlyByTheUsersYesOnABrowserWindow) {
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char* what;
        bool fromPane;
        QString button; // the answer
        bool trusted;
    };
    const Case cases[] = {
        {"queued without a pane, the user cancels", false, Localization::Text("BtnCancel"), false},
        {"queued from a pane, the user says OK", true, Localization::Text("BtnOK"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NMTMRow::Ptr row = Queue(c.fromPane ? Left() : nullptr);
        ASSERT_NE(row, nullptr);
        QDialog* sheet = Question();
        // On the browser window (the row's pane's own or the front one: here the same), not on
        // the transfer window.
        ASSERT_NE(sheet, nullptr) << row->State() << " " << row->TraceText().constData();
        EXPECT_EQ(iAsked, 1 + int(&c - cases));
        EXPECT_TRUE(uitest::SheetsOn(NMTM::Shared()->Window()).isEmpty());
        QString text;
        for (QLabel* label : sheet->findChildren<QLabel*>())
            text += label->text();
        EXPECT_TRUE(text.contains(QStringLiteral("SHA256:"))) << text.toStdString();
        QAbstractButton* button = uitest::ButtonTitled(sheet, c.button);
        ASSERT_NE(button, nullptr) << c.button.toStdString();
        uitest::Click(button);
        ASSERT_TRUE(Ended(row)) << row->TraceText().constData();
        EXPECT_EQ(row->State() == NMTMRow::kFinished, c.trusted) << row->TraceText().constData();
        EXPECT_EQ(QFileInfo::exists(Arrived()), c.trusted);
        EXPECT_EQ(KnownHosts().contains(QByteArray::number(iServer.Port())), c.trusted)
            << KnownHosts().constData();
        QFile::remove(Arrived());
    }
    // Known now: the next transfer asks nothing.
    const int asked = iAsked;
    const NMTMRow::Ptr again = Queue(nullptr);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(Ended(again));
    EXPECT_EQ(again->State(), NMTMRow::kFinished) << again->TraceText().constData();
    EXPECT_EQ(iAsked, asked);
}

// A transfer that runs with no browser window open (the last one closed) has nobody to ask: it
// stops at once, and the key is not taken on.
TEST_F(QueueFirstContactTest, WithNoBrowserWindowToAskOnTheTaskStops) {
    ASSERT_NO_FATAL_FAILURE(Start());
    iWindow->hide();
    const NMTMRow::Ptr row = Queue(nullptr);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(Ended(row)) << row->TraceText().constData();
    EXPECT_NE(row->State(), NMTMRow::kFinished);
    EXPECT_EQ(iAsked, 0);
    EXPECT_FALSE(QFileInfo::exists(Arrived()));
    EXPECT_FALSE(KnownHosts().contains(QByteArray::number(iServer.Port()))) << KnownHosts().constData();
}

} // namespace
