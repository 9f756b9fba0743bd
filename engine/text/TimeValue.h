// A point in time as whole seconds since 1970, split into local calendar parts on request.
#pragma once

#include <cstdint>

class TimeValue {
public:
    TimeValue() = default;
    explicit TimeValue(int64_t seconds) : fSeconds(seconds) {}

    void SetNow();
    int64_t Seconds() const { return fSeconds; }
    // Local year (four digits), month 1-12, day, hour, minute and second; false when the
    // time cannot be split (the outputs are then untouched).
    bool Split(int& year, int& month, int& day, int& hour, int& minute, int& second) const;

private:
    int64_t fSeconds = 0;
};
