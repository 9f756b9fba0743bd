// Remote rows dragged out to a file manager: the drag offers only the direct-save type (and our
// own marker), so a target without direct save takes nothing; a target that writes back a file
// URI of a local folder gets the rows downloaded there by the queue; the Trash, other machines,
// other schemes and folders that do not exist get a refusal, and nothing is deleted on the
// server. The drag starts from the pane under the mouse; the outside target is played by the
// drag loop and a stand-in for the window property (vsftpd on loopback).
#include "panes/NDirectSave.h"
#include "panes/NDragSeam.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/DragKit.h"
#include "tests/window/WindowTestKit.h"

#include <QDrag>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>

using testpeers::ScriptedFtpServer;
using testpeers::VsftpdServer;
using windowtest::DragLoop;
using windowtest::ReadFile;
using windowtest::WindowTest;

namespace {

TEST(DirectSaveNames, TheSuggestionIsOneNameAndTheAnswerAFolderOfThisMachine) {
    const struct {
        const char* server;
        const char* suggested;
    } names[] = {{"one.txt", "one.txt"}, {"../x", "x"},    {"a/b/", "b"},
                 {"..", "download"},     {"", "download"}, {"sub/.", "download"}};
    for (const auto& name : names)
        EXPECT_EQ(NDirectSave::SuggestedName(QString::fromUtf8(name.server)),
                  QString::fromUtf8(name.suggested))
            << name.server;

    const struct {
        const char* uri;
        const char* folder;
    } answers[] = {
        {"file:///home/joe/Desktop/one.txt", "/home/joe/Desktop"},
        {"file://localhost/home/joe/one%20two.txt", "/home/joe"},
        {"file:///one.txt", "/"},
        {"trash:///one.txt", ""},
        {"http://127.0.0.1/one.txt", ""},
        {"file://elsewhere.example/home/joe/one.txt", ""},
        {"one.txt", ""},
        {"", ""},
    };
    for (const auto& answer : answers)
        EXPECT_EQ(NDirectSave::FolderOf(answer.uri), QString::fromUtf8(answer.folder)) << answer.uri;
}

class DirectSaveTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(iFolder.isValid());
        iStandIn.offer = [this](const QString& name) { iSuggested = name; };
        iStandIn.answer = [this] { return iAnswer; };
        NDirectSave::SetStandIn(&iStandIn);
    }
    void TearDown() override {
        NDragSeam::SetLoop(nullptr);
        NDirectSave::SetStandIn(nullptr);
        WindowTest::TearDown();
    }

    // The rows dragged out to a target that answers `uri` (the suggested name in "{name}"); the
    // target's reply ("" when it found no direct save to ask for).
    QByteArray DragOut(const QStringList& rows, const QByteArray& uri) {
        QByteArray reply;
        NDragSeam::SetLoop([&](QDrag* drag, Qt::DropActions, Qt::DropAction) {
            const QMimeData* data = drag->mimeData();
            // Nothing a target without direct save could take.
            EXPECT_FALSE(data->hasUrls());
            EXPECT_FALSE(data->hasFormat("text/uri-list"));
            EXPECT_FALSE(data->hasText());
            if (!data->hasFormat(NDirectSave::kFormat)) return Qt::IgnoreAction;
            iAnswer = QByteArray(uri).replace("{name}", QUrl::toPercentEncoding(iSuggested));
            reply = data->data(NDirectSave::kFormat);
            return reply == "S" ? Qt::CopyAction : Qt::IgnoreAction;
        });
        SelectRows(Right(), rows);
        DragLoop::PressAndMove(Right()->Browser()->viewport(), RowPoint(Right(), rows.first()));
        NDragSeam::SetLoop(nullptr);
        return reply;
    }

    QTemporaryDir iFolder;
    NDirectSave::StandIn iStandIn;
    QString iSuggested;
    QByteArray iAnswer;
};

TEST_F(DirectSaveTest, AFileManagerThatNamesAFolderGetsTheRowsDownloadedThere) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("one.txt", "first"));
    ASSERT_TRUE(server.PutFile("two.txt", "second"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
                             server.Password()));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"one.txt", "two.txt"}));

    const QByteArray into = QUrl::fromLocalFile(iFolder.path()).toEncoded();
    EXPECT_EQ(DragOut({"one.txt", "two.txt"}, into + "/{name}"), "S");
    EXPECT_EQ(iSuggested, "one.txt");
    NMTMRow::Ptr ended;
    ASSERT_TRUE(WaitQueue(&ended));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(iFolder.filePath("two.txt")); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(iFolder.filePath("two.txt")) == "second"; }, 20000));
    EXPECT_EQ(ReadFile(iFolder.filePath("one.txt")), "first");
    // A copy: the server keeps its files.
    EXPECT_EQ(ReadFile(server.HomeDir() + "/one.txt"), "first");
    EXPECT_EQ(ReadFile(server.HomeDir() + "/two.txt"), "second");
}

