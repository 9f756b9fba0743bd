/*
 * Drives a message channel from the main thread and from workers and compares what a recording
 * receiver gets. Sending queues a message together with its target; it arrives once the main
 * thread runs its event loop, so the tests send, call Drain and then look. A question blocks its
 * worker until SetReply or Retire answers it, which is why Ask puts it on a second thread while
 * the main thread keeps handling events. Rate limits and time marks are read against a fake clock,
 * so intervals of seconds pass by advancing it. Retiring a channel, or dropping the last owner of
 * a worker, must silence what is queued and what is sent later.
 */
#include "engine/core/CPortComm.h"

#include "engine/core/CThread.h"
#include "engine/core/EngineClock.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Gate.h"
#include "tests/support/RecordingContext.h"
#include "tests/support/RecordingReceiver.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testutil::RecordingReceiver;

// Gives the channel a constant answer for IsAborted, so that no test depends on an abort.
class TestChannel : public CPortComm {
public:
    TestChannel() : CPortComm(kPortCommServer) {}
    bool IsAborted() override { return false; }
};

// Must run on the main thread: it delivers the events posted to objects of the calling thread.
// Before it runs, a message that was sent is still queued, and an empty receiver proves nothing.
void Drain() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Missing data and empty data both come out empty here, so a test that must tell them apart looks
// at has_value as well.
QByteArray Bytes(const std::optional<QByteArray>& data) {
    return data.value_or(QByteArray());
}

// The result of one question as the worker saw it. An answer still at -1 means the call did not
// return one.
struct Asked {
    int answer = -1;
    unsigned length = 0;
    std::string text;
    bool textGiven = false;
};

class CPortCommTest : public ::testing::Test {
protected:
    void SetUp() override { iChannel.SetCocoaHandler(&iReceiver, &iContext); }

    // Asks from a worker thread while the main thread runs its event loop.
    Asked Ask(const void* data) {
        // The worker fills this object through a reference. It is read after the join, which makes
        // the worker's writes visible here without a lock.
        Asked asked;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            unsigned length = 0;
            const char* text = nullptr;
            asked.answer = iChannel.ForwardMsgAndWait(data, &length, &text);
            asked.length = length;
            asked.textGiven = text != nullptr;
            // Copied by length while still on the worker, so the caller holds its own bytes and
            // not a pointer handed out by the channel.
            if (text) asked.text.assign(text, length);
            done = true;
        });
        if (!testutil::WaitFor([&] { return done.load(); })) {
            ADD_FAILURE() << "the question did not end";
            // Without a reply the worker would stay blocked and the join below would hang the
            // whole run instead of failing this one test.
            iChannel.SetReply(kAnswerStop, 0, nullptr);
        }
        worker.join();
        return asked;
    }

    testutil::FakeClock iClock;
    RecordingReceiver iReceiver;
    testutil::RecordingContext iContext;
    // Declared last and so destroyed first, while the receiver, the context and the clock that it
    // works with are still alive.
    TestChannel iChannel;
};

} // namespace

TEST_F(CPortCommTest, BindingTellsTheContextAndEveryMessageCarriesIt) {
    // The single true comes from the binding done in SetUp.
    EXPECT_EQ(iContext.iActiveCalls, std::vector<bool>{true});
    EXPECT_EQ(iChannel.Kind(), kPortCommServer);

    iChannel.SendFinished();
    Drain();
    ASSERT_EQ(iReceiver.Messages().size(), 1u);
    const testutil::RecordedMessage& finished = iReceiver.Messages()[0];
    EXPECT_EQ(finished.context, &iContext);
    EXPECT_EQ(finished.id, kMsgFinished);
    ASSERT_TRUE(finished.data);
    // The end message carries one pointer, the address of its sender. The cast below compares it
    // as a CPortComm pointer, the type the receiver reads it as.
    EXPECT_EQ(finished.data->size(), static_cast<qsizetype>(sizeof(void*)));
    EXPECT_EQ(RecordingReceiver::Sender(*finished.data), static_cast<CPortComm*>(&iChannel));

    iChannel.SetCocoaHandler(nullptr, nullptr);
    EXPECT_EQ(iContext.iActiveCalls, std::vector<bool>{true}) << "unbinding tells nobody";
}

TEST_F(CPortCommTest, UnboundChannelDeliversNothing) {
    iChannel.SetCocoaHandler(nullptr, nullptr);
    iChannel.SendFinished();
    iChannel.SendData(kMsgFileProgress, "abcd", 4);
    iChannel.SendText(kMsgTranscript, "\x04USER anonymous");
    iChannel.SendStatusText(kMsgStatusText, QStringLiteral("status"));
    iChannel.SendProgress(100, 1000, false);
    // Folder mode takes another path through SendProgress, where a count of 0 asks for the bytes
    // counted so far. Both modes are tried, so neither may bypass the missing binding.
    iChannel.iInFolderMode = true;
    iChannel.SendProgress(100, 1000, false);
    iChannel.SendProgress(0, 0, false);
    Drain();
    EXPECT_TRUE(iReceiver.Messages().empty());
}

