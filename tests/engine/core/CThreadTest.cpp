#include "engine/core/CThread.h"

#include "engine/core/EngineClock.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Gate.h"
#include "tests/support/TestUtil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using testutil::Gate;

struct RunCounters {
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<int> runs{0};
};

class CountingWorker : public CThread {
public:
    CountingWorker(RunCounters& counters, Gate* gate) : iCounters(counters), iGate(gate) {}

protected:
    void Run() override {
        const int inside = ++iCounters.inside;
        int seen = iCounters.maxInside.load();
        while (inside > seen && !iCounters.maxInside.compare_exchange_weak(seen, inside)) {
        }
        if (iGate) iGate->Wait();
        std::this_thread::sleep_for(2ms);
        --iCounters.inside;
        ++iCounters.runs;
    }

private:
    RunCounters& iCounters;
    Gate* iGate;
};

class FirstPollWorker : public CThread {
public:
    Gate iGate;
    std::atomic<int> iFirstPoll{-1};

protected:
    void Run() override {
        iGate.Wait();
        iFirstPoll = StopRequested() ? 1 : 0;
    }
};

// What outlives the worker object, for the test to look at afterwards.
struct LateState {
    Gate release;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> leftRun{false};
    std::atomic<bool> sawStop{false};
    std::thread::id destroyedOn;
};

// Ignores stop requests until the test opens its gate, then still works on its own members.
class StubbornWorker : public CThread {
public:
    explicit StubbornWorker(std::shared_ptr<LateState> state) : iState(std::move(state)) {}
    ~StubbornWorker() override {
        iState->destroyedOn = std::this_thread::get_id();
        iState->destroyed = true;
    }

protected:
    void Run() override {
        iState->release.Wait();
        for (char& c : iBuffer)
            c = 'x';
        iTouched = 42;
        iState->sawStop = StopRequested();
        iState->leftRun = true;
    }

private:
    std::shared_ptr<LateState> iState;
    std::vector<char> iBuffer = std::vector<char>(4096);
    int iTouched = 0;
};

// Polls an abort flag of its own, which its Shutdown raises before the base part waits.
class AbortableWorker : public CThread {
public:
    explicit AbortableWorker(std::shared_ptr<LateState> state) : iState(std::move(state)) {}
    ~AbortableWorker() override { iState->destroyed = true; }

    std::atomic<int> iStopAtShutdown{-1};

protected:
    void Run() override {
        while (!iAbort.Get())
            SleepMicroseconds(100000);
        iState->leftRun = true;
    }
    void Shutdown() override {
        iState->sawStop = StopRequested();
        iAbort.Set(true);
        CThread::Shutdown();
    }

private:
    std::shared_ptr<LateState> iState;
    CProtected<bool> iAbort;
};

class CThreadTest : public ::testing::Test {
protected:
    testutil::FakeClock iClock;
};

} // namespace

// The owner's thread is never held by a run that is still going: a second Start is refused at
// once, in virtual time too, and succeeds once the run has left.
TEST_F(CThreadTest, StartRefusesWhileThePreviousRunIsInside) {
    RunCounters counters;
    Gate gate;
    auto worker = CThread::Create<CountingWorker>(counters, &gate);
    ASSERT_TRUE(worker->Start());
    const double before = iClock.SleptOnThisThread();
    EXPECT_FALSE(worker->Start());
    EXPECT_EQ(iClock.SleptOnThisThread(), before) << "Start waited for the running worker";

    gate.Open();
    worker->WaitUntilFinished();
    EXPECT_EQ(counters.runs, 1);
    ASSERT_TRUE(worker->Start());
    worker->WaitUntilFinished();
    EXPECT_EQ(counters.runs, 2);
    EXPECT_EQ(counters.maxInside, 1);
}

// Starts in quick succession, before any worker has begun: the second is refused, never run
// beside the first.
TEST_F(CThreadTest, BackToBackStartsNeverOverlap) {
    RunCounters counters;
    auto worker = CThread::Create<CountingWorker>(counters, nullptr);
    int started = 0;
    for (int i = 0; i < 5; ++i) {
        if (worker->Start()) ++started;
        worker->WaitUntilFinished();
    }
    EXPECT_FALSE(worker->IsRunning());
    EXPECT_EQ(started, 5);
    EXPECT_EQ(counters.runs, 5);
    ASSERT_TRUE(worker->Start());
    const bool second = worker->Start();
    worker->WaitUntilFinished();
    EXPECT_EQ(counters.runs, second ? 7 : 6);
    EXPECT_EQ(counters.maxInside, 1);
}

