// Downloads against the scripted server, for what no real server does on demand: a hostile
// listing (names that climb out, names with a slash, a link to an absolute path, local links
// planted where files go), a short file and a refusing completion reply, a full disk, a refused
// REST, a CR at the end of a text chunk, a refused file, a file larger than the disk, the
// pre-check's marks, folder sizes, queued folders and the upload pre-check.
#include "engine/core/PrefsAccessors.h"
#include "engine/local/LocalDownloadFile.h"
#include "engine/local/LocalFiles.h"
#include "engine/records/CUserAnswers.h"
#include "engine/records/HistoryLog.h"
#include "tests/ftp/DownloadTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <ostream>
#include <unistd.h>

using clienttest::ClientOwner;
using clienttest::HookedClient;
using clienttest::Question;
using downloadtest::FillingWrite;
using downloadtest::gRoomLeft;
using downloadtest::Item;
using testpeers::ScriptedFtpServer;
using testutil::RecordingReceiver;

namespace {

using namespace std::chrono_literals;

// Every line gets its CRLF, the last one too: {"a", "b"} becomes "a\r\nb\r\n". An empty list would
// still give a single CRLF.
QByteArray Lines(const QByteArrayList& lines) {
    return lines.join("\r\n") + "\r\n";
}

// The name goes in raw at the end of a Unix-style line, so a name such as "../x" reaches the
// client's listing parser exactly as the test spells it.
QByteArray FileLine(const QByteArray& name, int size) {
    return "-rw-r--r-- 1 joe users " + QByteArray::number(size) + " Mar  3  2021 " + name;
}

// The leading "d" is what makes it a folder. The 4096 is the folder's own entry size and must not
// enter a size count; the folder size test expects 125 for docs, without it.
QByteArray FolderLine(const QByteArray& name) {
    return "drwxr-xr-x 2 joe users 4096 Mar  3  2021 " + name;
}

// A short pause on the server's side, counted from the first time it is asked, so that the
// bytes before it arrive as a chunk of their own.
std::function<bool()> Pause(std::chrono::milliseconds length) {
    // The start time lives inside the closure, which is why the lambda is mutable. The first call
    // sets it and so answers false for any length above zero; a script that pauses twice needs two
    // separate Pause objects, or the second pause would already be over.
    return [length, start = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (!start) start = now;
        return now - *start >= length;
    };
}

// The fallback for the tests' own answer functions. The two routine questions get a yes, anything
// else a stop, so a question the test did not foresee ends the command and shows up as a wrong
// result code.
RecordingReceiver::Reply Go(const Question& question) {
    if (question.code == FtpSetSize || question.code == FtpOverwriteCheck) return {kAnswerYes, {}};
    return {kAnswerStop, {}};
}

// A client whose upload conflict step the test plays.
class ConflictClient : public HookedClient {
public:
    // Must be set before an upload check runs, since calling an empty std::function throws. Change
    // it between commands, not while one runs, because the check is run on the worker.
    std::function<int(XString*, std::uint64_t*)> iConflict;
    // Passes on just the two values a test may change, the remote name and the restart offset. The
    // result codes the upload test plays are 0, 1, 2 and -1.
    int CheckUploadConflict(CFileInfoList*, XString* remoteName, bool, bool*, std::uint64_t,
                            const UTCDateTime&, std::uint64_t* restartOffset, bool, int) override {
        return iConflict(remoteName, restartOffset);
    }
};

// The tests share one order: SetUp prepares the target folder and the standard login script, the
// test adds its own replies, LogIn starts the server and connects, and then the commands run.
// Replies are scripted before LogIn so that they are in place once the server runs.
class FtpDownloadScriptedTest : public ::testing::Test {
protected:
    // The answers behind CUserAnswers::Global() belong to the whole process, so they are cleared
    // here to keep one test from deciding the questions of the next. Go is installed as the
    // default; most tests put their own function over it later.
    void SetUp() override {
        ASSERT_TRUE(iRoot.isValid());
        ASSERT_TRUE(QDir().mkpath(Target()));
        CUserAnswers::Global().ClearAll();
        iOwner.SetDataReader(downloadtest::ReadDownloadQuestion);
        iOwner.SetAnswer(Go);
        clienttest::ScriptTransferServer(iServer);
    }
    // The write function is set through a static call and would outlive the test. Resetting it
    // here rather than in the test body also covers a test that returns early at a failed ASSERT.
    void TearDown() override { LocalDownloadFile::SetWriteFunction(nullptr); }

