/*
 * Moves dates between a broken-down local record, 48-bit seconds since 1904 with a 16-bit
 * fraction, and QDateTime, and formats them for display. The conversions pass through Unix time by
 * adding or subtracting kUnixEpochOffset. Those that return bool refuse a result outside the 48
 * bits, while FromSeconds clamps it. Both format functions first turn the stored UTC moment into
 * local time, then apply the caller's formatter or a numbered style in the default locale.
 */
#include "engine/text/DateTime.h"

#include <QTimeZone>
#include <ctime>

namespace {

// The system has no medium style: the long form without the weekday and with short month
// names ("Friday, January 5, 2024" -> "Jan 5, 2024").
QString MediumDateFormat(const QLocale& locale) {
    QString f = locale.dateFormat(QLocale::LongFormat);
    // The forms with separators must go before the bare "dddd", or a stray comma would remain:
    // "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" and then "MMM d, yyyy".
    for (const char* weekday : {"dddd, ", "dddd ", ", dddd", " dddd", "dddd"})
        f.remove(QLatin1String(weekday));
    f.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    return f.trimmed();
}

// The long time without its zone ("h:mm:ss AP t" -> "h:mm:ss AP").
QString MediumTimeFormat(const QLocale& locale) {
    const QString longFormat = locale.timeFormat(QLocale::LongFormat);
    QString f;
    bool quoted = false;
    for (QChar c : longFormat) {
        // Quoted parts of a format are literal text, so a 't' inside them is kept.
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) continue;
        f.append(c);
    }
    return f.trimmed();
}

QDateTime LocalTime(const UTCDateTime& date) {
    return UTCDateTimeToCFDate(date).toLocalTime();
}

} // namespace

UTCDateTime UTCDateTime::FromSeconds(int64_t seconds, uint16_t fraction) {
    // A moment before 1904 becomes exactly the start of 1904 with no fraction; one beyond the top
    // is clamped but keeps its fraction.
    if (seconds < 0) seconds = 0, fraction = 0;
    if (seconds > kMaxSeconds) seconds = kMaxSeconds;
    UTCDateTime d;
    d.highSeconds = static_cast<uint16_t>(seconds >> 32);
    d.lowSeconds = static_cast<uint32_t>(seconds & 0xFFFFFFFF);
    d.fraction = fraction;
    return d;
}

UTCDateTime UTCDateTime::FromUnix(int64_t seconds, long nanoseconds) {
    if (nanoseconds < 0 || nanoseconds >= 1000000000) nanoseconds = 0;
    // Scales to 1/65536 s: 500000000 ns gives 32768. Shifting before dividing keeps the precision,
    // and 999999999 ns still fits as 65535.
    const auto fraction = static_cast<uint16_t>((int64_t(nanoseconds) << 16) / 1000000000);
    return FromSeconds(seconds + kUnixEpochOffset, fraction);
}

bool DateRecordToUTCDateTime(UTCDateTime& out, const DateRecord& record) {
    int64_t year = record.year;
    // So 24 becomes 2024, 99 becomes 1999, 124 becomes 2024 and 2024 stays.
    if (year < 50)
        year += 2000;
    else if (year <= 1900)
        year += 1900;
    std::tm tm{};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = record.month - 1;
    tm.tm_mday = record.day;
    tm.tm_hour = record.hour;
    tm.tm_min = record.minute;
    tm.tm_sec = record.second;
    tm.tm_isdst = -1;
    tm.tm_wday = -1; // mktime sets it on success; -1 is also a valid time
    // mktime normalises fields that are out of range instead of refusing them, so 31 April comes
    // out as 1 May.
    const time_t t = std::mktime(&tm);
    if (tm.tm_wday < 0) return false;
    const int64_t since1904 = int64_t(t) + UTCDateTime::kUnixEpochOffset;
    if (since1904 < 0 || since1904 > UTCDateTime::kMaxSeconds) return false;
    out = UTCDateTime::FromSeconds(since1904);
    return true;
}

QDateTime UTCDateTimeToCFDate(const UTCDateTime& date) {
    const qint64 ms = date.UnixSeconds() * 1000 + ((int64_t(date.fraction) * 1000) >> 16);
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

bool CFDateToUTCDateTime(const QDateTime& date, UTCDateTime& out) {
    if (!date.isValid()) return false;
    const qint64 ms = date.toMSecsSinceEpoch();
    qint64 seconds = ms / 1000;
    qint64 rest = ms % 1000;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 ms becomes second -1
    // plus 999 ms. The fraction must count forward from its second.
    if (rest < 0) rest += 1000, --seconds;
    const int64_t since1904 = seconds + UTCDateTime::kUnixEpochOffset;
    if (since1904 < 0 || since1904 > UTCDateTime::kMaxSeconds) return false;
    out = UTCDateTime::FromSeconds(since1904, static_cast<uint16_t>((rest << 16) / 1000));
    return true;
}

void FormatUTCDate(const UTCDateTime& date, CString& out, const DateFormatter* formatter, int style) {
    const QDateTime local = LocalTime(date);
    // A formatter overrides `style` and gets the full date and time, so its format alone decides
    // which parts appear.
    if (formatter) {
        out.AssignCFString(formatter->locale.toString(local, formatter->format));
        return;
    }
    const QLocale locale;
    QString text;
    if (style == 1)
        text = locale.toString(local.date(), QLocale::LongFormat);
    else if (style == 2)
        text = locale.toString(local.date(), MediumDateFormat(locale));
    else
        text = locale.toString(local.date(), QLocale::ShortFormat);
    out.AssignCFString(text);
}

void FormatUTCTime(const UTCDateTime& date, CString& out, const DateFormatter* formatter, int style) {
    const QDateTime local = LocalTime(date);
    if (formatter) {
        out.AssignCFString(formatter->locale.toString(local, formatter->format));
        return;
    }
    const QLocale locale;
    QString text(QLatin1String(""));
    if (style == 0)
        text = locale.toString(local.time(), QLocale::ShortFormat);
    else if (style == 1)
        text = locale.toString(local.time(), MediumTimeFormat(locale));
    else if (style >= 2)
        // The zone name needs the date as well; a time alone would show none.
        text = locale.toString(local, locale.timeFormat(QLocale::LongFormat));
    out.AssignCFString(text);
}