// A run that says it is done with the object lets the next Start in while its thread is still
// on its way out; that late thread does not mark the new run as ended.
class EarlyEndWorker : public CThread {
public:
    Gate iLeaveFirst;
    Gate iLeaveSecond;
    std::atomic<int> iRuns{0};
    std::atomic<bool> iEnded{false};
    std::atomic<bool> iFirstLeft{false};

protected:
    void Run() override {
        if (++iRuns == 1) {
            EndRun();
            iEnded = true;
            iLeaveFirst.Wait();
            iFirstLeft = true;
        } else {
            iLeaveSecond.Wait();
        }
    }
};

TEST_F(CThreadTest, ARunThatEndsEarlyLetsTheNextStartIn) {
    auto worker = CThread::Create<EarlyEndWorker>();
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(testutil::WaitFor([&] { return worker->iEnded.load(); }));
    EXPECT_FALSE(worker->IsRunning());
    ASSERT_TRUE(worker->Start());
    EXPECT_TRUE(worker->IsRunning());
    // The first thread leaves while the second run goes on.
    worker->iLeaveFirst.Open();
    ASSERT_TRUE(testutil::WaitFor([&] { return worker->iFirstLeft.load(); }));
    testutil::ProcessEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(worker->IsRunning()) << "the late thread marked the new run as ended";
    EXPECT_FALSE(worker->Start());
    worker->iLeaveSecond.Open();
    ASSERT_TRUE(testutil::WaitFor([&] { return !worker->IsRunning(); }));
    EXPECT_EQ(worker->iRuns.load(), 2);
}

TEST_F(CThreadTest, StopRequestsAroundStart) {
    struct Case {
        const char* name;
        bool stopBeforeStart;
        bool stopAfterStart;
        int firstPoll;
    };
    const Case cases[] = {
        {"a stop requested before the first poll is seen", false, true, 1},
        {"Start clears an earlier stop", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto worker = CThread::Create<FirstPollWorker>();
        if (c.stopBeforeStart) worker->RequestStop();
        ASSERT_TRUE(worker->Start());
        if (c.stopAfterStart) worker->RequestStop();
        worker->iGate.Open();
        worker->WaitUntilFinished();
        EXPECT_EQ(worker->iFirstPoll, c.firstPoll);
    }
}

TEST_F(CThreadTest, ClearStopLowersTheRequest) {
    auto worker = CThread::Create<FirstPollWorker>();
    worker->RequestStop();
    EXPECT_TRUE(worker->StopRequested());
    worker->ClearStop();
    EXPECT_FALSE(worker->StopRequested());
}

TEST_F(CThreadTest, StartRefusesAnObjectNotMadeByCreate) {
    FirstPollWorker worker;
    EXPECT_FALSE(worker.Start());
    EXPECT_FALSE(worker.IsRunning());
}

// The owner lets go without waiting; the object lives on until its worker has left Run, which
// then still writes to it. Without shared ownership this is a use-after-free.
TEST_F(CThreadTest, ReleaseDoesNotWaitAndTheLateWorkerKeepsItsObject) {
    auto state = std::make_shared<LateState>();
    auto worker = CThread::Create<StubbornWorker>(state);
    ASSERT_TRUE(worker->Start());

    const double before = iClock.SleptOnThisThread();
    worker.reset();
    EXPECT_EQ(iClock.SleptOnThisThread(), before) << "letting go waited for the worker";
    EXPECT_FALSE(state->destroyed) << "destroyed while its worker was still inside Run";
    EXPECT_FALSE(state->leftRun);

    state->release.Open();
    ASSERT_TRUE(testutil::WaitFor([&] { return state->destroyed.load(); }));
    EXPECT_TRUE(state->leftRun);
    EXPECT_TRUE(state->sawStop);
    EXPECT_NE(state->destroyedOn, std::this_thread::get_id()) << "the last holder is the worker";
}

TEST_F(CThreadTest, ReleaseOfAnIdleObjectDoesNotWait) {
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "after a finished run" : "never started");
        auto state = std::make_shared<LateState>();
        auto worker = CThread::Create<StubbornWorker>(state);
        if (started) {
            state->release.Open();
            ASSERT_TRUE(worker->Start());
            worker->WaitUntilFinished();
        }
        const double before = iClock.SleptOnThisThread();
        worker.reset();
        EXPECT_DOUBLE_EQ(iClock.SleptOnThisThread(), before);
        // A finished worker may still be on its way out and drop the last reference itself.
        if (!started) {
            EXPECT_TRUE(state->destroyed);
        }
        EXPECT_TRUE(testutil::WaitFor([&] { return state->destroyed.load(); }));
        EXPECT_FALSE(state->sawStop);
    }
}

