#include "engine/text/TimeValue.h"

#include <ctime>

void TimeValue::SetNow() {
    fSeconds = static_cast<int64_t>(std::time(nullptr));
}

bool TimeValue::Split(int& year, int& month, int& day, int& hour, int& minute, int& second) const {
    const time_t t = static_cast<time_t>(fSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return false;
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
    hour = tm.tm_hour;
    minute = tm.tm_min;
    second = tm.tm_sec;
    return true;
}