// An unbound question is not delivered, and still waits for its reply.
TEST_F(CPortCommTest, UnboundQuestionStillWaitsForTheReply) {
    iChannel.SetCocoaHandler(nullptr, nullptr);
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = iChannel.ForwardMsgAndWait(nullptr); });
    // The main thread handles events all this time, so the unchanged answer shows that the worker
    // really waits and is not just slow to be served.
    testutil::ProcessEventsFor(50ms);
    EXPECT_EQ(answer, -1);
    iChannel.SetReply(kAnswerSkip, 0, nullptr);
    worker.join();
    EXPECT_EQ(answer, kAnswerSkip);
    EXPECT_TRUE(iReceiver.Messages().empty());
}

TEST_F(CPortCommTest, QueuedMessagesGoToTheTargetOfTheirPosting) {
    RecordingReceiver second;
    testutil::RecordingContext secondContext;
    iChannel.SendText(kMsgTranscript, "one");
    // The first text is still queued when the target changes. It must keep the receiver and the
    // context it was posted for, and not pick up the new ones on delivery.
    iChannel.SetCocoaHandler(&second, &secondContext);
    iChannel.SendText(kMsgTranscript, "two");
    Drain();
    ASSERT_EQ(iReceiver.Messages().size(), 1u);
    EXPECT_EQ(Bytes(iReceiver.Messages()[0].data), "one");
    EXPECT_EQ(iReceiver.Messages()[0].context, &iContext);
    ASSERT_EQ(second.Messages().size(), 1u);
    EXPECT_EQ(Bytes(second.Messages()[0].data), "two");
    EXPECT_EQ(second.Messages()[0].context, &secondContext);
    // The second receiver and context end with this test, before the channel does, so the binding
    // is cleared first.
    iChannel.SetCocoaHandler(nullptr, nullptr);
}

// Messages for a receiver or context destroyed in the meantime are dropped, not delivered to
// freed memory.
TEST_F(CPortCommTest, DestroyedReceiverOrContextGetsNothing) {
    for (bool destroyReceiver : {true, false}) {
        SCOPED_TRACE(destroyReceiver ? "receiver destroyed" : "context destroyed");
        auto receiver = std::make_unique<RecordingReceiver>();
        auto context = std::make_unique<testutil::RecordingContext>();
        int delivered = 0;
        // Counted outside the receiver, because its own record is gone in the pass that destroys
        // it.
        receiver->iOnMessage = [&](const PortMessage&) { ++delivered; };
        iChannel.SetCocoaHandler(receiver.get(), context.get());
        iChannel.SendText(kMsgTranscript, "queued before");
        if (destroyReceiver)
            receiver.reset();
        else
            context.reset();
        // Sent while the channel is still bound to the destroyed object. Together with the text
        // queued earlier this covers both sides of the destruction.
        iChannel.SendText(kMsgTranscript, "sent after");
        Drain();
        EXPECT_EQ(delivered, 0);
        iChannel.SetCocoaHandler(nullptr, nullptr);
    }
}

TEST_F(CPortCommTest, RetiredChannelDropsWhatIsQueuedAndWhatFollows) {
    iChannel.SendText(kMsgTranscript, "queued before");
    iChannel.Retire();
    iChannel.SendText(kMsgTranscript, "sent after");
    // Retiring is final: binding the channel again does not bring it back to life.
    iChannel.SetCocoaHandler(&iReceiver, &iContext);
    iChannel.SendFinished();
    Drain();
    EXPECT_TRUE(iReceiver.Messages().empty());
}

