/*
 * The two directions share only the 16-bit limit and keep no state, so a mode from 0 to 65535
 * comes back unchanged after a round trip.
 */
#include "common/util/NChModTransformer.h"

#include <cstdint>

QVariant NChModTransformer::transformedValue(const QVariant& number) const {
    if (!number.isValid() || number.isNull()) return QVariant();
    const auto bits = static_cast<uint16_t>(number.toLongLong());
    return QString::asprintf("%03o", unsigned(bits));
}

QVariant NChModTransformer::reverseTransformedValue(const QVariant& text) const {
    if (!text.isValid() || text.isNull()) return QVariant();
    const QString s = text.toString();
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    // Only the low 16 bits are kept, so the sum may wrap freely.
    uint32_t value = 0;
    // For "644" the value goes 6, 6*8+4 = 52, 52*8+4 = 420; "698" stops at the 9 and gives 6.
    for (; i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('7'); ++i)
        value = (value << 3 | uint32_t(s[i].unicode() - '0')) & 0xFFFFFF;
    if (negative) value = 0u - value;
    return int(static_cast<uint16_t>(value));
}