    void LogIn() {
        ASSERT_TRUE(iServer.Start());
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, clienttest::ConnectTo(iServer)), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, clienttest::Credentials()), FtpNoErr);
        // Marks the end of the login dialogue, so Sent() begins with the first command after it.
        iBase = iServer.ReceivedLines().size();
    }
    // The bytes sent have no tie to the size a test announces through SIZE or the item, and the
    // final reply can be a refusal. That is how short and refused transfers are played.
    void Serve(const QByteArray& name, const QByteArray& bytes, const QByteArray& final = "226 Done.") {
        iServer.On("RETR " + name).Reply("150 Here it comes.").SendData(bytes).Reply(final);
    }
    // The folder can be entered by its relative or its absolute path. The LIST rule matches
    // whatever arguments come and knows nothing of the current folder, so this suits tests with a
    // single listed folder; others script their listings one by one.
    void ServeListing(const QByteArray& folder, const QByteArrayList& lines) {
        iServer.On("CWD " + folder).Reply("250 OK.");
        iServer.On("CWD /home/joe/" + folder).Reply("250 OK.");
        iServer.OnRegex(QStringLiteral("LIST.*"))
            .Reply("150 Listing.")
            .SendData(Lines(lines))
            .Reply("226 Done.");
    }
    // Takes the list over and keeps it alive until the command has finished, as the parameter gets
    // just the raw pointer. The list is gone on return, so tests that want to see the outcome look
    // at Client().iCmdItems.
    int Download(std::unique_ptr<CFileInfoList> list) {
        return iOwner.Run(YNMR_CMD_GET, CommandParameter::Items(list.get()));
    }
    // A new copy at each call, starting at iBase. A test that wants to see just its second half
    // moves iBase forward first.
    QByteArrayList Sent() { return iServer.ReceivedLines().mid(iBase); }
    // The progress messages of a list download, in order.
    std::vector<testutil::RecordedMessage> ListProgress() const {
        // Reads what the receiver has recorded so far. Callers run processEvents() first, or
        // messages still queued for the main thread would be missing.
        std::vector<testutil::RecordedMessage> progress;
        for (const auto& message : iOwner.Receiver().Messages())
            if (message.id == kMsgListProgress || message.id == kMsgListProgressRate) progress.push_back(message);
        return progress;
    }
    // Leaves out the two questions Go answers with yes, so that back() and size() speak of the
    // questions a test is about.
    std::vector<Question> Asked() { return iOwner.QuestionsBesides({FtpSetSize, FtpOverwriteCheck}); }
    QString Target() const { return iRoot.path() + QStringLiteral("/target"); }
    QString InRoot(const QString& relative) const { return iRoot.path() + QLatin1Char('/') + relative; }
    QByteArray Read(const QString& path) const { return downloadtest::ReadFile(path); }
    // WriteOnly empties an existing file first. True means that write() took the full length, so a
    // partly written fixture file fails the test's ASSERT.
    bool Write(const QString& path, const QByteArray& bytes) const {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    // Whether this file system keeps the type codes at all.
    bool XattrsWork() const {
        // The probe lies beside the target folder, not in it, so it cannot disturb checks of the
        // target's contents.
        const QByteArray probe = QFile::encodeName(InRoot(QStringLiteral("probe")));
        if (!Write(QFile::decodeName(probe), "x")) return false;
        uint32_t type = 0, creator = 0;
        // Setting the code is not proof enough, so it is read back and compared. The probe is
        // removed whatever the result, and callers skip their type checks when this is false.
        const bool kept = SetFileTypeCreator(probe.constData(), 0x41424344, 0) &&
                          GetFileTypeCreator(probe.constData(), type, creator) && type == 0x41424344;
        ::unlink(probe.constData());
        return kept;
    }
    // Temporary files a replacement leaves behind when it goes wrong.
    QStringList Leftovers() const {
        // QDir::Hidden is needed because the names begin with a dot; without it entryList would
        // leave them out and the check would pass over any leftover.
        return QDir(Target()).entryList({QStringLiteral(".morlu-download-*")}, QDir::Files | QDir::Hidden);
    }
    CFtpClient& Client() { return iOwner.Client(); }

    // Members are destroyed in reverse order: first the client, then the server, then this folder
    // with its contents. Keep the order, so that the client never outlives the server it talks to
    // or the folder it writes to.
    QTemporaryDir iRoot;
    ScriptedFtpServer iServer;
    // Created as a ConflictClient for every test, which is what lets the upload test fetch it back
    // with As<ConflictClient>().
    ClientOwner iOwner{CThread::Create<ConflictClient>()};
    // Number of lines the server had received when the login ended, or when a test last moved the
    // mark.
    qsizetype iBase = 0;
};

// The same kinds of bad name come in two ways, as items of the list and as lines of a folder's
// listing. The test compares the whole tree under the root before and after, so a stray file shows
// wherever it lands.
TEST_F(FtpDownloadScriptedTest, AHostileListingWritesNothingOutsideTheTarget) {
    ServeListing("evil", {"total 9", FolderLine("."), FolderLine(".."), FileLine("../x", 5),
                          FileLine("a/b", 5), FolderLine("../../up"), FileLine("good.txt", 5),
                          "lrwxrwxrwx 1 joe users 4 Mar  3  2021 abs -> /etc"});
    // The bytes differ from the "outside" and "link bytes" texts used elsewhere, so a file's
    // content tells where it came from.
    Serve("good.txt", "hello");
    Serve("plain.txt", "plain");
    Serve("abs", "link bytes");
    // The server would gladly deliver these names. If the client asked for one, "pwned" would
    // arrive and could be written, so the test does not pass merely because the server refused.
    for (const char* name : {"../x", "a/b", "../../up/y", "..", "."})
        Serve(name, "pwned");
    LogIn();

    // Things a user's folder may hold that lead out of it: a link where a folder comes, a link
    // where a file comes.
    ASSERT_TRUE(QDir().mkpath(InRoot(QStringLiteral("outside"))));
    ASSERT_TRUE(Write(InRoot(QStringLiteral("outside/good.txt")), "outside"));
    ASSERT_TRUE(Write(InRoot(QStringLiteral("outside.txt")), "outside"));
    ASSERT_TRUE(QFile::link(InRoot(QStringLiteral("outside")), Target() + QStringLiteral("/evil")));
    ASSERT_TRUE(QFile::link(InRoot(QStringLiteral("outside.txt")), Target() + QStringLiteral("/plain.txt")));
    // Taken after the links are planted and before the download, so the planted items count as the
    // state to be kept.
    const auto before = downloadtest::TreeOf(iRoot.path());

    // A refused name is asked about as FtpReplyErr and answered with yes, which lets the list go
    // on. Go's stop would end it at the first refusal, and the later names would never be tried.
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr || q.code == FtpDirExistErr || q.code == FtpReplyErr)
            return {kAnswerYes, {}};
        return Go(q);
    });
    // The link is asked for as an ordinary file: its RETR is served, and the target must end up
    // with a plain file holding "link bytes", not with something that leads to /etc.
    auto link = Item("abs", false, 10, kFileLink);
    ASSERT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                                  {Item("evil", true), Item("../x", false, 5),
                                                   Item("a/b", false, 5), Item("..", true),
                                                   Item("plain.txt", false, 5), link})),
              FtpNoErr)
        << iOwner.TranscriptText().toStdString();

    // Outside the target nothing changed; inside, the links were replaced, not followed.
    const auto after = downloadtest::TreeOf(iRoot.path());
    // Covers what stood outside the target before: changed bytes fail the comparison, and a
    // vanished path makes at() throw, which also fails the test.
    for (const auto& [path, bytes] : before) {
        if (path.startsWith(QStringLiteral("target"))) continue;
        EXPECT_EQ(after.at(path), bytes) << path.toStdString();
    }
    // Picks up the opposite case, paths that are new. A file that climbed out, say "x" directly
    // under the root, was not in the first snapshot, so it joins this list and breaks the
    // comparison below.
    std::vector<QString> inside;
    for (const auto& [path, bytes] : after)
        if (!before.count(path) || path.startsWith(QStringLiteral("target"))) inside.push_back(path);
    EXPECT_EQ(inside,
              (std::vector<QString>{QStringLiteral("target"), QStringLiteral("target/abs"),
                                    QStringLiteral("target/evil"), QStringLiteral("target/evil/good.txt"),
                                    QStringLiteral("target/plain.txt")}));
    EXPECT_EQ(Read(Target() + QStringLiteral("/evil/good.txt")), QByteArray("hello"));
    EXPECT_EQ(Read(Target() + QStringLiteral("/plain.txt")), QByteArray("plain"));
    // Reading goes through a link, so the right content alone would not show whether the link was
    // replaced or written through. This tells the two apart.
    EXPECT_FALSE(QFileInfo(Target() + QStringLiteral("/plain.txt")).isSymLink());
    EXPECT_EQ(Read(Target() + QStringLiteral("/abs")), QByteArray("link bytes"));

    // No command ever named a hostile name; each refusal was told, with its reason.
    for (const QByteArray& line : Sent()) {
        EXPECT_FALSE(line.contains("../") || line.contains("a/b") || line == "RETR .." || line == "CWD ..")
            << line.constData();
    }
    // The entries "." and ".." of the listing and the item ".." are not among the counted
    // refusals: they are passed over without a question of this kind.
    int refusals = 0;
    for (const Question& q : Asked()) {
        if (q.code != FtpReplyErr) continue;
        ++refusals;
        // Names at the top are refused as local names, listed ones as names of their folder.
        EXPECT_TRUE(q.text.contains("Nothing was written for") ||
                    q.text.contains("Passed over the listed name"))
            << q.text.constData();
    }
    // "../x" and "a/b" at the top and in the folder, and the folder "../../up".
    EXPECT_EQ(refusals, 5);
    EXPECT_TRUE(Leftovers().isEmpty());
}

