// Downloads through the client against vsftpd and pure-ftpd on loopback, over plain FTP and
// explicit TLS, in passive and active mode: a tree of a few hundred files (empty files and
// folders, blanks and non-ASCII names) comes down byte-identical; names of a Latin-1 site; a
// text transfer's line ends; a partial file resumed at its overlap, and a changed remote file
// found out; the overwrite questions with their buttons, remembered answers, skip, a new name
// and stop.
#include "engine/local/LocalDownloadFile.h"
#include "engine/local/LocalFiles.h"
#include "engine/records/CUserAnswers.h"
#include "engine/text/CTextConverter.h"
#include "tests/ftp/DownloadTestSupport.h"
#include "tests/support/PureFtpdServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VsftpdServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using clienttest::ClientOwner;
using clienttest::Question;
using downloadtest::Item;
using testutil::RecordingReceiver;

using clienttest::MakePureFtpd;
using clienttest::MakeVsftpd;
using clienttest::PeerCase;

namespace {

constexpr int kTreeFolders = 12;
constexpr int kFilesPerFolder = 25;

// The transfer's own announcements are answered "go on"; every other question is recorded and,
// unless the test answers it, stops the command so that a stray question shows.
RecordingReceiver::Reply Go(const Question& question) {
    if (question.code == FtpSetSize || question.code == FtpOverwriteCheck) return {kAnswerYes, {}};
    return {kAnswerStop, {}};
}

class FtpDownloadPeerTest : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        iServer = GetParam().make();
        ASSERT_TRUE(iLocal.isValid());
        CUserAnswers::Global().ClearAll();
        iOwner.SetDataReader(downloadtest::ReadDownloadQuestion);
        iOwner.SetAnswer(Go);
    }

    void ConnectAndLogIn(StringEncoding encoding = kStringEncodingUTF8) {
        CFtpClient& client = Client();
        client.iPassive = GetParam().passive;
        client.iSiteToUnicode = CTextConverter::Make(encoding, CTextConverter::Direction::Decode);
        client.iUnicodeToSite = CTextConverter::Make(encoding, CTextConverter::Direction::Encode);
        // The name the certificate carries.
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, clienttest::PeerConnect(*iServer, GetParam().tls)), FtpNoErr)
            << Message();
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, clienttest::PeerCredentials(*iServer)), FtpNoErr) << Message();
        ASSERT_EQ(client.iTlsOn, GetParam().tls);
    }
    int Download(std::unique_ptr<CFileInfoList> list) {
        return iOwner.Run(YNMR_CMD_GET, CommandParameter::Items(list.get()));
    }
    std::string Message() { return iOwner.ErrorReport(); }
    // The questions other than the transfer's announcements.
    std::vector<Question> Asked() { return iOwner.QuestionsBesides({FtpSetSize, FtpOverwriteCheck}); }
    QString Local(const QString& relative) const { return iLocal.path() + QLatin1Char('/') + relative; }
    QByteArray ReadLocal(const QString& relative) const { return downloadtest::ReadFile(Local(relative)); }
    bool WriteLocal(const QString& relative, const QByteArray& bytes) const {
        return downloadtest::WriteFile(Local(relative), bytes);
    }
    CFtpClient& Client() { return iOwner.Client(); }

    std::unique_ptr<testpeers::ServerHarness> iServer;
    QTemporaryDir iLocal;
    ClientOwner iOwner;
};

