// The engine's clock: wall-clock seconds and the one sleep every poll uses. Tests install a
// source of their own so that waits of seconds pass in virtual time.
#pragma once

#include <cstdint>
#include <memory>

class EngineClock {
public:
    // A replacement clock; called from any thread.
    class Source {
    public:
        virtual ~Source() = default;
        virtual double Now() = 0;
        virtual void Sleep(std::int64_t microseconds) = 0;
    };

    // Wall-clock seconds (Unix epoch) from the installed source, or from the system.
    static double Now();

    // Sends Now() and SleepMicroseconds() to the source until Restore(); callers that are
    // inside the old source keep it alive until they return.
    static void Install(std::shared_ptr<Source> source);
    static void Restore();
};

// Sleeps the given microseconds (at once for 0 or less).
void SleepMicroseconds(std::int64_t microseconds);
