// Transfers over SFTP against sshd and rclone: a tree of a few hundred files goes up through the
// upload command (with the upload permission mode set after each file) and comes back through the
// download command byte for byte; resuming in both directions, chosen at the item-exists question,
// with the overlap that proves a partial file belongs to the whole one; a file the server refuses
// is asked about and the rest comes; line ends of text transfers.
#include "clients/sftp/SshKnownHosts.h"
#include "engine/records/CUserAnswers.h"
#include "tests/clients/sftp/SftpTestSupport.h"
#include "tests/ftp/DownloadTestSupport.h"
#include "tests/ftp/UploadTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

using clienttest::Question;
using downloadtest::Item;
using sftptest::HookedSftpClient;
using sftptest::RcloneSftpServer;
using sftptest::SftpOwner;
using testutil::RecordingReceiver;

namespace {

struct PeerCase {
    const char* name;
    bool rclone;
};

void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.name;
}

// Writes a tree of `files` files in nested folders below `root`, of sizes from none to 40 KiB,
// with one file of 3 MiB among them.
void MakeTree(const QString& root, int files) {
    std::mt19937 random(7);
    for (int i = 0; i < files; ++i) {
        const QString folder = root + QStringLiteral("/d%1/e%2").arg(i % 5).arg(i % 3) +
                               (i % 7 == 0 ? QStringLiteral("/f") : QString());
        QDir().mkpath(folder);
        const int size = i == 0 ? 0 : i == 1 ? 3 * 1024 * 1024 : static_cast<int>(random() % 40960);
        QFile file(folder + QStringLiteral("/file%1.bin").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(downloadtest::Bytes(size, static_cast<unsigned>(i)));
    }
    QDir().mkpath(root + QStringLiteral("/empty"));
}

class SftpTransferTest : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        QFile::remove(SshKnownHosts::FilePath());
        CUserAnswers::Global().ClearAll();
        ASSERT_TRUE(iLocal.isValid());
        if (GetParam().rclone)
            iServer = std::make_unique<RcloneSftpServer>();
        else
            iServer = std::make_unique<testpeers::SshdServer>();
        iOwner.SetDataReader(downloadtest::ReadDownloadQuestion);
        iOwner.AcceptHostKeys([this](const Question& question) { return Answer(question); });
    }

    RecordingReceiver::Reply Answer(const Question& question) {
        if (question.code == FtpSetSize || question.code == FtpSetSizeOpposite ||
            question.code == FtpOverwriteCheck)
            return {kAnswerYes, {}};
        return iAnswer ? iAnswer(question) : RecordingReceiver::Reply{kAnswerStop, {}};
    }

    void Start() {
        const QString missing = iServer->MissingRequirement();
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(iServer->Start()) << iServer->Error().toStdString();
        ASSERT_EQ(iOwner.Connect(iServer->Port()), FtpNoErr) << Why();
        const bool rclone = GetParam().rclone;
        const QString user = rclone ? static_cast<RcloneSftpServer&>(*iServer).SftpUser() : iServer->User();
        const QString password =
            rclone ? static_cast<RcloneSftpServer&>(*iServer).SftpPassword() : iServer->Password();
        ASSERT_EQ(iOwner.Login(user, password), FtpNoErr) << Why();
        iRoot = rclone ? QByteArray("/") : iServer->HomeDir().toUtf8();
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString(iRoot.constData()))), FtpNoErr)
            << Why();
        // The listed folder is where uploads go and come back to.
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr) << Why();
    }

    std::string Why() {
        return iOwner.TranscriptText().right(3000).toStdString() + Client().iReply.GetText();
    }
    SCFtpClient& Client() { return iOwner.Sftp(); }
    QString OnServer(const QString& relative) const {
        return iServer->HomeDir() + QLatin1Char('/') + relative;
    }
    QString Local(const QString& relative) const { return iLocal.path() + QLatin1Char('/') + relative; }
    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static void Write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    int Download(const std::vector<Item>& items) {
        auto list =
            downloadtest::DownloadList(Local(QStringLiteral("down")), downloadtest::kTypeBinary, items);
        QDir().mkpath(Local(QStringLiteral("down")));
        return iOwner.Run(YNMR_CMD_GET, CommandParameter::Items(list.get()));
    }

    // The upload command with these local items into the listed folder.
    int Upload(const std::vector<uploadtest::Local>& items, uint32_t headerBits = 0,
               const QByteArray& header = "") {
        auto list = uploadtest::UploadList(header, downloadtest::kTypeBinary, items, headerBits);
        const int outcome = iOwner.Run(YNMR_CMD_PUT, CommandParameter::Items(list.get()));
        iUploaded.clear();
        FileInfoClass* entry = nullptr;
        for (int index = 1; Client().iCmdItems && Client().iCmdItems->GetNext(entry, index);)
            if (entry->iAttributes & kFileVolumeOrTop) iUploaded << entry->iDisplayName.Value();
        return outcome;
    }
    // The questions other than the size announcements.
    std::vector<Question> Asked() const {
        std::vector<Question> asked;
        for (const Question& q : iOwner.Questions())
            if (q.code != FtpSetSize && q.code != FtpSetSizeOpposite && q.code != FtpOverwriteCheck &&
                q.code != FtpSftpIntro)
                asked.push_back(q);
        return asked;
    }

    std::unique_ptr<testpeers::ServerHarness> iServer;
    SftpOwner iOwner;
    QTemporaryDir iLocal;
    QByteArray iRoot;
    std::function<RecordingReceiver::Reply(const Question&)> iAnswer;
    // The display names of the items the last upload marked done.
    QStringList iUploaded;
};