TEST_P(FtpDownloadPeerTest, AFolderTreeAndFilesComeDownByteIdentical) {
    // A few hundred files in nested folders, empty ones among them, with blanks and non-ASCII
    // names; empty folders.
    unsigned seed = 1;
    for (int f = 0; f < kTreeFolders; ++f) {
        const QString folder = f % 3 == 0   ? QStringLiteral("tree/dir %1").arg(f)
                               : f % 3 == 1 ? QStringLiteral("tree/dir %1/sub/deeper").arg(f - 1)
                                            : QStringLiteral("tree/Ordner ü %1").arg(f);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const QString name = i % 5 == 0   ? QStringLiteral("empty %1").arg(i)
                                 : i % 5 == 1 ? QStringLiteral("grüße %1.bin").arg(i)
                                 : i % 5 == 2 ? QStringLiteral("日本 %1.dat").arg(i)
                                              : QStringLiteral("file %1.bin").arg(i);
            const int size = i % 5 == 0 ? 0 : static_cast<int>((seed * 7919u) % 70000u);
            ASSERT_TRUE(
                iServer->PutFile(folder + QLatin1Char('/') + name, downloadtest::Bytes(size, seed++)));
        }
    }
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("tree/empty")));
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("tree/dir 3/empty inner")));
    // Large enough for the download-progress mark while it comes.
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("single file.bin"), downloadtest::Bytes(3000001, 99)));
    // Modes come along as far as this user's own files may have them.
    ASSERT_TRUE(QFile::setPermissions(iServer->HomeDir() + QStringLiteral("/tree/dir 0/file 3.bin"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::setPermissions(iServer->HomeDir() + QStringLiteral("/tree/dir 0/file 4.bin"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                          QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("ü.bin"), downloadtest::Bytes(1000, 98)));
    // vsftpd writes every command it is sent to its log.
    auto* vsftpd = dynamic_cast<testpeers::VsftpdServer*>(iServer.get());
    if (vsftpd) {
        vsftpd->SetOption(QStringLiteral("log_ftp_protocol"), QStringLiteral("YES"));
        vsftpd->SetOption(QStringLiteral("xferlog_std_format"), QStringLiteral("NO"));
    }
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();

    ASSERT_EQ(
        Download(downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary,
                                            {Item{"tree", true}, Item{"single file.bin"}, Item{"ü.bin"}})),
        FtpNoErr)
        << Message();
    EXPECT_TRUE(Asked().empty()) << Asked().front().code;

    const auto served = downloadtest::TreeOf(iServer->HomeDir());
    const auto fetched = downloadtest::TreeOf(iLocal.path());
    EXPECT_EQ(fetched.size(), served.size());
    EXPECT_GT(fetched.size(), static_cast<size_t>(kTreeFolders * kFilesPerFolder));
    for (const auto& [path, bytes] : served) {
        const auto found = fetched.find(path);
        ASSERT_NE(found, fetched.end()) << path.toStdString();
        EXPECT_TRUE(found->second == bytes) << path.toStdString();
    }
    EXPECT_TRUE(iOwner.TranscriptText().contains("Starting download to"));
    if (vsftpd) {
        // The size count's listing of each folder serves the walk too: one LIST per folder.
        int folders = 1;
        for (QDirIterator it(iServer->HomeDir() + QStringLiteral("/tree"), QDir::Dirs | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++folders;
        QFile log(iServer->Dir() + QStringLiteral("/vsftpd.log"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        int lists = 0;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.contains("FTP command:") && line.contains("\", \"LIST")) ++lists;
        EXPECT_EQ(lists, folders);
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Local(QStringLiteral("tree/dir 0/file 3.bin"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(Local(QStringLiteral("tree/dir 0/file 4.bin"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~LocalDownloadFile::ProcessUmask());
    // The marks of a download under way are gone from a complete file.
    uint32_t type = 1, creator = 1;
    ASSERT_TRUE(GetFileTypeCreator(QFile::encodeName(Local(QStringLiteral("single file.bin"))).constData(),
                                   type, creator));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(creator, 0u);
    // The top-level items are marked downloaded, and the client is back where it was.
    FileInfoClass* entry = nullptr;
    int count = 0;
    for (int index = 1; Client().iCmdItems->GetNext(entry, index); ++count)
        EXPECT_TRUE(entry->iAttributes & kFileVolumeOrTop) << entry->iName.CStr();
    EXPECT_EQ(count, 3);
}

TEST_P(FtpDownloadPeerTest, NamesOfALatin1SiteBecomeLocalNamesAndTextLineEndsAreConverted) {
    MORLU_START_PEER_OR_SKIP(*iServer);
    const auto account = testpeers::ServerHarness::TestAccount();
    const passwd* pw = account ? ::getpwnam(account->user.toLocal8Bit().constData()) : nullptr;
    ASSERT_NE(pw, nullptr);
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("latin")));
    const QString latin = iServer->HomeDir() + QStringLiteral("/latin");
    ASSERT_TRUE(downloadtest::WriteRawNamedFile(latin, "caf\xe9 cr\xe8me.bin", "latin one",
                                                static_cast<int>(pw->pw_uid), static_cast<int>(pw->pw_gid)));
    // The server's folder is removed by a walk that reads names as UTF-8: this one goes by hand.
    struct Unlink {
        QByteArray path;
        ~Unlink() { ::unlink(path.constData()); }
    } unlink{QFile::encodeName(latin) + "/caf\xe9 cr\xe8me.bin"};
    // A server's text file has LF line ends (pure-ftpd turns them into CR LF on the wire, vsftpd
    // sends them as they are); a lone CR and a CR at the very end stand on their own.
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("notes.txt"), "one\ntwo\rthree\nfour\r"));
    ConnectAndLogIn(kStringEncodingISOLatin1);

    // The folder's listing decodes its names as Latin-1; the local names are UTF-8.
    ASSERT_EQ(
        Download(downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary, {Item{"latin", true}})),
        FtpNoErr)
        << Message();
    EXPECT_EQ(ReadLocal(QStringLiteral("latin/café crème.bin")), QByteArray("latin one"));

    // Automatic type: a ".txt" name goes as text, and every line end becomes LF.
    ASSERT_EQ(
        Download(downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeAuto, {Item{"notes.txt"}})),
        FtpNoErr)
        << Message();
    EXPECT_EQ(ReadLocal(QStringLiteral("notes.txt")), QByteArray("one\ntwo\nthree\nfour\n"));
    EXPECT_TRUE(iOwner.TranscriptText().contains("TYPE A"));
}

TEST_P(FtpDownloadPeerTest, APartialFileResumesAtItsOverlapAndAChangedRemoteFileIsFoundOut) {
    const QByteArray whole = downloadtest::Bytes(50000, 7);
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("resume.bin"), whole));
    const QByteArray changed = downloadtest::Bytes(30000, 8);
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("changed.bin"), changed));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();

    ASSERT_TRUE(WriteLocal(QStringLiteral("resume.bin"), whole.left(10000)));
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr) return {kAnswerResume, {}};
        return Go(q);
    });
    ASSERT_EQ(Download(downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary,
                                                  {Item{"resume.bin", false, 50000}})),
              FtpNoErr)
        << Message();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].code, FtpFileExistErr);
    // Overwrite, stop, yes to all, skip, skip all, and resume: the local part is smaller.
    EXPECT_EQ(Asked()[0].buttons, CFtpClient::kDefaultButtons | kAnswerResume);
    EXPECT_EQ(Asked()[0].overwrite.value(0), QStringLiteral("resume.bin"));
    EXPECT_TRUE(iOwner.TranscriptText().contains("REST 9936")) << Message();
    EXPECT_TRUE(ReadLocal(QStringLiteral("resume.bin")) == whole);

    // The local part does not end as the remote file does at that place: it is found out, and
    // "yes" fetches the file anew.
    QByteArray stale = changed.left(10000);
    stale[9990] = static_cast<char>(stale[9990] ^ 0x55);
    ASSERT_TRUE(WriteLocal(QStringLiteral("changed.bin"), stale));
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr) return {kAnswerResume, {}};
        if (q.code == FtpResumeDiffErr) return {kAnswerYes, {}};
        return Go(q);
    });
    const size_t before = Asked().size();
    ASSERT_EQ(Download(downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary,
                                                  {Item{"changed.bin", false, 30000}})),
              FtpNoErr)
        << Message();
    const std::vector<Question> asked = Asked();
    ASSERT_EQ(asked.size(), before + 2);
    EXPECT_EQ(asked[before + 1].code, FtpResumeDiffErr);
    EXPECT_EQ(asked[before + 1].buttons, kAnswerYes | kAnswerStop | kAnswerSkip);
    EXPECT_TRUE(ReadLocal(QStringLiteral("changed.bin")) == changed);
}