// The subclass's Shutdown runs first (before the base part raises the stop) and ends its
// worker on its own; nobody waits for it.
TEST_F(CThreadTest, SubclassShutdownRunsBeforeTheBaseStop) {
    auto state = std::make_shared<LateState>();
    auto worker = CThread::Create<AbortableWorker>(state);
    ASSERT_TRUE(worker->Start());
    const double before = iClock.SleptOnThisThread();
    worker.reset();
    EXPECT_EQ(iClock.SleptOnThisThread(), before);
    EXPECT_FALSE(state->sawStop) << "the base part asked for the stop before the subclass";
    ASSERT_TRUE(testutil::WaitFor([&] { return state->destroyed.load(); }));
    EXPECT_TRUE(state->leftRun);
}

namespace {

struct MutexLock {
    std::mutex lock;
    void Hold() { lock.lock(); }
    void Free() { lock.unlock(); }
    bool TryElsewhere() {
        bool taken = false;
        std::thread([&] {
            taken = lock.try_lock();
            if (taken) lock.unlock();
        }).join();
        return taken;
    }
    bool Take(CProtected<bool>& flag) { return LockUnlessAborted(lock, flag); }
};

struct SignalLock {
    std::binary_semaphore lock{1};
    void Hold() { lock.acquire(); }
    void Free() { lock.release(); }
    bool TryElsewhere() {
        bool taken = false;
        std::thread([&] {
            taken = lock.try_acquire();
            if (taken) lock.release();
        }).join();
        return taken;
    }
    bool Take(CProtected<bool>& flag) { return LockUnlessAborted(lock, flag); }
};

template <typename L>
class LockUnlessAbortedTest : public ::testing::Test {
protected:
    testutil::FakeClock iClock;
    L iLock;
    CProtected<bool> iAbort;
    void SetUp() override { iAbort.Set(false); }
};

using LockKinds = ::testing::Types<MutexLock, SignalLock>;
TYPED_TEST_SUITE(LockUnlessAbortedTest, LockKinds);

} // namespace

TYPED_TEST(LockUnlessAbortedTest, FreeLockIsTakenAtOnce) {
    const double before = this->iClock.Now();
    EXPECT_TRUE(this->iLock.Take(this->iAbort));
    EXPECT_DOUBLE_EQ(this->iClock.Now(), before) << "no poll for a free lock";
    EXPECT_FALSE(this->iLock.TryElsewhere()) << "the lock is held after a true result";
    this->iLock.Free();
}

TYPED_TEST(LockUnlessAbortedTest, AbortWhileHeldEndsTheWaitWithinOnePoll) {
    this->iLock.Hold();
    std::atomic<int> result{-1};
    std::atomic<double> returnedAt{0};
    std::thread taker([&] {
        const bool taken = this->iLock.Take(this->iAbort);
        returnedAt = this->iClock.Now();
        result = taken ? 1 : 0;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(result, -1) << "returned while the lock was held and no abort was raised";

    // Read after raising: the taker spins on the virtual clock and may poll once more between
    // a read before and the raise.
    this->iAbort.Set(true);
    const double raisedAt = this->iClock.Now();
    taker.join();
    EXPECT_EQ(result, 0);
    EXPECT_LE(returnedAt - raisedAt, 0.1 + 1e-6);
    this->iLock.Free();
}

TYPED_TEST(LockUnlessAbortedTest, LockGivenUpByTheHolderIsTaken) {
    this->iLock.Hold();
    std::atomic<int> result{-1};
    std::thread taker([&] {
        const bool taken = this->iLock.Take(this->iAbort);
        result = taken ? 1 : 0;
        if (taken) this->iLock.Free();
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(result, -1);
    this->iLock.Free();
    taker.join();
    EXPECT_EQ(result, 1);
}