TEST_F(CPortCommTest, DataAndTextMessages) {
    const std::string longest(CPortComm::kMaxTextLength, 'L');
    // The limit is inclusive. A text of exactly kMaxTextLength bytes goes out whole; one byte more
    // and the text is dropped, not cut.
    const std::string tooLong(CPortComm::kMaxTextLength + 1, 'T');
    struct Case {
        const char* name;
        std::function<void(CPortComm&)> send;
        bool delivered;
        bool hasData;
        QByteArray data;
    };
    // A null pointer with length 0 gives a message without data, while a valid pointer with length
    // 0 gives data that is present but empty. The bytes with a zero in the middle show that
    // SendData goes by the length and does not stop at a terminator.
    const Case cases[] = {
        {"no bytes, no data element", [](CPortComm& c) { c.SendData(11, nullptr, 0); }, true, false, {}},
        {"zero bytes, empty data", [](CPortComm& c) { c.SendData(11, "x", 0); }, true, true, ""},
        {"bytes copied", [](CPortComm& c) { c.SendData(11, "a\0b", 3); }, true, true, QByteArray("a\0b", 3)},
        {"transcript line of 10,000 bytes",
         [&](CPortComm& c) { c.SendText(kMsgTranscript, longest.c_str()); }, true, true,
         QByteArray::fromStdString(longest)},
        {"transcript line of 10,001 bytes",
         [&](CPortComm& c) { c.SendText(kMsgTranscript, tooLong.c_str()); },
         false,
         false,
         {}},
        {"null text", [](CPortComm& c) { c.SendText(kMsgTranscript, nullptr); }, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReceiver receiver;
        // A fresh receiver per case keeps the messages of one case out of the count of the next.
        iChannel.SetCocoaHandler(&receiver, &iContext);
        c.send(iChannel);
        Drain();
        ASSERT_EQ(receiver.Messages().size(), c.delivered ? 1u : 0u);
        if (!c.delivered) continue;
        EXPECT_EQ(receiver.Messages()[0].data.has_value(), c.hasData);
        EXPECT_EQ(Bytes(receiver.Messages()[0].data), c.data);
    }
    iChannel.SetCocoaHandler(nullptr, nullptr);
}

TEST_F(CPortCommTest, QuestionAnsweredAskAgainIsPostedAgainAfterATenth) {
    // The channel passes the address on without needing its contents; the checks compare only the
    // pointer.
    int questionData = 0;
    // One reply is used per question, so two requests to ask again lead to three postings in all.
    iReceiver.QueueReplies({{kAnswerAskAgain, {}}, {kAnswerAskAgain, {}}, {kAnswerYes, {}}});
    const Asked asked = Ask(&questionData);
    EXPECT_EQ(asked.answer, kAnswerYes);

    const auto questions = iReceiver.WithId(kMsgQuestion);
    ASSERT_EQ(questions.size(), 3u);
    for (size_t i = 0; i < questions.size(); ++i) {
        ASSERT_TRUE(questions[i].data);
        // A question carries two pointers, the sender and then the caller's data. Both must be the
        // same in the repeated postings.
        EXPECT_EQ(questions[i].data->size(), static_cast<qsizetype>(2 * sizeof(void*)));
        EXPECT_EQ(RecordingReceiver::Sender(*questions[i].data), static_cast<CPortComm*>(&iChannel));
        EXPECT_EQ(RecordingReceiver::QuestionData(*questions[i].data), &questionData);
        EXPECT_EQ(questions[i].context, &iContext);
        if (i > 0) {
            // The first question has no predecessor. The tolerance absorbs rounding in the sums of
            // clock times.
            EXPECT_NEAR(questions[i].time - questions[i - 1].time, 0.1, 1e-6);
        }
    }
}

TEST_F(CPortCommTest, ReplyTextsOfQuestions) {
    struct Case {
        const char* name;
        int code;
        QByteArray text;
        unsigned length;
        std::string expected;
    };
    const QByteArray big(5000, 'n');
    // The long text shows the limit: of 5000 bytes 4095 are kept. A reply without text still hands
    // the worker a pointer, with length 0, so textGiven is true in that case as well.
    const Case cases[] = {
        {"new name", kAnswerNewName, "new name.txt", 12, "new name.txt"},
        {"a text over 4,095 bytes is cut", kAnswerNewName, big, 4095, std::string(4095, 'n')},
        {"no text", kAnswerSkipAll, {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iReceiver.QueueReplies({{c.code, c.text}});
        const Asked asked = Ask(nullptr);
        EXPECT_EQ(asked.answer, c.code);
        EXPECT_EQ(asked.length, c.length);
        EXPECT_TRUE(asked.textGiven);
        EXPECT_EQ(asked.text, c.expected);
    }
}

TEST_F(CPortCommTest, CutReplyTextIsTerminated) {
    iReceiver.QueueReplies({{kAnswerNewName, QByteArray(6000, 'z')}});
    std::atomic<bool> done{false};
    size_t terminatedAt = 0;
    std::thread worker([&] {
        unsigned length = 0;
        const char* text = nullptr;
        iChannel.ForwardMsgAndWait(nullptr, &length, &text);
        // The 6000 letters contain no zero byte, so strlen can stop at 4095 only if the channel
        // put a terminator right behind the cut text. A null pointer becomes 0 and fails the check
        // instead of crashing the worker.
        terminatedAt = text ? std::strlen(text) : 0;
        done = true;
    });
    EXPECT_TRUE(testutil::WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(terminatedAt, 4095u);
}

// The time the main thread spends on a question moves the transfer's start and time base by
// as much, counting each stretch once also when the question is asked again.
TEST_F(CPortCommTest, QuestionTimeDoesNotCountAgainstTheRate) {
    // The two marks start at different ages, so each must be moved by the same amount and not
    // simply set to a common time.
    iChannel.iStartTime = iClock.Now() - 100;
    iChannel.iTimeBase = iClock.Now() - 50;
    const double startBefore = iChannel.iStartTime;
    const double baseBefore = iChannel.iTimeBase;
    iReceiver.iOnMessage = [&](const PortMessage& m) {
        // Runs on the main thread as each question is handled, as if the user took 5 s to decide.
        if (m.id == kMsgQuestion) iClock.Advance(5.0);
    };
    iReceiver.QueueReplies({{kAnswerAskAgain, {}}, {kAnswerAskAgain, {}}, {kAnswerYes, {}}});
    const double before = iClock.Now();
    EXPECT_EQ(Ask(nullptr).answer, kAnswerYes);
    const double elapsed = iClock.Now() - before;
    // Three questions of 5 s and two pauses of 0.1 s before asking again: 3 * 5 + 2 * 0.1 = 15.2.
    EXPECT_NEAR(elapsed, 15.2, 1e-6);
    // Both marks move by the full 15.2 s, pauses included. A rate taken from either one then looks
    // as if the questions had taken no time.
    EXPECT_NEAR(iChannel.iStartTime - startBefore, elapsed, 1e-6);
    EXPECT_NEAR(iChannel.iTimeBase - baseBefore, elapsed, 1e-6);
}

TEST_F(CPortCommTest, RetireAnswersAWaitingQuestionWithStop) {
    std::atomic<int> answer{-1};
    // A starting value that is neither 0 nor a likely length shows that the stop answer really
    // writes the length.
    unsigned length = 99;
    std::thread worker([&] { answer = iChannel.ForwardMsgAndWait(nullptr, &length); });
    // The receiver has no reply queued, so the question is delivered and then left open. Retiring
    // earlier would test a question that is still queued, which is the next test.
    ASSERT_TRUE(testutil::WaitFor([&] { return !iReceiver.WithId(kMsgQuestion).empty(); }));
    testutil::ProcessEventsFor(20ms);
    EXPECT_EQ(answer, -1) << "a question ends only with a reply or when its owner lets go";
    iChannel.Retire();
    worker.join();
    EXPECT_EQ(answer, kAnswerStop);
    EXPECT_EQ(length, 0u);
}

// The main thread has not yet come round to the question when its owner lets go: the worker
// is answered at once, without the main thread's event loop running for it.
TEST_F(CPortCommTest, RetireAnswersAQuestionStillQueuedForTheMainThread) {
    TestChannel channel;
    channel.SetCocoaHandler(&iReceiver, &iContext);
    std::atomic<bool> done{false};
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        answer = channel.ForwardMsgAndWait(nullptr);
        done = true;
    });
    // Sleeping does not run the event loop, so the question stays queued. ProcessEventsFor would
    // deliver it here.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done) << "a question ends only with a reply or when its owner lets go";
    channel.Retire();
    // Waits up to about 2 s, again without handling events, so the release can come from Retire
    // alone and not from a delivery that happens meanwhile.
    for (int i = 0; i < 2000 && !done; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done) << "the worker waited for the main thread after its owner let go";
    if (!done) Drain(); // lets a worker of the old kind go, so that the test can end
    worker.join();
    EXPECT_EQ(answer, kAnswerStop);
    // Now the queue is worked off, and the question that was still in it must have been discarded.
    Drain();
    EXPECT_TRUE(iReceiver.WithId(kMsgQuestion).empty()) << "the retired question was delivered";
}

TEST_F(CPortCommTest, StatusTextKeptWithinATenthGoesOutWithTheNextProgress) {
    const double t0 = iClock.Now();
    iChannel.SendStatusText(kMsgStatusText, QStringLiteral("first"));
    Drain();
    ASSERT_EQ(iReceiver.Messages().size(), 1u);
    EXPECT_EQ(Bytes(iReceiver.Messages()[0].data), "first");

    // Here 0.05 s have passed since the first text, so the second is kept back. The next step
    // brings the total to 0.12 s, and the progress call then finds the kept text due.
    iClock.Advance(0.05);
    iChannel.SendStatusText(kMsgStatusText, QStringLiteral("sëcond"));
    Drain();
    EXPECT_EQ(iReceiver.Messages().size(), 1u) << "the second text went out within 0.1 s";

    iClock.Advance(0.07);
    iChannel.SendProgress(100, 1000, false);
    Drain();
    // The progress message was sent first and the kept text follows it. Its bytes are UTF-8, which
    // the non-ASCII letter checks.
    const auto& messages = iReceiver.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].id, kMsgFileProgressRate);
    EXPECT_EQ(messages[2].id, kMsgStatusText);
    EXPECT_EQ(Bytes(messages[2].data), QStringLiteral("sëcond").toUtf8());
    EXPECT_GE(messages[2].time - t0, 0.1);
}