// Each case runs twice: first over an existing file, which must survive, then with no file there,
// where the received bytes must stay.
TEST_F(FtpDownloadScriptedTest, AShortFileOrARefusingCompletionReplyFailsAndTheOldFileStays) {
    // A short file ends the list (54). A refusing reply is the server's text, asked about; the
    // stop answered there ends the download as stopped (55).
    struct Case {
        const char* name;
        QByteArray sent;
        QByteArray final;
        int error;
        // The exact text of the question, built from the server's reply without its code and the
        // file name in brackets. Empty where no question is expected.
        QByteArray asked;
    } cases[] = {
        {"short.bin", QByteArray(50, 's'), "226 Transfer complete.", FtpFileIncompl, {}},
        {"quota.bin", QByteArray(100, 'q'), "451 Local error in processing.", FtpAbortErr,
         "Local error in processing. (quota.bin)."},
        {"reset.bin", QByteArray(100, 'r'), "426 Connection closed; transfer aborted.", FtpAbortErr,
         "Connection closed; transfer aborted. (reset.bin)."},
    };
    for (const Case& c : cases) {
        // The size is 100 in all three cases. short.bin sends 50 bytes with a friendly 226, so
        // just the byte count gives it away; the other two send the full 100, so just the final
        // reply does.
        iServer.On(QByteArray("SIZE ") + c.name).Reply("213 100");
        Serve(c.name, c.sent, c.final);
    }
    LogIn();
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr) return {kAnswerYes, {}};
        return Go(q);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Target() + QLatin1Char('/') + QString::fromLatin1(c.name);
        ASSERT_TRUE(Write(path, "the old, complete file"));
        // Questions pile up over the cases. Noting the count beforehand proves that back() below
        // is a new question and not one left from the case before.
        const size_t before = Asked().size();
        EXPECT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                                      {Item(c.name, false, 100)})),
                  c.error);
        if (!c.asked.isEmpty()) {
            ASSERT_GT(Asked().size(), before);
            EXPECT_EQ(Asked().back().code, FtpReplyErr);
            EXPECT_EQ(Asked().back().text, c.asked);
        }
        // The old text has to be there in full, so the incoming bytes must not have been written
        // over it before the transfer was known to be good.
        EXPECT_EQ(Read(path), QByteArray("the old, complete file"));
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(u' ').toStdString();
        // A new file keeps what came for a later resume, marked as incomplete.
        ASSERT_TRUE(QFile::remove(path));
        // With nothing to protect, the same failure now leaves the received part under the file's
        // real name: 50 bytes for short.bin, 100 for the other two.
        EXPECT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                                      {Item(c.name, false, 100)})),
                  c.error);
        EXPECT_EQ(Read(path), c.sent);
        // File systems without extended attributes cannot hold the mark, so there the content
        // check above has to do.
        if (XattrsWork()) {
            uint32_t type = 0, creator = 0;
            ASSERT_TRUE(GetFileTypeCreator(QFile::encodeName(path).constData(), type, creator));
            EXPECT_EQ(type, kPartialFileType);
        }
        QFile::remove(path);
    }
}

// A local item in the way of a download is replaced only once the new one is complete: a file
// once it came whole, a folder once its walk ended without failure. Until then it waits under a
// hidden name, and it comes back when the download fails or stops: a refused RETR, a transfer
// cut short, a stop while the data is awaited, a failed file inside a folder.
struct ReplacedItemCase {
    const char* name;
    const char* standing; // what the user has at "item": "file" or "folder"
    bool remoteFolder;    // a folder "item" holding the file "x" comes, else the file "item"
    QByteArray retr;      // "ok", "refused", "cut" or "stopped" (the user stops after two bytes)
    // True when the new item stands at the end. The test also reads it as the expected outcome of
    // the command: FtpNoErr exactly when this is true.
    bool replaced;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ReplacedItemCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplacedLocalItemTest : public FtpDownloadScriptedTest,
                              public ::testing::WithParamInterface<ReplacedItemCase> {};

// Plays one case: script the server, put the old item in the way, start the download, stop it
// where the case says so, then compare the target's whole tree with the expected one.
TEST_P(ReplacedLocalItemTest, GoesOnlyOnceTheNewOneIsComplete) {
    const ReplacedItemCase& c = GetParam();
    // What is fetched differs from what is replaced: for a remote folder the RETR names the file
    // "x" inside it, while the item in the way is still "item".
    const QByteArray fetched = c.remoteFolder ? "x" : "item";
    if (c.remoteFolder) ServeListing("item", {FileLine("x", 5)});
    // Five bytes are announced, so the "fr" of the cut and stopped cases is two bytes of five.
    iServer.On("SIZE " + fetched).Reply("213 5");
    if (c.retr == "ok") Serve(fetched, "fresh");
    if (c.retr == "refused") iServer.On("RETR " + fetched).Reply("550 Permission denied.");
    if (c.retr == "cut") Serve(fetched, "fr", "426 Connection closed; transfer aborted.");
    // The data connection stays open after two bytes and no final reply follows, so the client
    // goes on waiting until the test stops it.
    if (c.retr == "stopped") iServer.On("RETR " + fetched).Reply("150 Here it comes.").SendData("fr", true);
    LogIn();
    ASSERT_TRUE(downloadtest::PutItemInTheWay(Target(), QByteArray(c.standing) == "folder"));
    // Replacing is agreed to; a failure is answered with stop.
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr || q.code == FtpDirExistErr) return {kAnswerYes, {}};
        return Go(q);
    });
    auto list =
        downloadtest::DownloadList(Target(), downloadtest::kTypeBinary, {Item("item", c.remoteFolder, 5)});
    // Connecting and logging in have already been counted as finished commands, so the wait below
    // is for one more than this. Start is used in place of Run because the test has to act while
    // the download is under way.
    const int before = iOwner.Finished();
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_GET, CommandParameter::Items(list.get())));
    if (c.retr == "stopped") {
        // Stopping before the RETR would test something else, so the test first waits until the
        // server has seen it. The pause after that gives the two bytes time to arrive.
        ASSERT_TRUE(testutil::WaitFor([&] { return Sent().contains("RETR " + fetched); }, 10s));
        std::this_thread::sleep_for(300ms);
        Client().StopCommand();
    }
    ASSERT_TRUE(iOwner.WaitFinished(before + 1, 30s)) << iOwner.ErrorReport();
    const int outcome = Client().iLastError;
    // Checks both directions: a replaced item needs a clean end, and an item that stays needs an
    // error. A failure reported as success would be caught here even if the files were right.
    EXPECT_EQ(outcome == FtpNoErr, c.replaced) << iOwner.TranscriptText().toStdString();
    // A stop has its own code, which sets it apart from a refused or broken transfer.
    if (c.retr == "stopped") {
        EXPECT_EQ(outcome, FtpUserErr);
    }
    // Hidden names too: no temporary file and no item set aside is left.
    EXPECT_EQ(downloadtest::TreeOf(Target()),
              downloadtest::TreeAfterItemInTheWay(QByteArray(c.standing) == "folder", c.remoteFolder, c.replaced));
}

