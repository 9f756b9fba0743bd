// The task runner against clients whose commands the tests play on the worker: messages to
// the delegate, questions and their answers, the end codes and what becomes of the client,
// aborts, rows that lost their connection, the count of running transfers, preview starts,
// and tasks that go away.
#include "engine/pool/NFtpTask.h"

#include "engine/records/CUserAnswers.h"
#include "tests/engine/pool/PoolTestKit.h"
#include "tests/support/TestUtil.h"

#include <QPointer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using pooltest::RecordingTaskDelegate;
using pooltest::ScriptClient;
using pooltest::TestRow;

namespace {

using namespace std::chrono_literals;

CServerInfo Site(int protocol = 0) {
    CServerInfo site;
    site.iAddr = XString("files.example");
    site.iUser = XString("joe");
    site.iPass = XString("secret");
    site.iProtocol = static_cast<int16_t>(protocol);
    return site;
}

// A queue download's list: its header (the local folder), then the items.
std::unique_ptr<CFileInfoList> DownloadList(std::initializer_list<const char*> names) {
    auto list = std::make_unique<CFileInfoList>();
    // The header takes index 0, so the first real item is at index 1.
    FileInfoClass* header = list->AddNew();
    header->iName = XString("/remote");
    for (const char* name : names) {
        FileInfoClass* entry = list->AddNew();
        entry->iName = XString(name);
        // The upper-case form lets a test see whether a title came from iDisplayName (A.TXT) or
        // from iName (a.txt).
        entry->iDisplayName.AssignCFString(QString::fromUtf8(name).toUpper());
    }
    return list;
}

// Runs real tasks and a real pool against scripted clients. A test sets a body with Play, a task
// takes a client from the pool, the body runs on that client's worker, and what it sends ends up
// in iDelegate, where the test waits for it.
class TaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        CUserAnswers::Global().ClearAll();
        iDelegate.iPool = &iPool;
        for (int protocol : {0, 1}) {
            NClient::SetProtocolMaker(protocol, [this, protocol](const CServerInfo&) {
                auto client = CThread::Create<ScriptClient>();
                client->iType = protocol == 1 ? kClientSftp : kClientFtp;
                // The body is looked up when the command runs, not when the client is made, so a
                // client reused from the pool plays the latest one. It is copied under the lock
                // and run outside it, since a body that holds on for long would otherwise block
                // Play. No body means success.
                client->iBody = [this](ScriptClient& self) {
                    Body body;
                    {
                        std::lock_guard lock(iBodyLock);
                        body = iBody;
                    }
                    return body ? body(self) : true;
                };
                return CThreadPtr<CFtpClient>(std::move(client));
            });
        }
        NFtpTask::SetTransferHook([this](bool running) { iTransfers += running ? 1 : -1; });
    }
    // Makers, hooks and stored answers are global, and several of them capture this fixture or
    // locals of a test; none may be left for the next test.
    void TearDown() override {
        NClient::SetProtocolMaker(0, {});
        NClient::SetProtocolMaker(1, {});
        NFtpTask::SetTransferHook({});
        NClientManager::SetTryToGrabClientHook({});
        CUserAnswers::Global().ClearAll();
    }

    using Body = ScriptClient::Body;
    void Play(Body body) {
        std::lock_guard lock(iBodyLock);
        iBody = std::move(body);
    }

    // Without info the task stands for a preview, with it for a queue row; the client's history
    // and tracing differ between the two.
    std::unique_ptr<NFtpTask> MakeTask(NTaskInfo* info = nullptr, int protocol = 0) {
        auto task = std::make_unique<NFtpTask>();
        task->SetDelegate(&iDelegate);
        const CServerInfo site = Site(protocol);
        task->SetServerInfo(&site);
        if (info) task->SetInfo(info, false);
        return task;
    }
    bool WaitFinished(size_t count, std::chrono::milliseconds timeout = 10s) {
        return testutil::WaitFor([&] { return iDelegate.iFinished.size() >= count; }, timeout);
    }
    // Starts a queued download and waits for its end; the code the delegate was told, or -1.
    int RunDownload(NFtpTask& task) {
        const size_t before = iDelegate.iFinished.size();
        auto list = DownloadList({"a.txt"});
        if (!task.BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(list.get()))) return -1;
        if (!WaitFinished(before + 1)) return -1;
        // A command the delegate started on this end may have ended already in the same turn.
        return iDelegate.iFinished[before];
    }
    ScriptClient* ClientOf(NFtpTask& task) {
        return task.iClient() ? static_cast<ScriptClient*>(task.iClient()->iFtp()) : nullptr;
    }

    NClientManager iPool;
    RecordingTaskDelegate iDelegate;
    std::mutex iBodyLock;
    Body iBody;
    // Counted on the main thread, read by the scripted client on its worker.
    std::atomic<int> iTransfers{0};
    TestRow iRow;
};