TEST_P(SftpTransferTest, AFolderTreeGoesUpAndComesBackByteIdentical) {
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;
    const QString source = Local(QStringLiteral("up"));
    MakeTree(source, 300);
    const auto tree = downloadtest::TreeOf(source);
    ASSERT_GT(tree.size(), 300u);
    Write(Local(QStringLiteral("single.bin")), downloadtest::Bytes(70000, 3));
    Client().SetUploadPermissions(0640);

    ASSERT_EQ(Upload({uploadtest::Local{source}, uploadtest::Local{Local(QStringLiteral("single.bin"))}}),
              FtpNoErr)
        << Why();
    EXPECT_TRUE(Asked().empty()) << Asked().front().code;
    EXPECT_EQ(iUploaded, (QStringList{QStringLiteral("up"), QStringLiteral("single.bin")}));
    EXPECT_EQ(downloadtest::TreeOf(OnServer(QStringLiteral("up"))), tree);
    EXPECT_EQ(Read(OnServer(QStringLiteral("single.bin"))), downloadtest::Bytes(70000, 3));
    EXPECT_TRUE(QFileInfo::exists(OnServer(QStringLiteral("up/empty"))));
    if (!GetParam().rclone) {
        // The mode went with every file, inside folders too (rclone keeps modes of its own).
        for (const QString& file : {QStringLiteral("single.bin"), QStringLiteral("up/d1/e1/file1.bin")}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(OnServer(file)).constData(), &st), 0) << file.toStdString();
            EXPECT_EQ(st.st_mode & 07777, 0640u) << file.toStdString();
        }
        EXPECT_TRUE(iOwner.TranscriptHas(kStyleCommand, "CHMOD 640"));
    }

    ASSERT_EQ(Download({Item{"up", true}}), FtpNoErr) << Why();
    EXPECT_EQ(downloadtest::TreeOf(Local(QStringLiteral("down/up"))), tree);
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleNotice, "Received 3145728 B (file1.bin)"));
    // Back where the command started.
    EXPECT_EQ(QByteArray(Client().iCurrentPath.CStr()), iRoot);
}