// A file in the way of a file appears here just as stopped: the short and refused endings are in
// the test above, and a successful replacement is b.bin in the pre-check test. The names become
// part of the test names, so GoogleTest requires them to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Items, ReplacedLocalItemTest,
    ::testing::Values(ReplacedItemCase{"FolderByFileRefused", "folder", false, "refused", false},
                      ReplacedItemCase{"FolderByFileCutShort", "folder", false, "cut", false},
                      ReplacedItemCase{"FileByFileStopped", "file", false, "stopped", false},
                      ReplacedItemCase{"FolderByFileStopped", "folder", false, "stopped", false},
                      ReplacedItemCase{"FolderByFolderStopped", "folder", true, "stopped", false},
                      ReplacedItemCase{"FolderByFile", "folder", false, "ok", true},
                      ReplacedItemCase{"FileByFolderWhoseFileIsRefused", "file", true, "refused", false},
                      ReplacedItemCase{"FileByFolder", "file", true, "ok", true},
                      ReplacedItemCase{"FolderByFolderWhoseFileIsCutShort", "folder", true, "cut", false},
                      ReplacedItemCase{"FolderByFolder", "folder", true, "ok", true}),
    [](const auto& param) { return std::string(param.param.name); });

// Two halves: a file that would be replaced keeps its old content, and a file being resumed
// returns to the length it had. Both end with FtpDiskFullErr.
TEST_F(FtpDownloadScriptedTest, AFullDiskEndsTheTransferAndLeavesTheTargetUntouched) {
    const QByteArray remote = downloadtest::Bytes(20000, 3);
    Serve("big.bin", remote);
    // The local part.bin holds 10000 bytes and the resume asks from 9936, that is 64 bytes before
    // its end. The server then sends remote.mid(9936), 20000 - 9936 = 10064 bytes.
    iServer.On("REST 9936").Reply("350 Restarting at 9936.");
    iServer.On("RETR part.bin").Reply("150 Here it comes.").SendData(remote.mid(9936)).Reply("226 Done.");
    // Served so that it would come down if the list went on; the check below that no RETR was sent
    // for it then means something.
    Serve("after.bin", "never");
    LogIn();
    LocalDownloadFile::SetWriteFunction(FillingWrite);
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        // The first entry of the question's overwrite data is the item's name, which lets one
        // answer function resume part.bin and replace big.bin.
        if (q.code == FtpFileExistErr)
            return {q.overwrite.value(0) == QStringLiteral("part.bin") ? kAnswerResume : kAnswerYes, {}};
        // The yes here does not carry the list on: after.bin is not asked for. In the test with
        // the huge file, skip is the answer that lets the next file come.
        if (q.code == FtpDiskFullErr) return {kAnswerYes, {}};
        return Go(q);
    });

    const QString big = Target() + QStringLiteral("/big.bin");
    ASSERT_TRUE(Write(big, "what was there"));
    // Has to be set anew before each download. 1000 is far less than the 20000 bytes on their way,
    // so the failure comes in the middle of the transfer.
    gRoomLeft = 1000;
    EXPECT_EQ(
        Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                            {Item("big.bin", false, 20000), Item("after.bin", false, 5)})),
        FtpDiskFullErr);
    EXPECT_EQ(Read(big), QByteArray("what was there"));
    EXPECT_TRUE(Leftovers().isEmpty());
    ASSERT_FALSE(Asked().empty());
    EXPECT_EQ(Asked().back().code, FtpDiskFullErr);
    EXPECT_FALSE(Sent().contains("RETR after.bin"));

    // A resumed file goes back to what it held.
    const QString part = Target() + QStringLiteral("/part.bin");
    ASSERT_TRUE(Write(part, remote.left(10000)));
    // Again too little for the 10064 bytes to come. Whatever was written before the failure has to
    // be taken back, so that the file is neither longer nor different from its first 10000 bytes.
    gRoomLeft = 100;
    EXPECT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                                  {Item("part.bin", false, 20000)})),
              FtpDiskFullErr);
    // Comparing inside EXPECT_TRUE keeps thousands of binary bytes out of the failure message.
    EXPECT_TRUE(Read(part) == remote.left(10000));
}

