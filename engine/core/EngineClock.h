// The engine's clocks and the one sleep every poll uses. Tests install a source of their own
// so that waits of seconds pass in virtual time.
//
// Two readings, never mixed: WallTime for dates (history records, cache rows, the year a
// listing line leaves out), which the user or NTP may step; Monotonic for every interval and
// limit (idle limits, polls, progress rates), which never steps, so that a clock set back
// does not stretch a limit and a jump after suspend does not fire every limit at once.
#pragma once

#include <cstdint>
#include <memory>

class EngineClock {
public:
    // A replacement clock; called from any thread.
    class Source {
    public:
        virtual ~Source() = default;
        virtual double WallTime() = 0;
        virtual double Monotonic() = 0;
        virtual void Sleep(std::int64_t microseconds) = 0;
    };

    // Seconds since 1970 (UTC); for dates only.
    static double WallTime();
    // Seconds from an arbitrary start that only ever moves forward; for intervals and limits.
    static double Monotonic();

    // Sends the readings and SleepMicroseconds() to the source until Restore(); callers that
    // are inside the old source keep it alive until they return.
    static void Install(std::shared_ptr<Source> source);
    static void Restore();
};

// Sleeps the given microseconds (at once for 0 or less).
void SleepMicroseconds(std::int64_t microseconds);
