/*
 * Turns a date into local time and joins the locale's short date with a 24-hour time, whatever
 * clock the locale prefers.
 */
#include "sites/history/NDateTransformer.h"

#include <QDateTime>
#include <QLocale>

QVariant NDateTransformer::transformedValue(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QVariant();
    if (value.typeId() != QMetaType::QDateTime) return QString();
    const QDateTime local = value.toDateTime().toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           local.time().toString(QStringLiteral("HH:mm:ss"));
}
