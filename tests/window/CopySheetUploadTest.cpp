// Local items sent to a connected remote pane from the window, over FTP (vsftpd), SFTP (OpenSSH)
// and WebDAV (lighttpd) on loopback: Commands > Copy's sheet and the Upload command put them on
// the server, byte-identical; the command's title says Upload for local items and Download for
// remote ones; a hand-off that cannot start says why; the download folder chooser opens at the
// local pane's folder.
#include "common/prefs/NPrefs.h"
#include "engine/records/CUserAnswers.h"
#include "platform/UserDefaults.h"
#include "tests/support/LighttpdServer.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TransferTestData.h"
#include "tests/support/VsftpdServer.h"
#include "tests/transfers/TransferTestKit.h"
#include "tests/window/WindowTestKit.h"
#include "transfers/NMTM.h"
#include "transfers/window/NCopyMoveWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>
#include <memory>

using testpeers::LighttpdServer;
using testpeers::ServerHarness;
using testpeers::SshdServer;
using testpeers::VsftpdServer;
using windowtest::WindowTest;

namespace {

enum class Peer { Ftp, Sftp, WebDav };

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class CopySheetUploadTest : public WindowTest, public ::testing::WithParamInterface<Peer> {
protected:
    void SetUp() override {
        ASSERT_TRUE(iLocal.isValid());
        CUserAnswers::Global().ClearAll();
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
        switch (GetParam()) {
        case Peer::Ftp:
            iServer = std::make_unique<VsftpdServer>();
            break;
        case Peer::Sftp:
            iServer = std::make_unique<SshdServer>();
            break;
        case Peer::WebDav:
            iServer = std::make_unique<LighttpdServer>();
            break;
        }
    }
    void TearDown() override {
        CUserAnswers::Global().ClearAll();
        WindowTest::TearDown();
    }

    int Protocol() const { return GetParam() == Peer::Ftp ? 0 : GetParam() == Peer::Sftp ? 1 : 4; }
    QString User() const { return GetParam() == Peer::WebDav ? LighttpdServer::WebUser() : iServer->User(); }
    QString Password() const {
        return GetParam() == Peer::WebDav ? LighttpdServer::WebPassword() : iServer->Password();
    }

    // The right pane logged in on the server's home (which holds `up`), the left one on the
    // local folder; every question of the connection (an SSH host key) answered yes.
    void Connect() {
        OpenWindow();
        iDocument->SwitchToVisitedLocalFolder(iLocal.path(), Left());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(Left()).contains("one.bin"); }, 5000));
        ASSERT_NO_FATAL_FAILURE(ConnectRight());
    }

    void ConnectRight() {
        // The WebDAV test server asks for the password in the clear: the address says plain HTTP.
        const QString host = (GetParam() == Peer::WebDav ? QStringLiteral("http://") : QString()) +
                             QStringLiteral("127.0.0.1:%1").arg(iServer->Port());
        // Straight into the folder "up": an SFTP session starts at the system's root.
        const QString folder =
            GetParam() == Peer::Sftp ? iServer->HomeDir() + QStringLiteral("/up") : QStringLiteral("/up");
        Focus(Right());
        ASSERT_TRUE(Command(QStringLiteral("QuickConnect:")));
        QDialog* quick = Sheet(QStringLiteral("QConnect"));
        ASSERT_NE(quick, nullptr);
        auto* combo = quick->findChild<QComboBox*>(QStringLiteral("QCProtocol"));
        ASSERT_NE(combo, nullptr);
        combo->setCurrentIndex(combo->findData(Protocol()));
        SetField(quick, QStringLiteral("QCHost"), host);
        SetField(quick, QStringLiteral("QCUser"), User());
        SetField(quick, QStringLiteral("QCPassword"), Password());
        SetField(quick, QStringLiteral("QCRemote"), folder);
        uitest::Click(ButtonTagged(quick, 1));
        const bool in = QTest::qWaitFor(
            [&] {
                if (auto* box = qobject_cast<QMessageBox*>(Sheet(QString(), 1)))
                    for (QAbstractButton* button : box->buttons())
                        if (box->buttonRole(button) == QMessageBox::AcceptRole ||
                            box->buttonRole(button) == QMessageBox::YesRole) {
                            uitest::Click(button);
                            break;
                        }
                return Right()->Type() == 1 && Idle(Right()) && Right()->RemotePath() == folder;
            },
            20000);
        ASSERT_TRUE(in) << "rows " << Shown(Right()).join(",").toStdString() << " path "
                        << Right()->RemotePath().toStdString();
    }

    // Every file put in place arrived on the server, byte for byte.
    bool Arrived(const QStringList& names, int ms = 30000) const {
        return QTest::qWaitFor(
            [&] {
                for (const QString& name : names)
                    if (ReadFile(iServer->HomeDir() + QStringLiteral("/up/") + name) != iFiles.value(name))
                        return false;
                return true;
            },
            ms);
    }

    // The copy sheet of the selection, ended with OK.
    void CopyWithTheSheet(const std::function<void()>& meanwhile) {
        ASSERT_TRUE(Command(QStringLiteral("CopyCommand:"), 21));
        auto* sheet = qobject_cast<NCopyMoveWindow*>(Sheet(QStringLiteral("CopyMove")));
        ASSERT_NE(sheet, nullptr);
        meanwhile();
        QPushButton* ok = nullptr;
        for (QPushButton* button : sheet->findChildren<QPushButton*>())
            if (button->text() == Localization::Text("BtnOK")) ok = button;
        ASSERT_NE(ok, nullptr);
        uitest::Click(ok);
    }

    // The text of a sheet on the window that begins so, or "" when none comes.
    QString SheetSaying(const QString& start) const {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (QDialog* sheet : uitest::SheetsOn(iWindow))
                    for (QLabel* label : sheet->findChildren<QLabel*>())
                        if (label->text().startsWith(start)) found = label->text();
                return !found.isEmpty();
            },
            5000);
        return found;
    }

    std::unique_ptr<ServerHarness> iServer;
    QTemporaryDir iLocal;
    QMap<QString, QByteArray> iFiles;
};

