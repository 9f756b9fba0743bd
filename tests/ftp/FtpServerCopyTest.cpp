// Server-to-server copy between two servers on loopback, two ports and two users (vsftpd with
// the test account, pure-ftpd with a virtual user of its own), plain and over TLS, both ways: a
// tree of a few hundred files arrives byte for byte; a stop on either side, or the sending
// pane letting go of its client, ends both commands with their message 4 and leaves no partial
// file behind; an existing target is asked about and a skipped item is not deleted on the
// source when the items are moved; the partner question answered with stop, without a client,
// or with a client that has gone.
#include "engine/core/PrefsAccessors.h"
#include "engine/records/CUserAnswers.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/PureFtpdServer.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using clienttest::ClientOwner;
using clienttest::Question;
using testutil::RecordingReceiver;

namespace {

using namespace std::chrono_literals;

struct CopyCase {
    const char* name;
    bool vsftpdSends; // vsftpd the source and pure-ftpd the target, or the other way
    bool tls;
};

void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << c.name;
}

void ReadQuestion(Question& question, const void* data) {
    if (question.code == FtpGetCLT) return;
    downloadtest::ReadDownloadQuestion(question, data);
}

RecordingReceiver::Reply Go(const Question& question) {
    if (question.code == FtpSetSize || question.code == FtpSetSizeOpposite ||
        question.code == FtpOverwriteCheck)
        return {kAnswerYes, {}};
    return {kAnswerStop, {}};
}

// The items of a copy: names relative to the source's folder, the transfer mode in the size.
std::unique_ptr<CFileInfoList> CopyList(const std::vector<std::pair<const char*, bool>>& items,
                                        uint64_t mode = 2, uint32_t bits = 0) {
    auto list = std::make_unique<CFileInfoList>();
    for (const auto& [name, folder] : items) {
        FileInfoClass* entry = list->AddNew();
        entry->iName = XString(name);
        entry->iDisplayName.AssignCFString(QString::fromUtf8(name));
        entry->iSize = mode;
        entry->iAttributes = (folder ? kFileFolder : 0u) | bits;
    }
    return list;
}

class FtpServerCopyTest : public ::testing::TestWithParam<CopyCase> {
protected:
    void SetUp() override {
        auto pure = std::make_unique<testpeers::PureFtpdServer>();
        pure->UseVirtualUser(QStringLiteral("copyuser"), QStringLiteral("copy-secret"));
        auto vsftpd = std::make_unique<testpeers::VsftpdServer>();
        if (GetParam().vsftpdSends) {
            iSourceServer = std::move(vsftpd);
            iTargetServer = std::move(pure);
        } else {
            iSourceServer = std::move(pure);
            iTargetServer = std::move(vsftpd);
        }
        CUserAnswers::Global().ClearAll();
        for (ClientOwner* owner : {&iSource, &iTarget})
            owner->SetDataReader(ReadQuestion);
        iSource.SetAnswer(Go);
        iTarget.SetAnswer(clienttest::CopyPartnerAnswer(iSource, Go));
    }