TEST_F(DirectSaveTest, TheTrashOtherMachinesAndSchemesAndMissingFoldersAreRefusedAndNothingIsDeleted) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("one.txt", "first"));
    MORLU_START_PEER_OR_SKIP(server);
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
    ASSERT_TRUE(QDir().mkpath(trash + "/files"));
    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
                             server.Password()));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"one.txt"}));

    const QByteArray folder = QUrl::fromLocalFile(iFolder.path()).toEncoded();
    const QByteArray refused[] = {
        "trash:///{name}",
        QUrl::fromLocalFile(trash + "/files").toEncoded() + "/{name}",
        QUrl::fromLocalFile(trash).toEncoded() + "/{name}",
        "http://127.0.0.1/{name}",
        "file://elsewhere.example" + QUrl::fromLocalFile(iFolder.path()).path(QUrl::FullyEncoded).toUtf8() +
            "/{name}",
        folder + "/missing/{name}",
        "{name}",
        "",
    };
    NMTM* mtm = NMTM::Shared();
    ASSERT_NE(mtm, nullptr);
    const size_t queued = mtm->iNodes().size();
    for (const QByteArray& uri : refused) {
        SCOPED_TRACE(uri.toStdString());
        EXPECT_EQ(DragOut({"one.txt"}, uri), "E");
    }
    // No download was queued and no question came; the server keeps the file, the Trash and the
    // folder stay empty.
    QTest::qWait(500);
    EXPECT_EQ(mtm->iNodes().size(), queued);
    EXPECT_TRUE(uitest::SheetsOn(iWindow).isEmpty());
    EXPECT_EQ(ReadFile(server.HomeDir() + "/one.txt"), "first");
    EXPECT_TRUE(QDir(trash + "/files").isEmpty());
    EXPECT_TRUE(QDir(iFolder.path()).isEmpty());
}

// A server that lists a file named "../x": the suggestion is one plain name, and the queue
// writes nothing outside the folder the target named (nor anything inside it under that name).
TEST_F(DirectSaveTest, AServerNameThatClimbsStaysInsideTheNamedFolder) {
    ScriptedFtpServer server;
    windowtest::ScriptLogIn(server);
    server.OnPrefix("LIST")
        .Reply("150 Here it comes.")
        .SendData("-rw-r--r-- 1 joe joe 5 Jan 01 2024 ../x\r\n")
        .Reply("226 Done.");
    server.OnPrefix("SIZE").Reply("213 5");
    server.OnPrefix("MDTM").Reply("213 20240101000000");
    server.OnPrefix("RETR").Reply("150 Here it comes.").SendData("climb").Reply("226 Done.");
    server.OnAny().Reply("502 Not here.");
    ASSERT_TRUE(server.Start());
    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(server.Port()), "joe", "secret"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Right()->Type() == 1 && Idle(Right()) && !Shown(Right()).isEmpty(); }, 15000));
    const QString row = Shown(Right()).first();
    QDir().mkpath(iFolder.filePath("inner"));
    const QByteArray into = QUrl::fromLocalFile(iFolder.filePath("inner")).toEncoded();
    const QByteArray reply = DragOut({row}, into + "/{name}");
    EXPECT_FALSE(iSuggested.contains('/')) << iSuggested.toStdString();
    EXPECT_EQ(reply, "S");
    // The queue passes over the name with a message that says so, and asks the server for nothing.
    QMessageBox* told = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) told = box;
            return told != nullptr;
        },
        15000));
    EXPECT_TRUE(told->text().contains("../x")) << told->text().toStdString();
    told->accept();
    for (const QByteArray& line : server.ReceivedLines())
        EXPECT_FALSE(line.startsWith("RETR")) << line.toStdString();
    QTest::qWait(300);
    // Nothing was written beside the named folder.
    EXPECT_EQ(QDir(iFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"inner"});
    const QStringList inside =
        QDir(iFolder.filePath("inner")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_TRUE(inside.isEmpty()) << inside.join(",").toStdString();
}

} // namespace
