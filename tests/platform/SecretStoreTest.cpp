// The store's own rules (order, time limits, answers through the event loop, workers' waits) are
// tested with a service of the tests behind it. The talk to the Secret Service is tested against a
// service of the tests' own: a private D-Bus session bus with an unlocked gnome-keyring-daemon on
// it, keeping its keyring in this test process's data folder. Where the two programs are missing
// or do not start, those tests are skipped with the reason.
#include "platform/SecretStore.h"

#include "tests/platform/SecretService.h"
#include "tests/support/TestUtil.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using testutil::RunsAnEventLoop;
using testutil::SecretService;

// Calls the store and runs the event loop until the answer comes; nothing when none came.
std::optional<SecretStore::Result> Answer(const std::function<void(SecretStore::Done)>& call,
                                          std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    auto answer = std::make_shared<std::optional<SecretStore::Result>>();
    call([answer](const SecretStore::Result& result) { *answer = result; });
    testutil::WaitFor([&] { return answer->has_value(); }, wait);
    return *answer;
}

// A service of the tests: answers each call when told, or never.
class HeldStore : public SecretStore {
public:
    explicit HeldStore(std::chrono::milliseconds timeout = std::chrono::seconds(30))
        : SecretStore(QStringLiteral("held"), timeout) {}

    using SecretStore::Operation;
    struct Pending {
        Operation operation;
        QString account;
        QString secret;
        Finish finish;
    };

    std::vector<Pending> pending;

protected:
    void Run(Operation operation, const QString& account, const QString& secret, Finish finish) override {
        pending.push_back({operation, account, secret, std::move(finish)});
    }
};

// Runs Fetch on a thread of its own while the main thread goes on with its event loop.
class FetchingWorker {
public:
    FetchingWorker(SecretStore& store, const QString& account, std::chrono::milliseconds limit,
                   std::function<bool()> stop = {})
        : thread_([this, &store, account, limit, stop] {
              result_ = store.Fetch(account, limit, stop);
              done_ = true;
          }) {}
    ~FetchingWorker() { thread_.join(); }