    void Start() {
        MORLU_START_PEER_OR_SKIP(*iSourceServer);
        MORLU_START_PEER_OR_SKIP(*iTargetServer);
        LogIn(iSource, *iSourceServer);
        LogIn(iTarget, *iTargetServer);
        ASSERT_NE(iSourceServer->User(), iTargetServer->User());
    }
    void LogIn(ClientOwner& owner, testpeers::ServerHarness& server) {
        const QByteArray address = "localhost:" + QByteArray::number(server.Port());
        ASSERT_EQ(
            owner.Run(YNMR_CMD_CONNECT, CommandParameter::Strings({XString(address.constData()),
                                                                   XString(GetParam().tls ? "SSL" : "")})),
            FtpNoErr);
        const QByteArray user = server.User().toUtf8();
        const QByteArray password = server.Password().toUtf8();
        ASSERT_EQ(owner.Run(YNMR_CMD_LOGIN,
                            CommandParameter::Strings(
                                {XString(user.constData()), XString(password.constData()), XString("")})),
                  FtpNoErr);
        ASSERT_EQ(owner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr);
    }
    // Starts the copy on the receiving side and waits for both commands' message 4.
    bool Copy(const CFileInfoList& items, std::chrono::milliseconds timeout = 60s) {
        const int target = iTarget.Finished() + 1;
        const int source = iSource.Finished() + 1;
        if (!iTarget.Start(YNMR_CMD_RELAY, CommandParameter::Items(&items))) return false;
        return iTarget.WaitFinished(target, timeout) && iSource.WaitFinished(source, timeout);
    }
    std::string Transcripts() {
        return "source:\n" + iSource.TranscriptText().right(2500).toStdString() + "\ntarget:\n" +
               iTarget.TranscriptText().right(2500).toStdString();
    }
    QString SourcePath(const QString& relative) const {
        return iSourceServer->HomeDir() + QLatin1Char('/') + relative;
    }
    QString TargetPath(const QString& relative) const {
        return iTargetServer->HomeDir() + QLatin1Char('/') + relative;
    }
    QByteArray Target(const QString& relative) const {
        QFile file(TargetPath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    std::vector<Question> Asked(ClientOwner& owner) {
        std::vector<Question> asked;
        for (const Question& q : owner.Questions())
            if (q.code != FtpSetSize && q.code != FtpSetSizeOpposite && q.code != FtpOverwriteCheck &&
                q.code != FtpGetCLT)
                asked.push_back(q);
        return asked;
    }

    std::unique_ptr<testpeers::ServerHarness> iSourceServer;
    std::unique_ptr<testpeers::ServerHarness> iTargetServer;
    ClientOwner iSource;
    ClientOwner iTarget{CThread::Create<uploadtest::WatchedClient>()};
};

TEST_P(FtpServerCopyTest, ATreeOfAFewHundredFilesArrivesByteForByte) {
    ASSERT_GT(uploadtest::MakeTree(SourcePath(QStringLiteral("tree")), 12, 25), 250);
    ASSERT_TRUE(iSourceServer->PutFile(QStringLiteral("single file.bin"), downloadtest::Bytes(300000, 9)));
    ASSERT_TRUE(iSourceServer->PutFile(QStringLiteral("empty.bin"), QByteArray()));
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;

    const auto items = CopyList({{"tree", true}, {"single file.bin", false}, {"empty.bin", false}});
    ASSERT_TRUE(Copy(*items)) << Transcripts();
    EXPECT_EQ(iTarget.Client().iLastError, FtpNoErr) << Transcripts();
    EXPECT_EQ(iSource.Client().iLastError, FtpNoErr) << Transcripts();
    EXPECT_TRUE(Asked(iTarget).empty()) << Asked(iTarget).front().code;
    EXPECT_TRUE(Asked(iSource).empty()) << Asked(iSource).front().code;

    const auto sent = downloadtest::TreeOf(iSourceServer->HomeDir());
    const auto arrived = downloadtest::TreeOf(iTargetServer->HomeDir());
    EXPECT_EQ(arrived.size(), sent.size());
    for (const auto& [path, bytes] : sent) {
        const auto found = arrived.find(path);
        ASSERT_NE(found, arrived.end()) << path.toStdString();
        EXPECT_TRUE(found->second == bytes) << path.toStdString();
    }
    // The sizes went to both panes, and the pairing is over.
    bool sized = false;
    for (const Question& q : iTarget.Questions())
        sized = sized || q.code == FtpSetSizeOpposite;
    EXPECT_TRUE(sized);
    EXPECT_EQ(iTarget.Client().CopyPartner(), nullptr);
    EXPECT_EQ(iSource.Client().CopyPartner(), nullptr);
    EXPECT_GT(iTarget.Client().iTotalBytes, 300000.0);
}

// Stops one side in the middle of a file: the receiving side's third block holds the copy until
// the main thread has asked for the stop.
TEST_P(FtpServerCopyTest, AStopOnEitherSideEndsBothAndLeavesNoPartialFile) {
    const QByteArray big = downloadtest::Bytes(8 << 20, 4);
    ASSERT_TRUE(iSourceServer->PutFile(QStringLiteral("big.bin"), big));
    ASSERT_TRUE(iSourceServer->PutFile(QStringLiteral("small.bin"), "small"));
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;
    auto& watched = iTarget.As<uploadtest::WatchedClient>();

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round == 0   ? "stop on the sending side"
                     : round == 1 ? "stop on the receiving side"
                                  : "the sending client let go");
        std::atomic<int> sends{0};
        std::atomic<bool> reached{false};
        std::atomic<bool> stopped{false};
        watched.iBeforeSend = [&](size_t) {
            if (++sends != 3) return;
            reached = true;
            for (int i = 0; i < 500 && !stopped; ++i)
                std::this_thread::sleep_for(10ms);
        };
        const auto items = CopyList({{"big.bin", false}, {"small.bin", false}});
        const int targetBefore = iTarget.Finished();
        const int sourceBefore = iSource.Finished();
        ASSERT_TRUE(iTarget.Start(YNMR_CMD_RELAY, CommandParameter::Items(items.get())));
        QElapsedTimer timer;
        timer.start();
        while (!reached && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(reached) << Transcripts();
        if (round == 0) iSource.Client().StopCommand();
        if (round == 1) iTarget.Client().StopCommand();
        if (round == 2) iSource.Release();
        stopped = true;
        ASSERT_TRUE(iTarget.WaitFinished(targetBefore + 1, 30s)) << Transcripts();
        if (round < 2) {
            ASSERT_TRUE(iSource.WaitFinished(sourceBefore + 1, 30s)) << Transcripts();
        }
        watched.iBeforeSend = nullptr;

        // Neither file was stored as complete: the partial one was deleted, the next never came.
        EXPECT_FALSE(QFile::exists(TargetPath(QStringLiteral("big.bin")))) << Transcripts();
        EXPECT_FALSE(QFile::exists(TargetPath(QStringLiteral("small.bin"))));
        if (round == 0) {
            EXPECT_EQ(iSource.Client().iLastError, FtpUserErr);
            EXPECT_EQ(iTarget.Client().iLastError, FtpAbortErr) << Transcripts();
        } else if (round == 1) {
            EXPECT_EQ(iTarget.Client().iLastError, FtpUserErr);
            EXPECT_EQ(iSource.Client().iLastError, FtpAbortErr) << Transcripts();
        } else {
            EXPECT_NE(iTarget.Client().iLastError, FtpNoErr);
        }
        EXPECT_EQ(iTarget.Client().CopyPartner(), nullptr);
        if (round == 2) break;
        // Both connections go on working.
        EXPECT_EQ(iTarget.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr) << Transcripts();
        EXPECT_EQ(iSource.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr) << Transcripts();
    }
}

TEST_P(FtpServerCopyTest, AnExistingTargetIsAskedAboutAndOnlyCopiedItemsAreMoved) {
    ASSERT_TRUE(iSourceServer->PutFile(QStringLiteral("exists.bin"), "new version"));
    ASSERT_TRUE(iSourceServer->PutFile(QStringLiteral("fresh.bin"), "fresh"));
    ASSERT_TRUE(iSourceServer->PutFile(QStringLiteral("folder/inner.bin"), "inner"));
    ASSERT_TRUE(iTargetServer->PutFile(QStringLiteral("exists.bin"), "old version, longer"));
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;
    iTarget.SetAnswer(
        clienttest::CopyPartnerAnswer(iSource, [](const Question& q) -> RecordingReceiver::Reply {
            if (q.code == FtpFileExistErr) return {kAnswerSkip, {}};
            return Go(q);
        }));

    // Moved: the items carry 0x2, the source deletes what arrived.
    const auto items = CopyList({{"exists.bin", false}, {"fresh.bin", false}, {"folder", true}}, 2, 0x2);
    ASSERT_TRUE(Copy(*items)) << Transcripts();
    EXPECT_EQ(iSource.Client().iLastError, FtpNoErr) << Transcripts();
    ASSERT_EQ(Asked(iTarget).size(), 1u) << Transcripts();
    EXPECT_EQ(Asked(iTarget)[0].code, FtpFileExistErr);
    EXPECT_EQ(Asked(iTarget)[0].overwrite.value(0), QStringLiteral("exists.bin"));
    EXPECT_EQ(Asked(iTarget)[0].overwrite.value(5), QStringLiteral("R"));
    EXPECT_EQ(Asked(iTarget)[0].buttons, CFtpClient::kDefaultButtons);
    EXPECT_EQ(Target(QStringLiteral("exists.bin")), QByteArray("old version, longer"));
    EXPECT_EQ(Target(QStringLiteral("fresh.bin")), QByteArray("fresh"));
    EXPECT_EQ(Target(QStringLiteral("folder/inner.bin")), QByteArray("inner"));
    // The skipped item stays on the source; what arrived is gone from there.
    EXPECT_TRUE(QFile::exists(SourcePath(QStringLiteral("exists.bin"))));
    EXPECT_FALSE(QFile::exists(SourcePath(QStringLiteral("fresh.bin")))) << Transcripts();
    EXPECT_FALSE(QFile::exists(SourcePath(QStringLiteral("folder")))) << Transcripts();
}

INSTANTIATE_TEST_SUITE_P(Peers, FtpServerCopyTest,
                         ::testing::Values(CopyCase{"VsftpdToPureFtpdPlain", true, false},
                                           CopyCase{"VsftpdToPureFtpdTls", true, true},
                                           CopyCase{"PureFtpdToVsftpdPlain", false, false},
                                           CopyCase{"PureFtpdToVsftpdTls", false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// The pairing alone: no server is reached before a partner is there.
class NoRetries : public PrefsDefaults {
public:
    int32_t ConnRetry() const override { return 1; }
    int32_t ConnRetryDelay() const override { return 0; }
};

TEST(FtpServerCopyPairingTest, APartnerQuestionAnsweredWithStopNothingOrAGoneClientEndsTheCopy) {
    InstallPrefsProvider(std::make_shared<NoRetries>());
    ClientOwner receiver;
    receiver.SetDataReader([](Question&, const void*) {});
    const auto items = CopyList({{"a.bin", false}});

    receiver.SetAnswer(clienttest::AnswerAll(kAnswerStop));
    EXPECT_EQ(receiver.Run(YNMR_CMD_RELAY, CommandParameter::Items(items.get())), FtpNoErr);
    ASSERT_EQ(receiver.Questions().size(), 1u);
    EXPECT_EQ(receiver.Questions()[0].code, FtpGetCLT);

    // Yes without a client: no copy, and it says why.
    receiver.SetAnswer(clienttest::AnswerAll(kAnswerYes));
    EXPECT_EQ(receiver.Run(YNMR_CMD_RELAY, CommandParameter::Items(items.get())), FtpReplyErr);

    // A handle of a client that has gone names none: asked again, once per retry.
    std::uint64_t stale = 0;
    {
        ClientOwner gone;
        stale = CFtpClient::OfferAsCopyPartner(gone.Client());
    }
    const size_t before = receiver.Questions().size();
    receiver.SetAnswer(
        clienttest::AnswerAll(kAnswerYes, QByteArray(reinterpret_cast<const char*>(&stale), sizeof stale)));
    EXPECT_EQ(receiver.Run(YNMR_CMD_RELAY, CommandParameter::Items(items.get())), FtpReplyErr);
    EXPECT_EQ(receiver.Questions().size(), before + 2);
    // An idle client is no partner either: it is not sending.
    ClientOwner idle;
    const std::uint64_t handle = CFtpClient::OfferAsCopyPartner(idle.Client());
    receiver.SetAnswer(
        clienttest::AnswerAll(kAnswerYes, QByteArray(reinterpret_cast<const char*>(&handle), sizeof handle)));
    EXPECT_EQ(receiver.Run(YNMR_CMD_RELAY, CommandParameter::Items(items.get())), FtpReplyErr);
    EXPECT_EQ(idle.Client().CopyPartner(), nullptr);
    InstallPrefsProvider(nullptr);
}

} // namespace