TEST_F(FtpDownloadScriptedTest, ARefusedRestStillResumesAndATextChunkEndingInCrIsOneLineEnd) {
    const QByteArray remote = downloadtest::Bytes(30000, 5);
    // After this refusal the server sends the file from its first byte, all 30000 of them. The
    // client has to leave out the part in front of the resume point; writing everything from 9936
    // on would give 39936 bytes.
    iServer.On("REST 9936").Reply("502 REST not implemented.");
    Serve("resume.bin", remote);
    // The text arrives in three pieces: "a\r" | "\nb\r" | "c".
    iServer.On("RETR notes.txt")
        .Reply("150 Here it comes.")
        .SendData("a\r", true)
        .WaitUntil(Pause(50ms))
        .SendData("\nb\r", true)
        .WaitUntil(Pause(50ms))
        .SendData("c")
        .Reply("226 Done.");
    LogIn();
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr) return {kAnswerResume, {}};
        return Go(q);
    });
    const QString path = Target() + QStringLiteral("/resume.bin");
    ASSERT_TRUE(Write(path, remote.left(10000)));
    ASSERT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                                  {Item("resume.bin", false, 30000)})),
              FtpNoErr)
        << iOwner.TranscriptText().toStdString();
    // The content is compared in full, so a shift of a single byte at the seam shows as well.
    EXPECT_TRUE(Read(path) == remote);

    ASSERT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeText,
                                                  {Item("notes.txt", false, 6)})),
              FtpNoErr);
    // The six bytes sent are "a\r\nb\rc". The first CR ends a chunk and its LF opens the next,
    // which must make one line end, not two; the second CR is followed by "c" and is a line end by
    // itself.
    EXPECT_EQ(Read(Target() + QStringLiteral("/notes.txt")), QByteArray("a\nb\nc"));
}

// Three items, two of which cannot come for different reasons. One is refused by the server after
// its RETR, the other is turned down locally before any RETR, and the third proves that the list
// went on.
TEST_F(FtpDownloadScriptedTest, ARefusedFileOrOneLargerThanTheDiskIsAskedAboutAndTheRestComes) {
    iServer.On("RETR missing.bin").Reply("550 missing.bin: No such file or directory.");
    Serve("next.bin", "next");
    LogIn();
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        // Yes means carry on with the next file here, while the disk question needs skip for the
        // same effect.
        if (q.code == FtpRefusedFile) return {kAnswerYes, {}};
        if (q.code == FtpDiskFullErr) return {kAnswerSkip, {}};
        return Go(q);
    });
    ASSERT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                                  {Item("missing.bin", false, 4),
                                                   Item("huge.bin", false, 1ull << 60),
                                                   Item("next.bin", false, 4)})),
              FtpNoErr);
    const std::vector<Question> asked = Asked();
    // An ASSERT, because the lines below index both entries and would read past the end of a
    // shorter vector.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].code, FtpRefusedFile);
    EXPECT_EQ(asked[0].text,
              QByteArray("File \"missing.bin\" retrive error. missing.bin: No such file or directory."));
    EXPECT_EQ(asked[1].code, FtpDiskFullErr);
    // The buttons are flags joined with |, so the comparison also fails when a button too many is
    // offered.
    EXPECT_EQ(asked[1].buttons, kAnswerYes | kAnswerStop | kAnswerSkip);
    EXPECT_EQ(asked[1].text, QByteArray("huge.bin"));
    EXPECT_FALSE(Sent().contains("RETR huge.bin"));
    // A refused file must not leave an empty one behind under its name.
    EXPECT_FALSE(QFile::exists(Target() + QStringLiteral("/missing.bin")));
    EXPECT_EQ(Read(Target() + QStringLiteral("/next.bin")), QByteArray("next"));
    EXPECT_TRUE(iOwner.TranscriptText().contains("Not enough space on the disk."));
}

// The existing files are asked about before the transfers, and the answer shapes the list itself:
// a skipped item is taken out of it. The second half shows two ways in which nothing is fetched at
// all.
TEST_F(FtpDownloadScriptedTest, ThePreCheckRemovesSkippedItemsAndAStopOrABadTypeFetchesNothing) {
    Serve("a.bin", "aaaa");
    Serve("b.bin", "bbbb");
    Serve("c.bin", "cccc");
    LogIn();
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        ASSERT_TRUE(Write(Target() + QLatin1Char('/') + QString::fromLatin1(name), "local"));
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr)
            return {q.overwrite.value(0) == QStringLiteral("b.bin") ? kAnswerYes : kAnswerSkip, {}};
        return Go(q);
    });
    ASSERT_EQ(Download(downloadtest::DownloadList(
                  Target(), downloadtest::kTypeBinary,
                  {Item("a.bin", false, 4), Item("b.bin", false, 4), Item("c.bin", false, 4)})),
              FtpNoErr);
    // Header and the one item left.
    ASSERT_EQ(Client().iCmdItems->GetCount(), 2);
    // The skipped a.bin and c.bin are gone from the client's own list, while b.bin, answered with
    // yes, is still in it.
    EXPECT_NE(Client().iCmdItems->FindByName("b.bin"), nullptr);
    EXPECT_EQ(Read(Target() + QStringLiteral("/a.bin")), QByteArray("local"));
    EXPECT_EQ(Read(Target() + QStringLiteral("/b.bin")), QByteArray("bbbb"));
    EXPECT_EQ(Read(Target() + QStringLiteral("/c.bin")), QByteArray("local"));
    // Unchanged local files do not prove that nothing was transferred, so the commands are counted
    // too.
    EXPECT_EQ(Sent().count("RETR a.bin") + Sent().count("RETR c.bin"), 0);

    // A single file whose size announcement is answered with stop; a transfer type 4.
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        // The one test that declines the size announcement, which Go would agree to. The command
        // has to end as stopped by the user.
        if (q.code == FtpSetSize) return {kAnswerStop, {}};
        return Go(q);
    });
    // Moves the mark past the first half; otherwise its RETR b.bin would be found by the loop
    // below.
    iBase = iServer.ReceivedLines().size();
    EXPECT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                                  {Item("new.bin", false, 4)})),
              FtpUserErr);
    // The type itself is turned down with FtpInitErr, although a.bin exists on the server and
    // could be fetched.
    EXPECT_EQ(Download(downloadtest::DownloadList(Target(), 4, {Item("a.bin", false, 4)})), FtpInitErr);
    for (const QByteArray& line : Sent())
        EXPECT_FALSE(line.startsWith("RETR")) << line.constData();
    EXPECT_FALSE(QFile::exists(Target() + QStringLiteral("/new.bin")));
}