TEST_P(FtpDownloadPeerTest, OverwriteQuestionsOfferTheirButtonsAndTheirAnswersHold) {
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin"})
        ASSERT_TRUE(iServer->PutFile(QString::fromLatin1(name), QByteArray("new ") + name));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("docs/new.txt"), "fresh"));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();
    // Local twins, none smaller than its remote file (no resume is offered then).
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "f.bin"})
        ASSERT_TRUE(WriteLocal(QString::fromLatin1(name), QByteArray("old version ") + name));
    ASSERT_TRUE(WriteLocal(QStringLiteral("docs/old.txt"), "stale"));

    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr || q.code == FtpDirExistErr) {
            const QString name = q.overwrite.value(0);
            if (name == QStringLiteral("a.bin") || name == QStringLiteral("docs")) return {kAnswerYes, {}};
            if (name == QStringLiteral("b.bin")) return {kAnswerSkip, {}};
            if (name == QStringLiteral("c.bin")) return {kAnswerNewName, "c renamed.bin"};
            if (name == QStringLiteral("d.bin")) return {kAnswerYesAll, {}};
        }
        return Go(q);
    });
    std::vector<Item> items = {Item{"docs", true}};
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin"})
        items.push_back(Item{name, false, 9});
    ASSERT_EQ(Download(downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary, items)), FtpNoErr)
        << Message();

    // Asked once each through message 1, before anything moved; f came under "yes to all".
    std::vector<QString> asked;
    for (const Question& q : Asked()) {
        asked.push_back(q.overwrite.value(0));
        EXPECT_EQ(q.buttons, CFtpClient::kDefaultButtons) << q.overwrite.value(0).toStdString();
        EXPECT_EQ(q.overwrite.value(5), QStringLiteral("D"));
    }
    EXPECT_EQ(asked,
              (std::vector<QString>{QStringLiteral("docs"), QStringLiteral("a.bin"), QStringLiteral("b.bin"),
                                    QStringLiteral("c.bin"), QStringLiteral("d.bin")}));
    EXPECT_EQ(Asked()[0].code, FtpDirExistErr);
    EXPECT_EQ(ReadLocal(QStringLiteral("a.bin")), QByteArray("new a.bin"));
    EXPECT_EQ(ReadLocal(QStringLiteral("b.bin")), QByteArray("old version b.bin"));
    EXPECT_EQ(ReadLocal(QStringLiteral("c.bin")), QByteArray("old version c.bin"));
    EXPECT_EQ(ReadLocal(QStringLiteral("c renamed.bin")), QByteArray("new c.bin"));
    EXPECT_EQ(ReadLocal(QStringLiteral("d.bin")), QByteArray("new d.bin"));
    EXPECT_EQ(ReadLocal(QStringLiteral("e.bin")), QByteArray("new e.bin"));
    EXPECT_EQ(ReadLocal(QStringLiteral("f.bin")), QByteArray("new f.bin"));
    // The folder answered with overwrite was emptied first.
    EXPECT_FALSE(QFile::exists(Local(QStringLiteral("docs/old.txt"))));
    EXPECT_EQ(ReadLocal(QStringLiteral("docs/new.txt")), QByteArray("fresh"));

    // "Yes to all" holds for the next download from this server too; stop ends a download
    // before anything moves.
    CUserAnswers::Global().ClearAll();
    ASSERT_TRUE(WriteLocal(QStringLiteral("e.bin"), "keep me please"));
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr) return {kAnswerStop, {}};
        return Go(q);
    });
    EXPECT_EQ(Download(downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary,
                                                  {Item{"e.bin", false, 9}, Item{"f.bin", false, 9}})),
              FtpAbortErr);
    EXPECT_EQ(ReadLocal(QStringLiteral("e.bin")), QByteArray("keep me please"));

    // Without the pre-check the retrieval asks itself, with the buttons of a list.
    CUserAnswers::Global().ClearAll();
    const size_t before = Asked().size();
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr)
            return {q.overwrite.value(0) == QStringLiteral("e.bin") ? kAnswerSkip : kAnswerYes, {}};
        return Go(q);
    });
    EXPECT_EQ(Download(downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary,
                                                  {Item{"e.bin", false, 9}, Item{"f.bin", false, 9}}, 0x400)),
              FtpNoErr)
        << Message();
    const std::vector<Question> later = Asked();
    ASSERT_EQ(later.size(), before + 2);
    EXPECT_EQ(later[before].buttons, kAnswerYes | kAnswerStop | kAnswerSkip | kAnswerYesAll | kAnswerSkipAll);
    EXPECT_EQ(later[before + 1].buttons, kAnswerYes | kAnswerStop | kAnswerSkip);
    EXPECT_EQ(ReadLocal(QStringLiteral("e.bin")), QByteArray("keep me please"));
    EXPECT_EQ(ReadLocal(QStringLiteral("f.bin")), QByteArray("new f.bin"));
}

INSTANTIATE_TEST_SUITE_P(Peers, FtpDownloadPeerTest,
                         ::testing::Values(PeerCase{"VsftpdPlainPassive", MakeVsftpd, false, true},
                                           PeerCase{"VsftpdPlainActive", MakeVsftpd, false, false},
                                           PeerCase{"VsftpdTlsPassive", MakeVsftpd, true, true},
                                           PeerCase{"VsftpdTlsActive", MakeVsftpd, true, false},
                                           PeerCase{"PureFtpdPlainPassive", MakePureFtpd, false, true},
                                           PeerCase{"PureFtpdPlainActive", MakePureFtpd, false, false},
                                           PeerCase{"PureFtpdTlsPassive", MakePureFtpd, true, true},
                                           PeerCase{"PureFtpdTlsActive", MakePureFtpd, true, false}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