TEST_F(TaskTest, EveryMessageOfTheClientReachesTheDelegate) {
    Play([](ScriptClient& client) {
        // The word is 7 << 16 | 40 = 458792. The 8-byte value holds the same word in its low half
        // and 1000 in its high half. The delegate's side is checked for the sizes, 4 and 8.
        const uint32_t word = 7u << 16 | 40;
        const uint64_t rate = uint64_t{1000} << 32 | word;
        client.Send(kMsgFileProgress, &word, sizeof word);
        client.Send(kMsgListProgress, &word, sizeof word);
        client.Send(kMsgFileProgressRate, &rate, sizeof rate);
        client.Send(kMsgListProgressRate, &rate, sizeof rate);
        client.Send(kMsgRateNoSize, &rate, sizeof rate);
        const uint64_t bytes = 4096;
        client.Send(kMsgFolderBytes, &bytes, sizeof bytes);
        client.Send(kMsgStatusText, "a.txt", 5);
        client.Trace("a line of the transcript\r");
        client.Send(11, nullptr, 0);
        client.Send(20, "segment", 7);
        return true;
    });
    auto task = MakeTask(&iRow);
    ASSERT_EQ(RunDownload(*task), FtpNoErr);

    EXPECT_EQ(iDelegate.ProgressIds(), (std::vector<unsigned>{5, 6, 7, 8, 12, 18}));
    EXPECT_EQ(iDelegate.iProgress[0].second.size(), 4);
    EXPECT_EQ(iDelegate.iProgress[2].second.size(), 8);
    EXPECT_EQ(iDelegate.iProgress[5].second.size(), 8);
    EXPECT_EQ(iDelegate.iStatus, std::vector<QByteArray>{"a.txt"});
    EXPECT_TRUE(iDelegate.TraceHas("a line of the transcript"));
    ASSERT_EQ(iDelegate.iSegments.size(), 1u);
    EXPECT_EQ(iDelegate.iSegments[0].first, 20u);
    EXPECT_EQ(iDelegate.iSegments[0].second, "segment");
    EXPECT_EQ(task->FName(), QStringLiteral("A.TXT"));
    EXPECT_TRUE(iDelegate.iTracedErrors.empty());
}

TEST_F(TaskTest, AQueueRowsClientTracesWithoutHistoryAndAPreviewsTheOtherWayRound) {
    Play([](ScriptClient& client) {
        client.Trace("row line\r");
        return true;
    });
    auto row = MakeTask(&iRow);
    ASSERT_EQ(RunDownload(*row), FtpNoErr);
    EXPECT_TRUE(iDelegate.TraceHas("row line"));
    ASSERT_EQ(iPool.Count(), 1);
    EXPECT_FALSE(iPool.Clients()[0]->iFtp()->iHistory);
    EXPECT_TRUE(iPool.Clients()[0]->iFtp()->OfflineCache());

    // Emptied so that the check below sees only the preview's lines. The preview gets the same
    // pooled client, so the history setting has to be made anew at each start, not once for each
    // client.
    iDelegate.iTrace.clear();
    auto preview = MakeTask();
    ASSERT_EQ(RunDownload(*preview), FtpNoErr);
    EXPECT_TRUE(iDelegate.iTrace.empty());
    EXPECT_TRUE(iPool.Clients()[0]->iFtp()->iHistory);
}

