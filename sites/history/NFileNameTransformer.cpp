#include "sites/history/NFileNameTransformer.h"

QString NFileNameTransformer::transformedValue(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) return QString();
    QString item = value.toString();
    const qsizetype arrow = item.indexOf(QStringLiteral(" --> "));
    if (arrow >= 0) item.truncate(arrow);
    // The last component, as a path's is: a trailing separator does not count.
    while (item.size() > 1 && item.endsWith(QLatin1Char('/')))
        item.chop(1);
    const qsizetype slash = item.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 && item.size() > 1 ? item.mid(slash + 1) : item;
}