TEST_F(CPortCommTest, KeptStatusTextNeverReplacesANewerOne) {
    iChannel.SendStatusText(kMsgStatusText, QStringLiteral("first"));
    // The texts kept at 0.05 s are too close to the first one. At 0.2 s the third goes out
    // directly, being newer, and the progress call at 0.5 s must not bring back either of the
    // older ones.
    iClock.Advance(0.05);
    iChannel.SendStatusText(kMsgStatusText, QStringLiteral("kept"));
    iChannel.SendStatusText(11, QStringLiteral("other id"));
    iClock.Advance(0.15);
    iChannel.SendStatusText(kMsgStatusText, QStringLiteral("third"));
    iClock.Advance(0.3);
    iChannel.SendProgress(100, 1000, false);
    Drain();
    std::vector<QByteArray> texts;
    for (const auto& m : iReceiver.Messages())
        if (m.id == kMsgStatusText || m.id == 11) texts.push_back(Bytes(m.data));
    EXPECT_EQ(texts, (std::vector<QByteArray>{"first", "third"}));
}

namespace {

// Times as seconds before now; kNever leaves the mark at 0.
constexpr double kNever = -1;

// One call of SendProgress: the channel's state beforehand, the arguments, and then the expected
// message and state. In word the rate starts at bit 32 and the seconds left at bit 16. Below them
// lies the file percentage, with the percentage of the whole list in bits 8 to 15 for list
// messages. Folder messages carry a plain byte count instead.
struct ProgressCase {
    const char* name;
    bool folderMode;
    double bytesDone, fileBytesDone, totalBytes;
    double startAgo, timeBaseAgo, lastRateAgo, lastProgressAgo;
    std::int64_t count, fileSize;
    bool list;
    unsigned id; // 0: nothing is sent
    std::uint64_t word;
    qsizetype size;
    double bytesAfter;
    double rateAfter; // negative: not looked at
};

std::uint64_t Rate(std::uint64_t r) {
    return r << 32;
}
std::uint64_t Secs(std::uint64_t s) {
    return s << 16;
}

} // namespace