TEST_P(SftpTransferTest, ResumesInBothDirectionsOnlyWhereThePartsMatch) {
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;
    const QByteArray whole = downloadtest::Bytes(1000000, 11);

    // Download: a local part of 400,000 bytes is continued, once the user chose to resume.
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("get.bin"), whole));
    Write(Local(QStringLiteral("down/get.bin")), whole.left(400000));
    iAnswer = [](const Question& question) -> RecordingReceiver::Reply {
        if (question.code == FtpFileExistErr && (question.buttons & kAnswerResume))
            return {kAnswerResume, {}};
        return {kAnswerStop, {}};
    };
    ASSERT_EQ(Download({Item{"get.bin", false, static_cast<uint64_t>(whole.size())}}), FtpNoErr) << Why();
    EXPECT_EQ(Read(Local(QStringLiteral("down/get.bin"))), whole);

    // A local part that is not the remote file's start is refused and left as it was.
    CUserAnswers::Global().ClearAll();
    QByteArray other = whole.left(400000);
    other[399990] = static_cast<char>(other[399990] ^ 0x55);
    Write(Local(QStringLiteral("down/get.bin")), other);
    EXPECT_NE(Download({Item{"get.bin", false, static_cast<uint64_t>(whole.size())}}), FtpNoErr);
    EXPECT_EQ(Read(Local(QStringLiteral("down/get.bin"))), other);
    bool askedAboutTheDifference = false;
    for (const Question& question : iOwner.Questions())
        askedAboutTheDifference = askedAboutTheDifference || question.code == FtpResumeDiffErr;
    EXPECT_TRUE(askedAboutTheDifference);

    // Upload: the item-exists question offers to resume a smaller remote file.
    CUserAnswers::Global().ClearAll();
    Write(Local(QStringLiteral("put.bin")), whole);
    const QString localPut = Local(QStringLiteral("put.bin"));
    auto upload = [&](int existsAnswer) {
        iAnswer = [existsAnswer](const Question& question) -> RecordingReceiver::Reply {
            if (question.code == FtpFileExistErr) return {existsAnswer, {}};
            return {kAnswerYes, {}};
        };
        const size_t before = Asked().size();
        const int outcome = Upload({uploadtest::Local{localPut}});
        std::vector<Question> asked = Asked();
        asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
        return std::make_pair(outcome, asked);
    };
    // A remote part that is not the local file's start is left alone: the difference is asked
    // about and the command ends with it.
    QByteArray remotePart = whole.left(300000);
    remotePart[299999] = static_cast<char>(remotePart[299999] ^ 0x55);
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("put.bin"), remotePart));
    {
        const auto [outcome, asked] = upload(kAnswerResume);
        EXPECT_EQ(outcome, FtpResumeDiffErr) << Why();
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].code, FtpFileExistErr);
        EXPECT_TRUE(asked[0].buttons & kAnswerResume);
        EXPECT_EQ(asked[1].code, FtpResumeDiffErr);
        EXPECT_EQ(Read(OnServer(QStringLiteral("put.bin"))), remotePart);
        EXPECT_TRUE(iUploaded.isEmpty());
    }

    // The remote part of 300,000 bytes that is the local file's start is continued.
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("put.bin"), whole.left(300000)));
    {
        const auto [outcome, asked] = upload(kAnswerResume);
        if (GetParam().rclone) {
            // rclone (without its write cache) cannot write into an existing file: it refuses (and
            // empties the part, which only held a copy of the local file's start).
            EXPECT_EQ(outcome, FtpReplyErr);
            ASSERT_EQ(asked.size(), 2u);
            EXPECT_EQ(asked[1].code, FtpReplyErr);
            EXPECT_TRUE(asked[1].text.contains("put.bin")) << asked[1].text.constData();
        } else {
            ASSERT_EQ(outcome, FtpNoErr) << Why();
            EXPECT_EQ(asked.size(), 1u);
            EXPECT_EQ(Read(OnServer(QStringLiteral("put.bin"))), whole);
            EXPECT_EQ(iUploaded, QStringList{QStringLiteral("put.bin")});
        }
    }
    // Replacing sends the file whole.
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("put.bin"), whole.left(300000)));
    ASSERT_EQ(upload(kAnswerYes).first, FtpNoErr) << Why();
    EXPECT_EQ(Read(OnServer(QStringLiteral("put.bin"))), whole);
}