    // Runs the event loop until Fetch has returned.
    bool Done(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        return testutil::WaitFor([&] { return done_.load(); }, wait);
    }
    const SecretStore::Result& Result() const { return result_; }

private:
    SecretStore::Result result_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace

// --- The store's rules ----------------------------------------------------------------------------

TEST(SecretStoreCalls, ReturnAtOnceAndAnswerInOrderThroughTheEventLoop) {
    HeldStore store;
    std::vector<QString> answers;
    bool insideCall = false;
    bool calling = false;
    auto record = [&](const QString& what) {
        return [&, what](const SecretStore::Result& result) {
            insideCall = insideCall || calling;
            answers.push_back(what + QLatin1Char(':') + result.secret);
        };
    };
    EXPECT_FALSE(RunsAnEventLoop([&] {
        calling = true;
        store.Write(QStringLiteral("a"), QStringLiteral("1"), record(QStringLiteral("write 1")));
        store.Write(QStringLiteral("a"), QStringLiteral("2"), record(QStringLiteral("write 2")));
        store.Read(QStringLiteral("a"), record(QStringLiteral("read")));
        calling = false;
    }));
    // The calls on one account wait for the writes made before them.
    ASSERT_EQ(store.pending.size(), 1u);
    EXPECT_EQ(store.pending[0].secret, QStringLiteral("1"));

    // Even an answer given at once reaches the caller through the event loop.
    calling = true;
    store.pending[0].finish({SecretStore::Status::Ok, {}, {}});
    calling = false;
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(testutil::WaitFor([&] { return store.pending.size() == 2; }));
    EXPECT_EQ(store.pending[1].secret, QStringLiteral("2"));
    store.pending[1].finish({SecretStore::Status::Ok, {}, {}});
    ASSERT_TRUE(testutil::WaitFor([&] { return store.pending.size() == 3; }));
    EXPECT_EQ(store.pending[2].operation, HeldStore::Operation::Read);
    store.pending[2].finish({SecretStore::Status::Ok, QStringLiteral("2"), {}});
    ASSERT_TRUE(testutil::WaitFor([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (std::vector<QString>{QStringLiteral("write 1:"), QStringLiteral("write 2:"),
                                             QStringLiteral("read:2")}));
    EXPECT_FALSE(insideCall);
}

TEST(SecretStoreCalls, EachCallEndsAtItsOwnLimitAndItsLateAnswerIsDropped) {
    HeldStore store(std::chrono::milliseconds(50));
    std::vector<SecretStore::Result> answers;
    store.Read(QStringLiteral("a"), [&](const SecretStore::Result& r) { answers.push_back(r); });
    store.Read(
        QStringLiteral("b"), [&](const SecretStore::Result& r) { answers.push_back(r); },
        std::chrono::hours(1));
    ASSERT_TRUE(testutil::WaitFor([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0].status, SecretStore::Status::Unavailable);
    EXPECT_FALSE(answers[0].error.isEmpty());

    // The call with a limit of its own goes on; the first one's late answer changes nothing.
    testutil::ProcessEventsFor(std::chrono::milliseconds(200));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(store.pending.size(), 2u);
    store.pending[0].finish({SecretStore::Status::Ok, QStringLiteral("late"), {}});
    store.pending[1].finish({SecretStore::Status::Ok, QStringLiteral("b's"), {}});
    store.pending[1].finish({SecretStore::Status::Ok, QStringLiteral("twice"), {}});
    testutil::ProcessEventsFor(std::chrono::milliseconds(100));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].secret, QStringLiteral("b's"));
}

// A worker waiting for a pass phrase while the keyring asks the user to unlock it: the window's
// calls meanwhile are answered, and the worker's call lasts as long as the worker waits.
TEST(SecretStoreCalls, AHeldReadHoldsNoOtherCall) {
    HeldStore store(std::chrono::milliseconds(50));
    FetchingWorker worker(store, QStringLiteral("key"), std::chrono::seconds(60));
    ASSERT_TRUE(testutil::WaitFor([&] { return store.pending.size() == 1; }));

    std::vector<QString> answered;
    auto record = [&](const QString& what) {
        return [&, what](const SecretStore::Result& result) {
            answered.push_back(what + QLatin1Char(':') + result.secret);
        };
    };
    store.Read(QStringLiteral("site"), record(QStringLiteral("read site")));
    store.Write(QStringLiteral("other"), QStringLiteral("x"), record(QStringLiteral("write other")));
    store.Read(QStringLiteral("key"), record(QStringLiteral("read key")));
    ASSERT_EQ(store.pending.size(), 4u);
    store.pending[1].finish({SecretStore::Status::Ok, QStringLiteral("pw"), {}});
    store.pending[2].finish({SecretStore::Status::Ok, {}, {}});
    store.pending[3].finish({SecretStore::Status::Ok, QStringLiteral("phrase"), {}});
    ASSERT_TRUE(testutil::WaitFor([&] { return answered.size() == 3; }));
    EXPECT_EQ(answered, (std::vector<QString>{QStringLiteral("read site:pw"), QStringLiteral("write other:"),
                                              QStringLiteral("read key:phrase")}));

    // Long past the store's own limit, the worker's call is still open and its answer taken.
    testutil::ProcessEventsFor(std::chrono::milliseconds(300));
    store.pending[0].finish({SecretStore::Status::Ok, QStringLiteral("phrase"), {}});
    ASSERT_TRUE(worker.Done());
    EXPECT_TRUE(worker.Result().Ok()) << worker.Result().error.toStdString();
    EXPECT_EQ(worker.Result().secret, QStringLiteral("phrase"));
}

TEST(SecretStoreCalls, CallsFromAnotherThreadAreAnsweredOnTheStoresThread) {
    HeldStore store;
    QThread* answeredOn = nullptr;
    std::thread([&] {
        store.Write(QStringLiteral("a"), QStringLiteral("1"),
                    [&](const SecretStore::Result&) { answeredOn = QThread::currentThread(); });
    }).join();
    ASSERT_TRUE(testutil::WaitFor([&] { return store.pending.size() == 1; }));
    store.pending[0].finish({SecretStore::Status::Ok, {}, {}});
    ASSERT_TRUE(testutil::WaitFor([&] { return answeredOn != nullptr; }));
    EXPECT_EQ(answeredOn, QThread::currentThread());
}

TEST(SecretStoreCalls, AWorkerWaitsForItsSecretAloneWithinItsLimit) {
    // On the main thread Fetch refuses rather than wait.
    {
        HeldStore store;
        const auto refused = store.Fetch(QStringLiteral("a"), std::chrono::seconds(60));
        EXPECT_EQ(refused.status, SecretStore::Status::Failed);
        testutil::ProcessEventsFor(std::chrono::milliseconds(20));
        EXPECT_TRUE(store.pending.empty());
    }
    // The answer reaches the worker while the main thread goes on.
    {
        HeldStore store;
        FetchingWorker worker(store, QStringLiteral("a"), std::chrono::seconds(60));
        ASSERT_TRUE(testutil::WaitFor([&] { return store.pending.size() == 1; }));
        store.pending[0].finish({SecretStore::Status::Ok, QStringLiteral("pw"), {}});
        ASSERT_TRUE(worker.Done());
        EXPECT_TRUE(worker.Result().Ok());
        EXPECT_EQ(worker.Result().secret, QStringLiteral("pw"));
    }
    // No answer: the worker's own limit ends the wait.
    {
        HeldStore store;
        FetchingWorker worker(store, QStringLiteral("a"), std::chrono::milliseconds(50));
        ASSERT_TRUE(worker.Done());
        EXPECT_EQ(worker.Result().status, SecretStore::Status::Unavailable);
    }
    // A stop ends it long before the limit.
    {
        HeldStore store;
        std::atomic<bool> stop{false};
        FetchingWorker worker(store, QStringLiteral("a"), std::chrono::hours(1), [&] { return stop.load(); });
        ASSERT_TRUE(testutil::WaitFor([&] { return store.pending.size() == 1; }));
        stop = true;
        ASSERT_TRUE(worker.Done());
        EXPECT_EQ(worker.Result().status, SecretStore::Status::Stopped);
    }
    // So does the end of the store.
    {
        auto store = std::make_unique<HeldStore>();
        FetchingWorker worker(*store, QStringLiteral("a"), std::chrono::hours(1));
        ASSERT_TRUE(testutil::WaitFor([&] { return store->pending.size() == 1; }));
        store.reset();
        ASSERT_TRUE(worker.Done());
        EXPECT_EQ(worker.Result().status, SecretStore::Status::Unavailable);
    }
}

// --- Against a Secret Service ---------------------------------------------------------------------

class SecretStoreTest : public testutil::WithSecretService<::testing::Test> {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // Qt's D-Bus thread hands each message to the main thread under locks of its own, which
        // ThreadSanitizer does not see; the store's own threads are checked with the held store.
        GTEST_SKIP() << "the Secret Service is reached through Qt's D-Bus thread";
#endif
        if (!skipReason_.isEmpty()) GTEST_SKIP() << "No Secret Service: " << skipReason_.toStdString();
    }
};

TEST_F(SecretStoreTest, WrittenSecretsReadBackChangeAndGo) {
    SecretStore store;
    EXPECT_EQ(store.Service(), QStringLiteral("org.morlu.MorluFTP"));
    const QString account = QStringLiteral("PxPass");
    const QString secret = QStringLiteral("p\u00e4ss w\u00f6rd \U0001F511 \"'<>");

    auto written = Answer([&](auto done) { store.Write(account, secret, done); });
    ASSERT_TRUE(written && written->Ok()) << (written ? written->error.toStdString() : "no answer");
    auto read = Answer([&](auto done) { store.Read(account, done); });
    ASSERT_TRUE(read && read->Ok()) << (read ? read->error.toStdString() : "no answer");
    EXPECT_EQ(read->secret, secret);

    // Calls made in a row are served in order.
    store.Write(account, QStringLiteral("second"));
    read = Answer([&](auto done) { store.Read(account, done); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->secret, QStringLiteral("second"));

    const auto removed = Answer([&](auto done) { store.Remove(account, done); });
    ASSERT_TRUE(removed && removed->Ok());
    read = Answer([&](auto done) { store.Read(account, done); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, SecretStore::Status::NotFound) << read->error.toStdString();
    EXPECT_TRUE(read->secret.isEmpty());
}

TEST_F(SecretStoreTest, AccountsAndServicesAreKeptApart) {
    SecretStore mine(QStringLiteral("org.morlu.MorluFTP.tests-a"));
    SecretStore other(QStringLiteral("org.morlu.MorluFTP.tests-b"));
    mine.Write(QStringLiteral("one"), QStringLiteral("1"));
    ASSERT_TRUE(
        Answer([&](auto done) { mine.Write(QStringLiteral("two"), QStringLiteral("2"), done); })->Ok());
    EXPECT_EQ(Answer([&](auto done) { mine.Read(QStringLiteral("one"), done); })->secret,
              QStringLiteral("1"));
    EXPECT_EQ(Answer([&](auto done) { mine.Read(QStringLiteral("two"), done); })->secret,
              QStringLiteral("2"));
    EXPECT_EQ(Answer([&](auto done) { other.Read(QStringLiteral("one"), done); })->status,
              SecretStore::Status::NotFound);
}

TEST_F(SecretStoreTest, AMissingAccountIsNotFound) {
    SecretStore store;
    const auto read = Answer([&](auto done) { store.Read(QStringLiteral("never-written"), done); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, SecretStore::Status::NotFound) << read->error.toStdString();
    const auto removed = Answer([&](auto done) { store.Remove(QStringLiteral("never-written"), done); });
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->Ok()) << removed->error.toStdString();
}

TEST_F(SecretStoreTest, AWorkerFetchesASecret) {
    SecretStore store;
    ASSERT_TRUE(
        Answer([&](auto done) { store.Write(QStringLiteral("key"), QStringLiteral("phrase"), done); })->Ok());
    FetchingWorker worker(store, QStringLiteral("key"), std::chrono::seconds(20));
    ASSERT_TRUE(worker.Done());
    EXPECT_TRUE(worker.Result().Ok()) << worker.Result().error.toStdString();
    EXPECT_EQ(worker.Result().secret, QStringLiteral("phrase"));
}

TEST_F(SecretStoreTest, AServiceThatHangsHoldsNeitherTheMainThreadNorTheStore) {
    // A limit that a slow (sanitized) start of the service still meets, but that ends a hang.
    SecretStore store(SecretStore::DefaultService(), std::chrono::seconds(3));
    ASSERT_TRUE(Answer([&](auto done) {
                    store.Write(QStringLiteral("hang"), QStringLiteral("before"), done);
                })->Ok());

    service_->Pause();
    std::optional<SecretStore::Result> read;
    EXPECT_FALSE(RunsAnEventLoop([&] {
        store.Read(QStringLiteral("hang"), [&](const SecretStore::Result& result) { read = result; });
    }));
    EXPECT_FALSE(read.has_value());
    ASSERT_TRUE(testutil::WaitFor([&] { return read.has_value(); }));
    EXPECT_EQ(read->status, SecretStore::Status::Unavailable);

    FetchingWorker worker(store, QStringLiteral("hang"), std::chrono::milliseconds(200));
    ASSERT_TRUE(worker.Done());
    EXPECT_EQ(worker.Result().status, SecretStore::Status::Unavailable);

    // Once the service answers again, so does the store.
    service_->Resume();
    const auto again = Answer([&](auto done) { store.Read(QStringLiteral("hang"), done); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->secret, QStringLiteral("before")) << again->error.toStdString();
}

// The secret is in no message on the bus as it stands: the session is encrypted both ways.
TEST_F(SecretStoreTest, SecretsCrossTheBusEncrypted) {
    testutil::ChildProcess monitor;
    testutil::ChildProcess::Options options;
    options.output = true;
    ASSERT_TRUE(monitor.Start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session")}, options));
    SecretStore store;
    QByteArray captured;
    // Reads what the monitor printed until a read of `account` went by: all before it is there.
    const auto seen = [&](const QString& account) {
        return testutil::WaitFor(
            [&] {
                (void)Answer([&](auto done) { store.Read(account, done); });
                for (QByteArray line; !(line = monitor.ReadLine(std::chrono::milliseconds(200))).isEmpty();) {
                    captured += line + '\n';
                    if (line.contains(account.toUtf8())) return true;
                }
                return false;
            },
            std::chrono::seconds(20));
    };
    // The monitor listens once it shows a call.
    ASSERT_TRUE(seen(QStringLiteral("probe-before")));

    const QString secret = QStringLiteral("never-on-the-bus-7f3a");
    ASSERT_TRUE(Answer([&](auto done) { store.Write(QStringLiteral("watched"), secret, done); })->Ok());
    const auto read = Answer([&](auto done) { store.Read(QStringLiteral("watched"), done); });
    ASSERT_TRUE(read && read->Ok());
    EXPECT_EQ(read->secret, secret);
    ASSERT_TRUE(seen(QStringLiteral("probe-after")));

    // The capture holds the calls (so the check sees the traffic), but not the secret.
    ASSERT_TRUE(captured.contains("member=GetSecret")) << captured.right(2000).constData();
    EXPECT_FALSE(captured.contains(secret.toUtf8()));
}