TEST_F(TaskTest, QuestionsGoToTheDelegateAndOnlyItsAnswerSaysYes) {
    // The address is what is compared below: the question's data must reach the delegate as the
    // same pointer, not as a copy. static keeps that address valid for as long as the worker may
    // use it.
    static const int kQuestionData = 42;
    std::atomic<int> answer{-1};
    Play([&](ScriptClient& client) {
        answer = client.AskQuestion(FtpFileExistErr, 31, &kQuestionData);
        return true;
    });
    auto task = MakeTask(&iRow);

    // A delegate that takes the question answers it later.
    iDelegate.iAnswer = [](const RecordingTaskDelegate::Question&) {
        return std::optional<int>(kAnswerSkip);
    };
    ASSERT_EQ(RunDownload(*task), FtpNoErr);
    ASSERT_EQ(iDelegate.iQuestions.size(), 1u);
    EXPECT_EQ(iDelegate.iQuestions[0].code, FtpFileExistErr);
    EXPECT_EQ(iDelegate.iQuestions[0].buttons, 31);
    EXPECT_EQ(iDelegate.iQuestions[0].data, &kQuestionData);
    EXPECT_EQ(answer, kAnswerSkip);

    // One that declines it, or takes no questions at all: stop, never yes.
    iDelegate.iAnswer = [](const RecordingTaskDelegate::Question&) { return std::nullopt; };
    ASSERT_EQ(RunDownload(*task), FtpNoErr);
    EXPECT_EQ(answer, kAnswerStop);
    iDelegate.iAnswer = nullptr;
    // The last run also ended in kAnswerStop; without the reset a question that was never answered
    // would look right.
    answer = -1;
    ASSERT_EQ(RunDownload(*task), FtpNoErr);
    EXPECT_EQ(answer, kAnswerStop);
}

struct EndCase {
    const char* name;
    int protocol;
    int error;    // the command's error, 0 success
    int reply;    // the last reply code
    bool login5;  // raised before the start
    int reported; // what the delegate is told
    bool traced;  // the error is traced to the delegate
    bool kept;    // the client stays in the pool
};

TEST_F(TaskTest, TheEndCodeAndTheClientsFateFollowTheOutcome) {
    // A refused log-in is told as 6 only with reply 530 and login5 down; otherwise the plain
    // FtpLogin5Err is told. On SFTP, FtpConnErr counts as a refused log-in and drops the client,
    // while on FTP the same error is passed on and the client stays. Lost connections drop the
    // client too; a server's refusal or a stopped worker does not.
    const EndCase cases[] = {
        {"success", 0, FtpNoErr, 226, false, FtpNoErr, false, true},
        {"server's refusal", 0, FtpReplyErr, 550, false, FtpReplyErr, true, true},
        {"connection closed", 0, FtpClosedErr, 421, false, FtpClosedErr, true, false},
        {"data connection lost", 0, FtpRecvDataErr, 0, false, FtpRecvDataErr, true, false},
        {"receive failed", 0, FtpRecvErr, 0, false, FtpRecvErr, true, false},
        {"worker stopped", 0, FtpUserErr, 0, false, FtpUserErr, false, true},
        {"log-in refused", 0, FtpLogin5Err, 530, false, 6, true, false},
        {"log-in refused again", 0, FtpLogin5Err, 530, true, FtpLogin5Err, true, false},
        {"log-in refused, not 530", 0, FtpLogin5Err, 421, false, FtpLogin5Err, true, false},
        {"SFTP log-in refused", 1, FtpConnErr, 0, false, 6, true, false},
        {"FTP connect failed", 0, FtpConnErr, 0, false, FtpConnErr, true, true},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        iDelegate.iTracedErrors.clear();
        Play([c](ScriptClient& client) {
            client.iReply.iCode = c.reply;
            client.iLastError = c.error;
            return c.error == FtpNoErr;
        });
        NClientManager pool;
        iDelegate.iPool = &pool;
        auto task = MakeTask(&iRow, c.protocol);
        task->setILogin5(c.login5);
        EXPECT_EQ(RunDownload(*task), c.reported);
        // The trace carries the command's own error, not the reported code: a first refused log-in
        // is told as 6 but traced as FtpLogin5Err.
        EXPECT_EQ(iDelegate.iTracedErrors, c.traced ? std::vector<int>{c.error} : std::vector<int>{});
        EXPECT_FALSE(task->iClient());
        EXPECT_FALSE(task->iLogin5());
        EXPECT_EQ(task->iAsyncCommand(), 0);
        EXPECT_EQ(pool.NumberOfActiveClients(), 0);
        EXPECT_EQ(pool.Count(), c.kept ? 1 : 0);
        // The task goes while the delegate still points at this row's pool; then the delegate is
        // turned back before that pool is destroyed.
        task.reset();
        iDelegate.iPool = &iPool;
    }
}