TEST_F(FtpDownloadScriptedTest, FolderSizesCountFilesAndFoldersAndPassOverDesktopFiles) {
    iServer.On("CWD docs").Reply("250 OK.");
    iServer.On("CWD inner").Reply("250 OK.");
    iServer.On("CWD /home/joe/docs").Reply("250 OK.");
    // Times(1) uses a rule up, so the first LIST gets the contents of docs and the second those of
    // inner. The order of these two scripts is therefore part of the test.
    iServer.OnRegex(QStringLiteral("LIST.*"))
        .Times(1)
        .Reply("150 Listing.")
        .SendData(Lines({FileLine("one.bin", 100), FileLine(".DS_Store", 6148), FolderLine("inner"),
                         FileLine("two.bin", 20)}))
        .Reply("226 Done.");
    iServer.OnRegex(QStringLiteral("LIST.*"))
        .Times(1)
        .Reply("150 Listing.")
        .SendData(Lines({FileLine("three.bin", 5)}))
        .Reply("226 Done.");
    LogIn();
    auto items = downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                            {Item("docs", true), Item("top.bin", false, 7)});
    std::uint64_t total = 0;
    bool complete = true;
    // CalculateSize talks to the server for the listings, so it is run on the client's worker like
    // a command, not called from the test's own thread.
    ASSERT_EQ(clienttest::RunOnWorker(iOwner,
                                      [&](HookedClient& client) {
                                          // Set to zero before the call so that the checks below
                                          // see this count alone.
                                          client.iFileCount = 0;
                                          client.iFolderCount = 0;
                                          total = client.CalculateSize(items.get(), 1, &complete, nullptr,
                                                                       nullptr);
                                          return true;
                                      }),
              FtpNoErr);
    // docs: 100 + 20 and inner's 5; the desktop file not at all.
    EXPECT_EQ(total, 7u + 125u);
    EXPECT_TRUE(complete);
    // The call returns the total and also stores the size of the folder in its item: 100 + 20 + 5
    // = 125. The 7 bytes of top.bin are just in the total, which makes 132.
    EXPECT_EQ(items->FindByName("docs")->iSize, 125u);
    // The two folders are docs and inner; the four files are one.bin, two.bin, three.bin and
    // top.bin. The .DS_Store of 6148 bytes is in neither the count nor the size.
    EXPECT_EQ(Client().iFolderCount, 2u);
    EXPECT_EQ(Client().iFileCount, 4u);
    // The way back up goes by absolute path: once to docs and once to /home/joe, where the count
    // began.
    EXPECT_EQ(Sent().count("CWD /home/joe/docs"), 1);
    EXPECT_EQ(Sent().count("CWD /home/joe"), 1);
}

// This server names every folder "/home/joe" when asked: b and c, entered after a CDUP, cannot be
// told apart by the name, so the walk lists them again instead of taking the size count's
// listings, and every file lands in its own folder.
TEST_F(FtpDownloadScriptedTest, FoldersAServerNamesAlikeAreListedAgainForTheWalk) {
    // These rules have no limit, as the count and the walk both go through the same folders.
    for (const char* folder : {"CWD tree", "CWD a", "CWD b", "CWD c", "CWD /home/joe", "CDUP"})
        iServer.On(folder).Reply("250 OK.");
    const QByteArrayList tree = {FolderLine("a"), FolderLine("b"), FolderLine("c")};
    // Names, sizes and contents all differ between the three folders, so a listing taken for the
    // wrong folder shows in the results.
    const QByteArrayList a = {FileLine("one.txt", 4)}, b = {FileLine("two.txt", 2)},
                         c = {FileLine("three.txt", 5)};
    // The count's listings of tree, a, b and c, then the walk's of b and c.
    for (const QByteArrayList* lines : {&tree, &a, &b, &c, &b, &c})
        iServer.OnRegex(QStringLiteral("LIST.*"))
            .Times(1)
            .Reply("150 Listing.")
            .SendData(Lines(*lines))
            .Reply("226 Done.");
    Serve("one.txt", "1111");
    Serve("two.txt", "22");
    Serve("three.txt", "33333");
    LogIn();
    ASSERT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary, {Item("tree", true)})),
              FtpNoErr)
        << iOwner.TranscriptText().toStdString();
    EXPECT_EQ(Read(Target() + QStringLiteral("/tree/a/one.txt")), QByteArray("1111"));
    EXPECT_EQ(Read(Target() + QStringLiteral("/tree/b/two.txt")), QByteArray("22"));
    EXPECT_EQ(Read(Target() + QStringLiteral("/tree/c/three.txt")), QByteArray("33333"));
    // Exactly one entry for each folder: the reads above would not notice a file that had been put
    // into a second folder as well.
    for (const char* folder : {"a", "b", "c"})
        EXPECT_EQ(QDir(Target() + QStringLiteral("/tree/") + QLatin1String(folder))
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                      .size(),
                  1)
            << folder;
    int lists = 0;
    for (const QByteArray& line : Sent())
        if (line.startsWith("LIST")) ++lists;
    // Four listings for the count (tree, a, b, c) and two more for the walk (b, c). Four would
    // mean that the listings of b and c were reused although the folders could not be told apart;
    // eight, that nothing was reused.
    EXPECT_EQ(lists, 6) << Sent().join(" | ").toStdString();
}

TEST_F(FtpDownloadScriptedTest, AQueuedFolderIsExpandedIntoItsOwnLocalFolder) {
    ServeListing("pub/docs", {FileLine("one.bin", 3), FileLine("two.bin", 3)});
    iServer.On("CWD pub").Reply("250 OK.");
    iServer.On("CWD pub/solo.bin").Reply("550 Not a directory.");
    Serve("one.bin", "one");
    Serve("two.bin", "two");
    LogIn();
    // With the 0x20 given here, a name that holds a slash is taken as a path and its last part
    // names the local folder: "pub/docs" becomes "docs" in the target. The first test passes no
    // such bits, and there "a/b" is refused.
    ASSERT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                                  {Item("pub/docs", true)}, 0x20)),
              FtpNoErr)
        << iOwner.TranscriptText().toStdString();
    EXPECT_EQ(Read(Target() + QStringLiteral("/docs/one.bin")), QByteArray("one"));
    EXPECT_EQ(Read(Target() + QStringLiteral("/docs/two.bin")), QByteArray("two"));
    EXPECT_TRUE(QFileInfo(Target() + QStringLiteral("/docs")).isDir());
}

