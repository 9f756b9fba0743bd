// File dates: the broken-down dates that listings give, the file-attribute date (seconds since
// 1904 with a fraction), and their conversions and display.
#pragma once

#include "engine/text/CString.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>

// A local date as listing parsers read it; month 1-12.
struct DateRecord {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// 48-bit seconds since 1 January 1904 UTC and a 16-bit fraction of a second.
struct UTCDateTime {
    uint16_t highSeconds = 0;
    uint32_t lowSeconds = 0;
    uint16_t fraction = 0;

    static constexpr int64_t kMaxSeconds = (int64_t(1) << 48) - 1;
    // Seconds from 1904 to 1970.
    static constexpr int64_t kUnixEpochOffset = 2082844800;

    int64_t Seconds() const { return (int64_t(highSeconds) << 32) | lowSeconds; }
    // Seconds since 1904, kept within the 48 bits.
    static UTCDateTime FromSeconds(int64_t seconds, uint16_t fraction = 0);
    // Seconds and nanoseconds since 1970.
    static UTCDateTime FromUnix(int64_t seconds, long nanoseconds = 0);
    int64_t UnixSeconds() const { return Seconds() - kUnixEpochOffset; }
    long Nanoseconds() const { return static_cast<long>((int64_t(fraction) * 1000000000) >> 16); }

    friend bool operator==(const UTCDateTime&, const UTCDateTime&) = default;
};

// How a caller wants dates shown: a locale and a QLocale/QDateTime format. Used as given.
struct DateFormatter {
    QLocale locale;
    QString format;
};

// The record as local time (daylight saving left to the system): month 1-12; a year below 50
// is 2000 + year, 50 to 1900 counts from 1900, larger years stand. False, out untouched, when
// the date cannot be represented.
bool DateRecordToUTCDateTime(UTCDateTime& out, const DateRecord& record);

QDateTime UTCDateTimeToCFDate(const UTCDateTime& date);
// False for an invalid date or one outside 1904 + 2^48 s.
bool CFDateToUTCDateTime(const QDateTime& date, UTCDateTime& out);

// The date alone in the current locale: style 1 long, 2 medium, anything else short.
void FormatUTCDate(const UTCDateTime& date, CString& out, const DateFormatter* formatter, int style);
// The time alone: style 0 short, 1 medium, 2 (or more) long; a negative style gives "".
void FormatUTCTime(const UTCDateTime& date, CString& out, const DateFormatter* formatter, int style);