TEST_F(TaskTest, AConnectionLostWithoutTheEngineNoticingGoesBackClosed) {
    Play([](ScriptClient& client) {
        // The flag stays up although the command timed out. This error keeps the client in the
        // pool, so the end of the command has to close it, or the next owner would get a
        // connection that only looks usable.
        client.iConnected.Set(true);
        client.iLastError = FtpTimeoutErr;
        return false;
    });
    auto task = MakeTask(&iRow);
    EXPECT_EQ(RunDownload(*task), FtpTimeoutErr);
    ASSERT_EQ(iPool.Count(), 1);
    EXPECT_FALSE(iPool.Clients()[0]->iFtp()->iConnected.Get());
    EXPECT_FALSE(iPool.Clients()[0]->iOwner());
}

TEST_F(TaskTest, ARememberedStopForAllIsTheOutcomeOfASuccess) {
    Play([](ScriptClient& client) {
        // The key is made from the client's own user, host and password, so the stored stop
        // applies to this account. The body then reports success, yet the task ends with the code
        // of the question that was stopped.
        const XString key = CUserAnswers::MakeKey(0, client.iUser, client.iHost, client.iPassword);
        CUserAnswers::Global().SetAnswer(FtpFileExistErr, kAnswerStop, &key);
        return true;
    });
    auto task = MakeTask(&iRow);
    EXPECT_EQ(RunDownload(*task), FtpFileExistErr);
    EXPECT_EQ(iPool.Count(), 1);
}

TEST_F(TaskTest, AnAbortEndsWithFiftyFiveAndTheClientLeavesThePool) {
    std::atomic<bool> running{false};
    Play([&](ScriptClient& client) {
        running = true;
        while (!client.IsAborted())
            SleepMicroseconds(1000);
        // What a stop under a transfer leaves, which alone would read as success.
        client.iLastError = FtpDiscErr;
        return false;
    });
    auto task = MakeTask(&iRow);
    EXPECT_TRUE(task->AbortCurrentCommand()); // nothing to abort yet
    auto list = DownloadList({"a.txt"});
    ASSERT_TRUE(task->BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(list.get())));
    ASSERT_TRUE(testutil::WaitFor([&] { return running.load(); }));
    EXPECT_EQ(iTransfers, 1);
    // Only the call that starts the abort gives false; it is true when nothing runs and when an
    // abort is already under way. The end comes later through the delegate, as FtpAbortErr in
    // place of the error the worker left.
    EXPECT_FALSE(task->AbortCurrentCommand());
    EXPECT_TRUE(task->IsStillAborting());
    EXPECT_TRUE(task->AbortCurrentCommand()); // already under way
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(iDelegate.iFinished.back(), FtpAbortErr);
    EXPECT_EQ(iPool.Count(), 0);
    EXPECT_FALSE(task->IsStillAborting());
    EXPECT_EQ(iTransfers, 0);
}