TEST_F(FtpDownloadScriptedTest, TheUploadPreCheckMarksRenamedAndSkippedItems) {
    LogIn();
    auto& client = iOwner.As<ConflictClient>();
    // Each name plays one outcome: 0 drops the item, 1 keeps it, here with or without a new name,
    // and 2 keeps it for a resume at the offset handed back.
    client.iConflict = [](XString* name, std::uint64_t* restart) {
        if (name->IsEqual("skip.txt")) return 0;
        if (name->IsEqual("rename.txt")) {
            *name = XString("renamed.txt");
            *restart = 0;
            return 1;
        }
        if (name->IsEqual("resume.txt")) {
            *restart = 1234;
            return 2;
        }
        return 1;
    };
    // The first entry is the list's header and stands for no file; the items to be checked follow
    // it.
    auto items = std::make_unique<CFileInfoList>();
    items->Add(std::make_unique<FileInfoClass>());
    for (const char* name : {"skip.txt", "rename.txt", "resume.txt", "plain.txt"}) {
        auto entry = std::make_unique<FileInfoClass>();
        entry->iName = XString(name);
        items->Add(std::move(entry));
    }
    int result = -1;
    ASSERT_EQ(clienttest::RunOnWorker(iOwner,
                                      [&](HookedClient& self) {
                                          result = self.CheckUploadList(nullptr, items.get());
                                          return true;
                                      }),
              FtpNoErr);
    // 1 tells the caller to go on, even though one item was dropped.
    EXPECT_EQ(result, 1);
    // The header and three items, since skip.txt was removed from the list itself.
    ASSERT_EQ(items->GetCount(), 4);
    EXPECT_EQ(items->FindByName("skip.txt"), nullptr);
    EXPECT_TRUE(items->FindByName("renamed.txt")->iAttributes & kFileOverwrite);
    EXPECT_TRUE(items->FindByName("resume.txt")->iAttributes & kFileOverwrite);
    // The restart offset travels in the item's time field: the 1234 given for resume.txt comes
    // back as its seconds.
    EXPECT_EQ(items->FindByName("resume.txt")->iTime.Seconds(), 1234);
    // Kept under its own name with no offset set, so it must not be marked for overwriting.
    EXPECT_FALSE(items->FindByName("plain.txt")->iAttributes & kFileOverwrite);

    // -1 stands for a stop at the first item asked about. The check then returns 0, while the
    // worker's own result stays FtpNoErr because the function given to it returns true.
    client.iConflict = [](XString*, std::uint64_t*) { return -1; };
    ASSERT_EQ(clienttest::RunOnWorker(iOwner,
                                      [&](HookedClient& self) {
                                          result = self.CheckUploadList(nullptr, items.get());
                                          return true;
                                      }),
              FtpNoErr);
    EXPECT_EQ(result, 0);
}

TEST_F(FtpDownloadScriptedTest, DownloadsAreRecordedReportProgressAndMayDeleteWhatCameDown) {
    // The sink can be called from the worker while the test's thread reads the events, hence the
    // lock.
    std::mutex lock;
    std::vector<HistoryEvent> events;
    SetHistoryLogSink([&](const HistoryEvent& event) {
        std::lock_guard guard(lock);
        events.push_back(event);
    });
    // Declared after the mutex and the vector, so it is destroyed before them: the sink is gone
    // before the things it refers to, also when an ASSERT leaves the test early.
    struct Unsink {
        ~Unsink() { SetHistoryLogSink({}); }
    } unsink;
    iServer.On("CWD /home/joe/pub").Reply("250 OK.");
    Serve("a.bin", QByteArray(5000, 'a'));
    Serve("b.bin", QByteArray(3000, 'b'));
    iServer.On("DELE a.bin").Reply("250 Deleted.");
    iServer.On("DELE b.bin").Reply("250 Deleted.");
    LogIn();
    // Header bits: change into the header's folder first, delete after a complete download.
    auto list =
        downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                   {Item("a.bin", false, 5000), Item("b.bin", false, 3000)}, 0x1 | 0x2);
    FileInfoClass* header = nullptr;
    int index = 0;
    // With the index at 0 the first call gives the header. The pointer still belongs to the list,
    // so it must not be used once the list has been handed to Download.
    list->GetNext(header, index);
    header->iUser = XString("/home/joe/pub");
    ASSERT_EQ(Download(std::move(list)), FtpNoErr) << iOwner.TranscriptText().toStdString();

    EXPECT_EQ(Read(Target() + QStringLiteral("/a.bin")), QByteArray(5000, 'a'));
    EXPECT_EQ(Read(Target() + QStringLiteral("/b.bin")), QByteArray(3000, 'b'));
    EXPECT_TRUE(Sent().contains("DELE a.bin") && Sent().contains("DELE b.bin"));
    // The deletes wait for the whole list, not for the single file: b.bin is still being asked for
    // before a.bin is deleted.
    EXPECT_LT(Sent().indexOf("RETR b.bin"), Sent().indexOf("DELE a.bin"));
    // The owner's copy of the list is the transfer's, with both items marked downloaded.
    ASSERT_EQ(Client().iCmdItems->GetCount(), 3);
    // The mark is set on the item in the client's own list; the list built by the test no longer
    // exists at this point.
    EXPECT_TRUE(Client().iCmdItems->FindByName("b.bin")->iAttributes & kFileVolumeOrTop);

    std::lock_guard guard(lock);
    std::vector<QString> fetched;
    // Events of other commands are passed over. The ones for downloads carry the full remote path,
    // made from the header's folder and the item's name, and the final reply code.
    for (const HistoryEvent& event : events)
        if (event.code == YNMR_CMD_GET) {
            fetched.push_back(event.item);
            EXPECT_EQ(event.status, 226);
        }
    EXPECT_EQ(fetched, (std::vector<QString>{QStringLiteral("/home/joe/pub/a.bin"),
                                             QStringLiteral("/home/joe/pub/b.bin")}));
    // The size of the list was announced once, and the list's end reported in list mode.
    int announced = 0;
    for (const Question& q : iOwner.Questions())
        if (q.code == FtpSetSize) ++announced;
    EXPECT_EQ(announced, 1);
    // Progress reaches the main thread through its event queue, so it has to be worked off before
    // the recorded messages are read.
    QCoreApplication::processEvents();
    const std::vector<testutil::RecordedMessage> progress = ListProgress();
    ASSERT_FALSE(progress.empty());
    // The shift binds tighter than the &, so this takes the second lowest byte, which holds the
    // percentage of the whole list: a word of 0x6400 gives 0x64, which is 100.
    EXPECT_EQ(RecordingReceiver::Word(*progress.back().data) >> 8 & 0xFF, 100u) << "the whole list is done";
}

