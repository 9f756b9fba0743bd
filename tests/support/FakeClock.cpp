#include "tests/support/FakeClock.h"

#include "engine/core/EngineClock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace testutil {

class FakeClock::Source : public EngineClock::Source {
public:
    explicit Source(double start) : iMicroseconds(std::llround(start * 1e6)) {}

    double Now() override { return static_cast<double>(iMicroseconds.load()) / 1e6; }

    void Sleep(std::int64_t microseconds) override {
        if (microseconds > 0) iMicroseconds.fetch_add(microseconds);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    void Advance(double seconds) { iMicroseconds.fetch_add(std::llround(seconds * 1e6)); }

private:
    std::atomic<std::int64_t> iMicroseconds;
};

FakeClock::FakeClock(double start) : iSource(std::make_shared<Source>(start)) {
    EngineClock::Install(iSource);
}

FakeClock::~FakeClock() {
    EngineClock::Restore();
}

double FakeClock::Now() const {
    return iSource->Now();
}

void FakeClock::Advance(double seconds) {
    iSource->Advance(seconds);
}

} // namespace testutil