TEST_F(TaskTest, WithoutAClientTheDelegateHearsEightUnlessTheRowWaitsForAConnection) {
    // No client kind for the site.
    auto bucket = MakeTask(&iRow, 11);
    // Raised to show that it is lowered: a site for which no client can be made gives the row
    // nothing to wait for, so the delegate hears the error at once, within the call.
    iRow.iClosed = true;
    auto list = DownloadList({"a.txt"});
    EXPECT_FALSE(bucket->BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(list.get())));
    EXPECT_EQ(iDelegate.iFinished, std::vector<int>{FtpLogin5Err});
    EXPECT_FALSE(iRow.iClosed);

    // The row's connection was lost and the site's other connection is busy: the row waits.
    int other = 0;
    // Held by a stranger, so the site has a connection that cannot be used now. With iClosed up
    // the task may not open a second one; it returns false, tells the delegate nothing and leaves
    // the row waiting.
    auto busy = iPool.RetainClientCanCreate(Site(), &other, true);
    auto task = MakeTask(&iRow);
    iRow.iClosed = true;
    EXPECT_FALSE(task->BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(list.get())));
    EXPECT_EQ(iDelegate.iFinished.size(), 1u);
    EXPECT_TRUE(iRow.iClosed);
    EXPECT_EQ(iPool.Count(), 1);

    // Once that connection is idle the row runs on it, and opens none of its own.
    iPool.ReleaseClient(busy.get(), &other);
    EXPECT_EQ(RunDownload(*task), FtpNoErr);
    EXPECT_EQ(iPool.Count(), 1);

    // Without any connection to the site the row is told 8 and stops waiting.
    std::shared_ptr<NClient> reference = busy;
    // Removes the site's only connection, so the row has nothing left to wait for: the same start
    // that was silent before now reports the error and lowers iClosed.
    iPool.DeallocClient(reference);
    busy.reset();
    iRow.iClosed = true;
    EXPECT_FALSE(task->BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(list.get())));
    EXPECT_EQ(iDelegate.iFinished.back(), FtpLogin5Err);
    EXPECT_FALSE(iRow.iClosed);
}

TEST_F(TaskTest, ARefusedLogInIsTriedOnceMoreOnABorrowedOrFreshClient) {
    int grabs = 0;
    NClientManager::SetTryToGrabClientHook([&](const CServerInfo&) -> CThreadPtr<CFtpClient> {
        ++grabs;
        // Lends nothing, so the second attempt falls back on a fresh client; grabs only shows that
        // the application was asked.
        return nullptr;
    });
    Play([](ScriptClient& client) {
        client.iReply.iCode = 530;
        client.iLastError = FtpLogin5Err;
        return false;
    });
    auto task = MakeTask(&iRow);
    // Starts the same task again from inside the callback for its end, as soon as it hears 6. The
    // raised iLogin5 makes the second refusal end in FtpLogin5Err instead of 6, which keeps this
    // from going round for ever.
    iDelegate.iOnFinished = [&](int code, NFtpTask* sender) {
        if (code != 6) return;
        sender->setILogin5(true);
        auto list = DownloadList({"a.txt"});
        EXPECT_TRUE(sender->BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(list.get())));
    };
    EXPECT_EQ(RunDownload(*task), 6);
    ASSERT_TRUE(WaitFinished(2));
    EXPECT_EQ(iDelegate.iFinished, (std::vector<int>{6, FtpLogin5Err}));
    EXPECT_EQ(grabs, 1);
    EXPECT_EQ(iPool.Count(), 0);
}

TEST_F(TaskTest, OnlyTransfersCountAsRunningAndEachCountsDownOnce) {
    auto task = MakeTask(&iRow);
    ASSERT_EQ(RunDownload(*task), FtpNoErr);
    EXPECT_EQ(iTransfers, 0);
    std::atomic<int> peak{0};
    Play([&](ScriptClient&) {
        // Read on the worker while the command runs, when the count is up; after the end it is 0
        // again. A second count down would show as -1.
        peak = iTransfers.load();
        return true;
    });
    ASSERT_EQ(RunDownload(*task), FtpNoErr);
    EXPECT_EQ(peak, 1);
    EXPECT_EQ(iTransfers, 0);

    // Item information raises nothing and so lowers nothing.
    auto items = DownloadList({"a.txt"});
    ASSERT_TRUE(task->BeginAsyncCommand(YNMR_CMD_INFO, CommandParameter::Items(items.get())));
    ASSERT_TRUE(WaitFinished(3));
    EXPECT_EQ(iTransfers, 0);
}