INSTANTIATE_TEST_SUITE_P(Peers, SftpTransferTest,
                         ::testing::Values(PeerCase{"Sshd", false}, PeerCase{"Rclone", true}),
                         [](const auto& param) { return std::string(param.param.name); });

class SftpSshdTransferTest : public SftpTransferTest {};

TEST_P(SftpSshdTransferTest, AFileTheServerRefusesIsAskedAboutAndTheRestComes) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("box/a.txt"), "a"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("box/locked.txt"), "secret"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("box/z.txt"), "z"));
    ASSERT_EQ(::chmod(QFile::encodeName(OnServer(QStringLiteral("box/locked.txt"))).constData(), 0), 0);
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;
    iAnswer = [](const Question& question) -> RecordingReceiver::Reply {
        return {question.code == FtpRefusedFile ? kAnswerYes : kAnswerStop, {}};
    };
    EXPECT_EQ(Download({Item{"box", true}}), FtpNoErr) << Why();
    EXPECT_EQ(Read(Local(QStringLiteral("down/box/a.txt"))), "a");
    EXPECT_EQ(Read(Local(QStringLiteral("down/box/z.txt"))), "z");
    EXPECT_FALSE(QFileInfo::exists(Local(QStringLiteral("down/box/locked.txt"))));
    bool asked = false;
    for (const Question& question : iOwner.Questions())
        asked = asked || (question.code == FtpRefusedFile && question.text.contains("locked.txt") &&
                          question.text.contains("permission denied"));
    EXPECT_TRUE(asked);

    // An upload of the folder: the file the server will not write is asked about with its words,
    // the others arrive, and the command ends with the refusal.
    CUserAnswers::Global().ClearAll();
    ASSERT_EQ(::chmod(QFile::encodeName(OnServer(QStringLiteral("box/locked.txt"))).constData(), 0444), 0);
    Write(Local(QStringLiteral("box/a.txt")), "new a");
    Write(Local(QStringLiteral("box/locked.txt")), "new locked");
    Write(Local(QStringLiteral("box/z.txt")), "new z");
    iAnswer = [](const Question&) -> RecordingReceiver::Reply { return {kAnswerYes, {}}; };
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr) << Why();
    const size_t before = Asked().size();
    EXPECT_EQ(Upload({uploadtest::Local{Local(QStringLiteral("box"))}}), FtpReplyErr) << Why();
    std::vector<Question> upload = Asked();
    upload.erase(upload.begin(), upload.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(upload.size(), 2u);
    // The folder is there: it is entered, not made.
    EXPECT_EQ(upload[0].code, FtpDirExistErr);
    EXPECT_EQ(upload[1].code, FtpReplyErr);
    EXPECT_TRUE(upload[1].text.contains("locked.txt")) << upload[1].text.constData();
    EXPECT_TRUE(upload[1].text.contains("ermission denied")) << upload[1].text.constData();
    EXPECT_EQ(Read(OnServer(QStringLiteral("box/a.txt"))), "new a");
    EXPECT_EQ(Read(OnServer(QStringLiteral("box/z.txt"))), "new z");
    EXPECT_EQ(Read(OnServer(QStringLiteral("box/locked.txt"))), "secret");
    // A folder with a file that failed is not done.
    EXPECT_TRUE(iUploaded.isEmpty());
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleWarning, "PUT failed."));
    EXPECT_EQ(QByteArray(Client().iCurrentPath.CStr()), iRoot);
}