TEST_P(CopySheetUploadTest, TheCopySheetAndTheUploadCommandPutLocalItemsOnTheServer) {
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("up")));
    MORLU_START_PEER_OR_SKIP(*iServer);
    for (auto [name, size] :
         {std::pair{"one.bin", 70000}, std::pair{"two.bin", 1200}, std::pair{"three.bin", 5000}}) {
        iFiles[QString::fromLatin1(name)] = testutil::RandomBytes(size, unsigned(size));
        ASSERT_TRUE(WriteFile(iLocal.filePath(QString::fromLatin1(name)), iFiles[QString::fromLatin1(name)]));
    }
    ASSERT_NO_FATAL_FAILURE(Connect());

    // Commands > Copy: the sheet names the upload and the server's folder; OK sends the items.
    ASSERT_NO_FATAL_FAILURE(SelectRows(Left(), {"one.bin", "two.bin"}));
    ASSERT_NO_FATAL_FAILURE(CopyWithTheSheet([&] {
        auto* sheet = qobject_cast<NCopyMoveWindow*>(Sheet(QStringLiteral("CopyMove")));
        EXPECT_TRUE(sheet->MessageField()->text().startsWith(Localization::Text("UpldDownToU")))
            << sheet->MessageField()->text().toStdString();
        EXPECT_EQ(sheet->PathField()->text(), Right()->RemotePath());
    }));
    EXPECT_TRUE(Arrived({"one.bin", "two.bin"}));
    EXPECT_FALSE(QFileInfo::exists(iServer->HomeDir() + QStringLiteral("/up/three.bin")));

    // The first item of the Commands menu reads Upload for local items, and uploads.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !iDocument->iAddingDnDItems(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(SelectRows(Left(), {"three.bin"}));
    iWindow->ValidateMenus();
    EXPECT_EQ(MenuItem(QStringLiteral("UploadDownload:"))->text(), Localization::Text("MenuUpload"));
    ASSERT_TRUE(Command(QStringLiteral("UploadDownload:")));
    EXPECT_TRUE(Arrived({"three.bin"}));
    // And Download for remote ones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(Right()).contains("three.bin"); }, 10000));
    ASSERT_NO_FATAL_FAILURE(SelectRows(Right(), {"three.bin"}));
    iWindow->ValidateMenus();
    EXPECT_EQ(MenuItem(QStringLiteral("UploadDownload:"))->text(), Localization::Text("MenuDownload"));
}