// A list of many small files that come within the same moment hands the main thread a few
// progress messages, not one per file; the last file still reports the list done.
TEST_F(FtpDownloadScriptedTest, ManySmallFilesReportTheirProgressByTimeNotEachOne) {
    constexpr int kFiles = 30;
    std::vector<Item> items;
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray name = "f" + QByteArray::number(i) + ".bin";
        // Sizes run from 100 to 129 bytes, so the last file can be told from its neighbours by its
        // length.
        Serve(name, QByteArray(100 + i, 'x'));
        items.emplace_back(name.constData(), false, 100 + i);
    }
    LogIn();
    // Put in place after the login and never moved forward, so the thirty files fall into one
    // moment however slow the machine is.
    testutil::FakeClock clock;
    ASSERT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary, items)),
              FtpNoErr)
        << iOwner.TranscriptText().toStdString();
    EXPECT_EQ(Read(Target() + QStringLiteral("/f29.bin")), QByteArray(129, 'x'));
    QCoreApplication::processEvents();
    const std::vector<testutil::RecordedMessage> progress = ListProgress();
    ASSERT_FALSE(progress.empty());
    // Leaves room for a first and a last message but would fail at once if the thirty files
    // reported one by one.
    EXPECT_LE(progress.size(), 3u) << "one message per file";
    EXPECT_EQ(RecordingReceiver::Word(*progress.back().data) >> 8 & 0xFF, 100u) << "the whole list is done";
}

TEST_F(FtpDownloadScriptedTest, AFileForEditingComesToItsOwnPathAndIsAnnounced) {
    Serve("page.html", "<html/>");
    LogIn();
    const QString own = Target() + QStringLiteral("/edit-copy.html");
    ASSERT_TRUE(Write(own, "an older copy"));
    // No target folder is given; the item carries its full local path instead.
    auto list = downloadtest::DownloadList(QString(), downloadtest::kTypeAuto, {Item("page.html", false, 7)});
    FileInfoClass* header = nullptr;
    FileInfoClass* item = nullptr;
    int index = 0;
    // The index moves on with each call, so the first call yields the header and the second the
    // file.
    list->GetNext(header, index);
    list->GetNext(item, index);
    item->SetPathCFString(own);
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpBBEReady) return {kAnswerYes, {}};
        return Go(q);
    });
    ASSERT_EQ(iOwner.Run(YNMR_CMD_GETEDIT, CommandParameter::Items(list.get())), FtpNoErr)
        << iOwner.TranscriptText().toStdString();
    // The older copy is replaced without a question. Had one been asked, Go would have answered
    // with stop and the command could not have ended with FtpNoErr.
    EXPECT_EQ(Read(own), QByteArray("<html/>"));
    ASSERT_FALSE(Asked().empty());
    EXPECT_EQ(Asked().back().code, FtpBBEReady);
    EXPECT_EQ(Asked().back().text, QByteArray("page.html"));
}

TEST_F(FtpDownloadScriptedTest, AStopHalfWayKeepsWhatCameAsAMarkedPartialFile) {
    // Holds the server in the middle of the transfer until the client has finished, so the client
    // cannot see the data close or the 426 before its own stop.
    std::atomic<bool> release{false};
    iServer.On("RETR long.bin")
        .Reply("150 Here it comes.")
        .SendData(QByteArray(20000, 'l'), true)
        .WaitUntil([&] { return release.load(); })
        .CloseData()
        .Reply("426 Aborted.");
    LogIn();
    ASSERT_TRUE(iOwner.Start(
        YNMR_CMD_GET, CommandParameter::Items(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                                                         {Item("long.bin", false, 90000)})
                                                  .get())));
    const QString path = Target() + QStringLiteral("/long.bin");
    // Waits until the 20000 bytes are on the disk, so the stop comes when everything sent so far
    // has been written. A fresh QFileInfo at each try avoids a remembered size.
    ASSERT_TRUE(testutil::WaitFor([&] { return QFileInfo(path).size() == 20000; }));
    Client().Disconnect(false);
    // Connect and login were the first two finished commands; the download is the third.
    ASSERT_TRUE(iOwner.WaitFinished(1 + 2, 10s));
    release = true;
    // The user's own stop is no error, and what came stays for a later resume.
    EXPECT_EQ(Client().iLastError, FtpNoErr);
    EXPECT_EQ(Read(path), QByteArray(20000, 'l'));
    if (XattrsWork()) {
        uint32_t type = 0, creator = 0;
        ASSERT_TRUE(GetFileTypeCreator(QFile::encodeName(path).constData(), type, creator));
        EXPECT_EQ(type, kPartialFileType);
    }
}

} // namespace

// While a new local file is made, the server already readies its data connection: the passive
// request goes out first. A file that cannot be made after that leaves the request's reply to
// be read before the next one, and the next file comes as ever.
TEST_F(FtpDownloadScriptedTest, ThePassiveRequestGoesAheadOfMakingTheFileAndAFailedFileLeavesNothingBehind) {
    Serve("a.bin", "first");
    Serve("c.bin", "third");
    const QByteArray unmakeable(300, 'b'); // longer than a local name may be
    // Go would stop the list at the file that cannot be made; skip lets c.bin come.
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileWriteErr) return {kAnswerSkip, {}};
        return Go(q);
    });
    LogIn();
    ASSERT_EQ(Download(downloadtest::DownloadList(Target(), downloadtest::kTypeBinary,
                                                  {Item("a.bin", false, 5), Item(unmakeable.constData(), false, 6),
                                                   Item("c.bin", false, 5)})),
              FtpNoErr)
        << iOwner.TranscriptText().toStdString();
    EXPECT_EQ(Read(Target() + QStringLiteral("/a.bin")), QByteArray("first"));
    EXPECT_EQ(Read(Target() + QStringLiteral("/c.bin")), QByteArray("third"));
    // Hidden files are counted too, so a temporary file left by the failed item would make it
    // three.
    EXPECT_EQ(QDir(Target()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // The first file finds out whether the server wants PRET; from the second on the passive
    // request goes ahead. The unanswered one is read before c.bin's own.
    QByteArrayList transfers;
    for (const QByteArray& line : Sent())
        if (line == "PASV" || line.startsWith("RETR") || line == "FEAT") transfers.push_back(line);
    // The second PASV belongs to the file that could not be made, which is why no RETR follows it.
    // c.bin sends its own PASV and does not take over the connection offered before.
    EXPECT_EQ(transfers, (QByteArrayList{"FEAT", "PASV", "RETR a.bin", "PASV", "PASV", "RETR c.bin"}));
    // As many 227 replies were read as PASV commands were sent. An unread one would be taken for
    // the answer to the next command and put every later reply one step behind.
    EXPECT_EQ(iOwner.TranscriptText().count("227 "), 3) << iOwner.TranscriptText().toStdString();
    // The one question is the write error of the long name; reading the spare reply raises none.
    EXPECT_EQ(Asked().size(), 1u);
}