// A local item in the way of a download goes only once the new one is complete: a file once it
// came whole, a folder once its walk ended without failure. A file the server refuses brings the
// old item back as it was, and nothing is left under a hidden name.
TEST_P(SftpSshdTransferTest, ALocalItemInTheWayGoesOnlyOnceTheNewOneIsComplete) {
    struct Case {
        const char* name;
        bool standingFolder; // the user has a folder "item" (else a file)
        bool remoteFolder;   // the folder "item" holding the file "x" comes (else the file "item")
        bool refused;        // the server will not read the file
    };
    const Case cases[] = {
        {"FolderByFileRefused", true, false, true},
        {"FolderByFile", true, false, false},
        {"FileByFolderWhoseFileIsRefused", false, true, true},
        {"FileByFolder", false, true, false},
        {"FolderByFolderWhoseFileIsRefused", true, true, true},
    };
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;
    iAnswer = [](const Question& question) -> RecordingReceiver::Reply {
        if (question.code == FtpFileExistErr || question.code == FtpDirExistErr) return {kAnswerYes, {}};
        return {kAnswerStop, {}};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUserAnswers::Global().ClearAll();
        const QString remote = QStringLiteral("case/") + QLatin1String(c.name) + QStringLiteral("/item");
        const QString file = c.remoteFolder ? remote + QStringLiteral("/x") : remote;
        ASSERT_TRUE(iServer->PutFile(file, "fresh"));
        if (c.refused) {
            ASSERT_EQ(::chmod(QFile::encodeName(OnServer(file)).constData(), 0), 0);
        }
        const QString down = Local(QStringLiteral("down"));
        QDir(down).removeRecursively();
        ASSERT_TRUE(downloadtest::PutItemInTheWay(down, c.standingFolder));
        const QByteArray folder = iRoot + "/case/" + c.name;
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString(folder.constData()))), FtpNoErr)
            << Why();
        const int outcome = Download({Item{"item", c.remoteFolder, 5}});
        EXPECT_EQ(outcome == FtpNoErr, !c.refused) << Why();
        // Hidden names too: no temporary file and no item set aside is left.
        EXPECT_EQ(downloadtest::TreeOf(down),
                  downloadtest::TreeAfterItemInTheWay(c.standingFolder, c.remoteFolder, !c.refused));
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, SftpSshdTransferTest, ::testing::Values(PeerCase{"Sshd", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// Line ends of text transfers, whole and split between two blocks.
TEST(SftpLineEndsTest, DownloadsAndUploads) {
    struct Case {
        const char* name;
        QByteArray first;
        QByteArray second;
        int target;
        QByteArray expected;
    };
    const Case downloads[] = {
        {"pairs", "a\r\nb\r\n", "", 1, "a\nb\n"},       {"pair split", "a\r", "\nb\r\n", 1, "a\nb\n"},
        {"lone ends", "a\rb\nc", "", 1, "a\nb\nc"},     {"to CR", "a\r\nb\n", "", 2, "a\rb\r"},
        {"CR at the end alone", "a\r", "b", 1, "a\nb"},
    };
    for (const Case& c : downloads) {
        bool held = false;
        QByteArray out;
        for (QByteArray block : {c.first, c.second}) {
            const size_t n = SCFtpClient::ConvertLineEnds(block.data(), static_cast<size_t>(block.size()),
                                                          c.target, &held);
            out += block.left(static_cast<qsizetype>(n));
        }
        EXPECT_EQ(out, c.expected) << c.name;
    }

    struct UploadCase {
        const char* name;
        QByteArray first;
        QByteArray second;
        int osType;
        bool record;
        QByteArray expected;
    };
    const UploadCase uploads[] = {
        {"to CR LF", "a\nb", "", 2, true, "a\r\nb"},
        {"pairs stay", "a\r\nb\r", "\nc", 2, true, "a\r\nb\r\nc"},
        {"lone CR", "a\rb", "", 2, true, "a\r\nb"},
        {"to CR", "a\nb", "", 3, true, "a\rb"},
        {"to LF", "a\r\nb\r", "\n", 1, true, "a\nb\n"},
        {"no record", "a\nb", "", 1, false, "a\rb"},
    };
    for (const UploadCase& c : uploads) {
        bool held = false;
        QByteArray out;
        for (const QByteArray& block : {c.first, c.second}) {
            QByteArray converted(block.size() * 2 + 1, '\0');
            const size_t n =
                SCFtpClient::ConvertLineEndsForServer(block.constData(), static_cast<size_t>(block.size()),
                                                      converted.data(), c.osType, c.record, &held);
            out += converted.left(static_cast<qsizetype>(n));
        }
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

} // namespace