TEST_P(CopySheetUploadTest, AHandOffThatCannotStartSaysWhyAndDownloadsAskAtTheLocalFolder) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("up/remote.bin"), testutil::RandomBytes(30000, 5)));
    MORLU_START_PEER_OR_SKIP(*iServer);
    for (const char* name : {"one.bin", "two.bin"}) {
        iFiles[QString::fromLatin1(name)] = testutil::RandomBytes(900, 3);
        ASSERT_TRUE(WriteFile(iLocal.filePath(QString::fromLatin1(name)), iFiles[QString::fromLatin1(name)]));
    }
    ASSERT_NO_FATAL_FAILURE(Connect());
    const QString refused = Localization::Text("HandOffRefused").section(QLatin1Char('%'), 0, 0);
    struct Case {
        const char* name;
        QString file;
        std::function<void()> meanwhile; // while the sheet is up
        QString reason;                  // "": any reason
    };
    const Case cases[] = {
        // The local pane may have dropped the row already: then nothing is left to send.
        {"the file went away", "one.bin", [&] { QFile::remove(iLocal.filePath("one.bin")); }, QString()},
        {"the remote pane was disconnected", "two.bin", [&] { iDocument->DisconnectFtp(); },
         Localization::Text("HandOffNotConnected")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SelectRows(Left(), {c.file}));
        ASSERT_NO_FATAL_FAILURE(CopyWithTheSheet(c.meanwhile));
        const QString said = SheetSaying(refused);
        EXPECT_FALSE(said.isEmpty());
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(said.endsWith(c.reason)) << said.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(iServer->HomeDir() + QStringLiteral("/up/") + c.file));
        // The notice's one button puts it away.
        for (QDialog* sheet : uitest::SheetsOn(iWindow))
            for (QPushButton* button : sheet->findChildren<QPushButton*>())
                if (button->isVisible()) {
                    uitest::Click(button);
                    break;
                }
        ASSERT_TRUE(QTest::qWaitFor([&] { return uitest::SheetsOn(iWindow).isEmpty(); }, 5000));
    }

    // Asked where to download, the chooser opens at the folder of the local pane beside.
    ASSERT_NO_FATAL_FAILURE(ConnectRight());
    UserDefaults::Standard().SetValue(QStringLiteral("askForDownFolder"), true);
    ASSERT_NO_FATAL_FAILURE(SelectRows(Right(), {"remote.bin"}));
    ASSERT_TRUE(Command(QStringLiteral("UploadDownload:")));
    auto* chooser = qobject_cast<QFileDialog*>(Sheet(QStringLiteral("DownloadPanel")));
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->directory().absolutePath(), QDir(iLocal.path()).absolutePath());
    QPushButton* download = nullptr;
    for (QPushButton* button : chooser->findChildren<QPushButton*>())
        if (button->text() == Localization::Text("BtnDown")) download = button;
    ASSERT_NE(download, nullptr);
    uitest::Click(download);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ReadFile(iLocal.filePath("remote.bin")) == testutil::RandomBytes(30000, 5); }, 30000));
}

INSTANTIATE_TEST_SUITE_P(Peers, CopySheetUploadTest, ::testing::Values(Peer::Ftp, Peer::Sftp, Peer::WebDav),
                         [](const auto& test) {
                             return test.param == Peer::Ftp    ? "Ftp"
                                    : test.param == Peer::Sftp ? "Sftp"
                                                               : "WebDav";
                         });

} // namespace