// In the first case 1000 of 4000 bytes in 10 s make 100 per second: the other 3000 need 30 s, and
// 25 percent is done. For truncation, 1000 bytes in 7 s give 142.86, the 2500 left need 17.5 s,
// and 28.57 percent is done, sent as 142, 17 and 28. When no time has passed iRate is 0.1, sent as
// 0, and the huge time left is capped at 0xFFFF.
TEST_F(CPortCommTest, ProgressPayloads) {
    // In the list cases 1000 earlier bytes and 1000 of this file make 2000 of 10000, 20 percent.
    // The rate shown counts from iStartTime, 2000 / 10 = 200; the time left uses iTimeBase, 2000 /
    // 20 = 100 per second, so 8000 bytes need 80 s. Without a file size, 3000 bytes give 300 by
    // the first mark and 150 by the second, and the 6000 left take 40 s.
    const ProgressCase cases[] = {
        {"5: seconds left and file percent", false, 0, 0, 0, 10, 10, 1, 1, 1000, 4000, false,
         kMsgFileProgress, Secs(30) | 25, 4, 1000, -1},
        {"7: with the rate after 4 s", false, 0, 0, 0, 10, 10, 5, 1, 1000, 4000, false, kMsgFileProgressRate,
         Rate(100) | Secs(30) | 25, 8, 1000, 100},
        {"7: numbers truncated toward zero", false, 0, 0, 0, 7, 7, 5, 1, 1000, 3500, false,
         kMsgFileProgressRate, Rate(142) | Secs(17) | 28, 8, 1000, 1000.0 / 7},
        {"first message of a file: at least 1 percent", false, 0, 0, 0, 0, 0, kNever, kNever, 10,
         1'000'000'000, false, kMsgFileProgressRate, Rate(0) | Secs(0xFFFF) | 1, 8, 10, 0.1},
        {"5: a file that grew shows 100 percent and no time left", false, 0, 0, 0, 10, 10, 1, 1, 5000, 4000,
         false, kMsgFileProgress, Secs(0) | 100, 4, 5000, -1},
        {"6: list progress", false, 1000, 0, 10000, 10, 20, 1, 1, 1000, 4000, true, kMsgListProgress,
         Secs(80) | 20 << 8 | 25, 4, 2000, -1},
        {"8: list progress with the rate", false, 1000, 0, 10000, 10, 20, 5, 1, 1000, 4000, true,
         kMsgListProgressRate, Rate(200) | Secs(80) | 20 << 8 | 25, 8, 2000, 200},
        {"nothing within 0.5 s, bytes still counted", false, 1000, 0, 10000, 10, 20, 5, 0.3, 1000, 4000, true,
         0, 0, 0, 2000, -1},
        {"-1 ends without a message", false, 1000, 0, 10000, 10, 20, 5, 1, -1, 4000, false, 0, 0, 0, 1000,
         -1},
        {"12: no file size", false, 3000, 0, 9000, 10, 20, 5, 1, 500, 0, false, kMsgRateNoSize,
         Rate(300) | Secs(40) | 0xFFFF, 8, 3000, 300},
        {"12 waits 0.5 s too", false, 3000, 0, 9000, 10, 20, 5, 0.2, 500, 0, false, 0, 0, 0, 3500, -1},
        {"18: count 0 flushes", true, 5000, 0, 0, 10, 10, 1, 0.1, 0, 0, false, kMsgFolderBytes, 5000, 8, 0,
         -1},
        {"18: count -1 flushes", true, 5000, 0, 0, 10, 10, 1, 0.1, -1, 0, false, kMsgFolderBytes, 5000, 8, 0,
         -1},
        {"18: bytes after 2 s", true, 5000, 0, 0, 10, 10, 1, 2.5, 100, 0, false, kMsgFolderBytes, 5100, 8, 0,
         -1},
        {"18 waits 2 s", true, 5000, 0, 0, 10, 10, 1, 1.0, 100, 0, false, 0, 0, 0, 5100, -1},
        {"18: nothing counted, nothing sent", true, 0, 0, 0, 10, 10, 1, 5.0, 0, 0, false, 0, 0, 0, 0, -1},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReceiver receiver;
        TestChannel channel;
        channel.SetCocoaHandler(&receiver, &iContext);
        const double now = iClock.Now();
        // A mark of 0 means that no such message has gone out yet, which differs from an age of 0,
        // where the mark equals the present time.
        auto at = [now](double ago) { return ago == kNever ? 0.0 : now - ago; };
        channel.iInFolderMode = c.folderMode;
        channel.iBytesDone = c.bytesDone;
        channel.iFileBytesDone = c.fileBytesDone;
        channel.iTotalBytes = c.totalBytes;
        channel.iStartTime = at(c.startAgo);
        channel.iTimeBase = at(c.timeBaseAgo);
        channel.iLastRate = at(c.lastRateAgo);
        channel.iLastProgress = at(c.lastProgressAgo);
        // The item mark gets the same age, so the interval under test is the same for file and
        // list cases.
        channel.iLastItemProgress = at(c.lastProgressAgo);

        channel.SendProgress(c.count, c.fileSize, c.list);
        Drain();
        // Silence is the expected result where the interval has not passed, where a count of -1
        // ends a file, and where a folder flush has nothing to report.
        if (c.id == 0) {
            EXPECT_TRUE(receiver.Messages().empty());
        } else {
            ASSERT_EQ(receiver.Messages().size(), 1u);
            const auto& m = receiver.Messages()[0];
            EXPECT_EQ(m.id, c.id);
            ASSERT_TRUE(m.data);
            EXPECT_EQ(m.data->size(), c.size);
            EXPECT_EQ(RecordingReceiver::Word(*m.data), c.word)
                << std::hex << RecordingReceiver::Word(*m.data) << " != " << c.word;
        }
        // The byte count is checked even when nothing was sent. Bytes held back by the time limit
        // must stay counted, while a folder message resets the count to 0 because it hands those
        // bytes over.
        EXPECT_DOUBLE_EQ(channel.iBytesDone, c.bytesAfter);
        if (c.rateAfter >= 0) {
            EXPECT_NEAR(channel.iRate, c.rateAfter, 1e-9);
        }
    }
}

// A resumed part counts as done but never moved: the rate and the time left follow the bytes
// that move (500,000 in 5 s, with 500,000 of 3,000,000 still to come).
TEST_F(CPortCommTest, BytesDoneWithoutMovingStayOutOfTheRateAndTheTimeLeft) {
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "file");
        RecordingReceiver receiver;
        TestChannel channel;
        channel.SetCocoaHandler(&receiver, &iContext);
        const double now = iClock.Now();
        // The last rate is 5 s old, beyond the 4 s limit, so the message carries the rate and not
        // just the percentage.
        channel.iStartTime = channel.iTimeBase = channel.iLastRate = now - 5;
        channel.iLastProgress = channel.iLastItemProgress = now - 1;
        channel.iBytesDone = channel.iFileBytesDone = channel.iUnmovedBytes = 2'000'000;
        channel.iTotalBytes = 3'000'000;
        channel.SendProgress(500'000, 3'000'000, list);
        Drain();
        ASSERT_EQ(receiver.Messages().size(), 1u);
        const auto& m = receiver.Messages()[0];
        ASSERT_TRUE(m.data);
        // Resumed bytes count for the percentage: 2,500,000 of 3,000,000 is 83.3, sent as 83.
        // Without them the rate is 500,000 / 5 = 100,000 per second, so the remaining 500,000 take
        // 5 s. A list of this one file shows 83 twice.
        const std::uint64_t percent = list ? 83 << 8 | 83 : 83;
        EXPECT_EQ(RecordingReceiver::Word(*m.data), Rate(100'000) | Secs(5) | percent)
            << std::hex << RecordingReceiver::Word(*m.data);
        EXPECT_NEAR(channel.iRate, 100'000, 1e-6);
    }
}

// A transfer that reports every 0.1 s: a progress message at most every 0.5 s, one carrying
// the rate at most every 4 s.
TEST_F(CPortCommTest, ProgressIsLimitedByTime) {
    for (bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "single file");
        RecordingReceiver receiver;
        TestChannel channel;
        channel.SetCocoaHandler(&receiver, &iContext);
        channel.iStartTime = channel.iTimeBase = iClock.Now();
        channel.iTotalBytes = 1'000'000;
        // A hundred steps of 0.1 s with 1000 bytes each: 10 s and 100,000 bytes, enough for
        // several messages of both kinds without reaching the end of the file.
        for (int i = 0; i < 100; ++i) {
            iClock.Advance(0.1);
            channel.SendProgress(1000, 200'000, list);
            // Draining in each step lets a message be recorded at the clock time it was sent. One
            // drain at the end would give them all the same time.
            Drain();
        }
        const unsigned plain = list ? kMsgListProgress : kMsgFileProgress;
        const unsigned withRate = list ? kMsgListProgressRate : kMsgFileProgressRate;
        // Far enough in the past for the first message of each kind to pass the interval checks.
        double lastAny = -100, lastRate = -100;
        int rates = 0, plains = 0;
        for (const auto& m : receiver.Messages()) {
            ASSERT_TRUE(m.id == plain || m.id == withRate) << m.id;
            // The 0.1 s steps do not add up exactly in binary, so the interval may fall short by a
            // rounding error.
            EXPECT_GE(m.time - lastAny, 0.5 - 1e-6);
            lastAny = m.time;
            if (m.id == withRate) {
                EXPECT_GT(m.time - lastRate, 4.0);
                lastRate = m.time;
                ++rates;
            } else {
                ++plains;
            }
        }
        EXPECT_GE(rates, 2);
        EXPECT_GE(plains, 10);
        EXPECT_DOUBLE_EQ(channel.iBytesDone, 100'000);
    }
}

TEST_F(CPortCommTest, FolderModeCountsAndFlushes) {
    iChannel.iInFolderMode = true;
    // Starts the 2 s interval now. Left at 0, the mark would make the first call due at once.
    iChannel.iLastProgress = iClock.Now();
    iChannel.SendProgress(300, 0, true);
    iClock.Advance(1.0);
    iChannel.SendProgress(200, 0, true);
    Drain();
    EXPECT_TRUE(iReceiver.Messages().empty()) << "sent within 2 s";

    // The first call with 0 flushes 300 + 200 = 500 bytes before the interval is over and resets
    // the count, so the second one finds nothing to send.
    iChannel.SendProgress(0, 0, true);
    iChannel.SendProgress(0, 0, true);
    Drain();
    auto sent = iReceiver.WithId(kMsgFolderBytes);
    ASSERT_EQ(sent.size(), 1u) << "a flush with nothing counted sent something";
    EXPECT_EQ(RecordingReceiver::Word(*sent[0].data), 500u);

    iClock.Advance(2.5);
    iChannel.SendProgress(700, 0, true);
    Drain();
    sent = iReceiver.WithId(kMsgFolderBytes);
    ASSERT_EQ(sent.size(), 2u);
    // Just the 700 bytes since the flush, not a running total of 1200. The receiver adds up the
    // parts.
    EXPECT_EQ(RecordingReceiver::Word(*sent[1].data), 700u);
    EXPECT_EQ(iReceiver.Messages().size(), 2u);
}

namespace {

using testutil::Gate;

// Shared between the test and the worker so that it outlives the worker, whose destruction is one
// of the things it records. The atomic fields are written on one thread and read on another;
// waitAtGate is set before the worker starts.
struct WorkerState {
    Gate gate;
    bool waitAtGate = true;
    std::atomic<int> answer{-1};
    std::atomic<bool> leftRun{false};
    std::atomic<bool> destroyed{false};
};

// A worker with a channel, as the protocol clients are made.
class ChannelWorker : public CThread, public CPortComm {
public:
    explicit ChannelWorker(std::shared_ptr<WorkerState> state)
        : CPortComm(kPortCommServer), iState(std::move(state)) {}
    // The member iState is still valid in the destructor body, and the test holds its own
    // reference to the state behind it.
    ~ChannelWorker() override { iState->destroyed = true; }
    bool IsAborted() override { return false; }

protected:
    // With the gate, the worker sends a line, a question and the end after the test opens it.
    // Without the gate it sends just the end. leftRun comes last, so it proves that the question
    // did not block the worker for good.
    void Run() override {
        if (iState->waitAtGate) {
            iState->gate.Wait();
            SendText(kMsgTranscript, "\x06late line");
            iState->answer = ForwardMsgAndWait(nullptr);
        }
        SendFinished();
        iState->leftRun = true;
    }

private:
    std::shared_ptr<WorkerState> iState;
};

} // namespace

// The owner lets go while its worker is stuck: nothing the worker sends afterwards reaches the
// receiver, and its question is answered with stop instead of waiting forever.
TEST_F(CPortCommTest, LateWorkerResultsAreDropped) {
    auto state = std::make_shared<WorkerState>();
    auto worker = CThread::Create<ChannelWorker>(state);
    worker->SetCocoaHandler(&iReceiver, &iContext);
    ASSERT_TRUE(worker->Start());
    // Gives up the last owner while the worker stands at the gate. The object must stay alive for
    // its running thread, which the next check confirms, but its channel is already silent.
    worker.reset();
    EXPECT_FALSE(state->destroyed);

    state->gate.Open();
    // Waiting for the destruction means that the worker has sent whatever it was going to send, so
    // the drain that follows sees the complete result.
    ASSERT_TRUE(testutil::WaitFor([&] { return state->destroyed.load(); }));
    Drain();
    EXPECT_TRUE(state->leftRun);
    EXPECT_EQ(state->answer, kAnswerStop);
    EXPECT_TRUE(iReceiver.Messages().empty());
}

// The end message is queued, then the owner lets go before it arrives: the receiver (which
// reads the sender through the message) must not get it.
TEST_F(CPortCommTest, EndMessageQueuedBeforeReleaseIsDropped) {
    auto state = std::make_shared<WorkerState>();
    state->waitAtGate = false;
    auto worker = CThread::Create<ChannelWorker>(state);
    worker->SetCocoaHandler(&iReceiver, &iContext);
    // Uses the sender the way a real receiver would. If the end message still arrived after the
    // release, this would call into a destroyed worker.
    iReceiver.iOnMessage = [](const PortMessage& m) {
        if (m.id == kMsgFinished) RecordingReceiver::Sender(*m.data)->SendText(kMsgTranscript, "x");
    };
    ASSERT_TRUE(worker->Start());
    // Run has ended and the end message is queued before the owner lets go, which fixes the order
    // this test is about.
    worker->WaitUntilFinished();
    worker.reset();
    ASSERT_TRUE(testutil::WaitFor([&] { return state->destroyed.load(); }));
    Drain();
    EXPECT_TRUE(iReceiver.Messages().empty());
}

namespace {

// Counts the calls handed to the main thread (queued calls arrive as meta-call events).
class HandOverCounter : public QObject {
public:
    // A filter on the application object sees events for other objects of the main thread too, so
    // it counts hand-overs without knowing which object receives them.
    HandOverCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~HandOverCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++count;
        // Returning false lets the event go on to its receiver; true would swallow the delivery
        // that is being counted.
        return false;
    }
};

// Puts message order and kind into one comparable list: transcript lines appear as their text,
// other messages as # and their id.
QByteArrayList TextsOf(const RecordingReceiver& receiver) {
    QByteArrayList texts;
    for (const auto& message : receiver.Messages())
        texts.push_back(message.id == kMsgTranscript ? Bytes(message.data) : "#" + QByteArray::number(message.id));
    return texts;
}

} // namespace

// What a worker sends while the main thread is busy elsewhere reaches it in one hand-over, in
// order and whole: lines, progress, a question behind them, the end. A receiver that runs an
// event loop inside its handler still gets the rest in order.
TEST_F(CPortCommTest, MessagesSentMeanwhileReachTheMainThreadTogetherAndInOrder) {
    struct Case {
        const char* name;
        bool nestedLoop;
        bool question;
    };
    for (const Case c : {Case{"a burst", false, false}, Case{"a burst, then a question", false, true},
                         Case{"a receiver that runs an event loop", true, false}}) {
        SCOPED_TRACE(c.name);
        RecordingReceiver receiver;
        TestChannel channel;
        channel.SetCocoaHandler(&receiver, &iContext);
        if (c.nestedLoop)
            receiver.iOnMessage = [&](const PortMessage& m) {
                // Handles events from within the delivery of the first line, while the rest of the
                // burst is still waiting behind it. The nested loop must neither overtake nor lose
                // messages.
                if (Bytes(m.data) == "line 0") QCoreApplication::processEvents();
            };
        receiver.QueueReplies({{kAnswerYes, {}}});
        QByteArrayList expected;
        for (int i = 0; i < 50; ++i) expected.push_back("line " + QByteArray::number(i));
        expected.push_back("#" + QByteArray::number(kMsgFolderBytes));
        if (c.question) expected.push_back("#" + QByteArray::number(kMsgQuestion));
        expected.push_back("#" + QByteArray::number(kMsgFinished));

        // Created after the binding, so it counts only what the worker causes from here on.
        HandOverCounter counter;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 0; i < 50; ++i) channel.SendText(kMsgTranscript, ("line " + std::to_string(i)).c_str());
            const std::uint64_t bytes = 10;
            channel.SendData(kMsgFolderBytes, &bytes, sizeof bytes);
            // Blocks the worker until the main thread has handled the question, so the end message
            // can be sent only after the reply.
            if (c.question) channel.ForwardMsgAndWait(nullptr);
            channel.SendFinished();
            done = true;
        });
        // Without a question the worker can finish on its own, so joining first guarantees that
        // the whole burst is queued before delivery starts. With a question this join would never
        // return, since the reply needs the event loop below.
        if (!c.question) {
            worker.join();
            EXPECT_TRUE(receiver.Messages().empty()) << "delivered before the main thread came round";
        }
        ASSERT_TRUE(testutil::WaitFor([&] { return done.load(); }));
        if (c.question) worker.join();
        Drain();
        EXPECT_EQ(TextsOf(receiver), expected);
        // Fifty lines, the byte count and the end are 52 messages, yet a single queued call brings
        // them over. With a question the main thread handles events while the worker is sending,
        // so the number of calls depends on timing and is not checked.
        if (!c.question) {
            EXPECT_EQ(counter.count, 1) << "one hand-over per message";
        }
        channel.SetCocoaHandler(nullptr, nullptr);
    }
}