TEST_F(TaskTest, ATaskHandedOverDeletesItselfASecondLater) {
    // The task deletes itself, so the unique_ptr must give it up; QPointer turns null when that
    // happens.
    QPointer<NFtpTask> task(MakeTask(&iRow).release());
    iDelegate.iHandOver = true;
    ASSERT_EQ(RunDownload(*task), FtpNoErr);
    EXPECT_TRUE(task);
    EXPECT_TRUE(testutil::WaitFor([&] { return task.isNull(); }, 5s));
    EXPECT_EQ(iPool.NumberOfActiveClients(), 0);
}

TEST_F(TaskTest, ATaskDeletedDuringItsCommandLeavesNoWorkerWaiting) {
    std::atomic<int> answer{-1};
    Play([&](ScriptClient& client) {
        answer = client.AskQuestion(FtpFileExistErr, 31);
        return answer == kAnswerYes;
    });
    NFtpTask* task = MakeTask(&iRow).release();
    std::weak_ptr<CThread> object;
    // The delegate lets go of the task while its client waits for an answer.
    iDelegate.iOnQuestion = [&](const RecordingTaskDelegate::Question&, NFtpTask* sender) {
        object = sender->iClient()->iFtp()->weak_from_this();
        delete sender;
    };
    auto list = DownloadList({"a.txt"});
    ASSERT_TRUE(task->BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(list.get())));
    ASSERT_TRUE(testutil::WaitFor([&] { return answer != -1; }));
    EXPECT_EQ(answer, kAnswerStop);
    EXPECT_EQ(iPool.Count(), 0);
    // No end is told to the delegate, so the deletion itself has to lower the running count, and
    // the client is dropped from the pool rather than given back.
    EXPECT_EQ(iTransfers, 0);
    EXPECT_TRUE(testutil::WaitFor([&] { return object.expired(); }));
    EXPECT_TRUE(iDelegate.iFinished.empty());
}

TEST_F(TaskTest, APreviewAskedForTwiceRunsOnlyTheLatestAfterTheFirst) {
    std::atomic<bool> hold{true};
    std::mutex namesLock;
    std::vector<QByteArray> names;
    Play([&](ScriptClient& client) {
        FileInfoClass* entry = nullptr;
        int index = 1;
        // Index 1 passes over the header, so the name recorded is the first item's.
        client.iCmdItems->GetNext(entry, index);
        {
            std::lock_guard lock(namesLock);
            names.push_back(entry ? QByteArray(entry->iName.CStr()) : QByteArray());
        }
        while (hold)
            SleepMicroseconds(1000);
        return true;
    });
    auto task = MakeTask();
    task->BeginThreadAsyncCommand(YNMR_CMD_QGET, DownloadList({"first"}));
    EXPECT_TRUE(task->iAsyncCommandCompleted());
    EXPECT_EQ(task->iAsyncCommand(), YNMR_CMD_QGET);
    // Must neither replace the first request nor run beside it. third then takes its place, so of
    // the waiting requests only the newest is kept.
    task->BeginThreadAsyncCommand(YNMR_CMD_QGET, DownloadList({"second"}));
    testutil::ProcessEventsFor(200ms);
    task->BeginThreadAsyncCommand(YNMR_CMD_QGET, DownloadList({"third"}));
    // Leaves a waiting request time to start if it did not respect the running command; names must
    // still hold only first.
    testutil::ProcessEventsFor(700ms);
    {
        std::lock_guard lock(namesLock);
        EXPECT_EQ(names, std::vector<QByteArray>{"first"});
    }
    hold = false;
    ASSERT_TRUE(WaitFinished(2));
    std::lock_guard lock(namesLock);
    EXPECT_EQ(names, (std::vector<QByteArray>{"first", "third"}));
    EXPECT_EQ(task->FName(), QStringLiteral("THIRD"));
}

} // namespace
