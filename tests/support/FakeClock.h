// Installs a virtual engine clock for its lifetime: sleeps advance the virtual time at once
// (yielding briefly for real so that other threads move on), so waits of seconds finish in
// milliseconds. Safe to use from any thread.
#pragma once

#include <memory>

namespace testutil {

class FakeClock {
public:
    explicit FakeClock(double start = 1'000'000.0);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    double Now() const;
    void Advance(double seconds);

private:
    class Source;
    std::shared_ptr<Source> iSource;
};

} // namespace testutil
