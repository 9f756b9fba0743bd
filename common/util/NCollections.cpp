#include "common/util/NCollections.h"

namespace {

// A text accepts the same characters held as UTF-8 bytes; other kinds only their own.
bool OneWay(const QVariant& a, const QVariant& b) {
    // Only values of one kind compare: a number is no text that happens to spell it.
    if (a.metaType() == b.metaType()) return a == b;
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QByteArray)
        return a.toString() == QString::fromUtf8(b.toByteArray());
    return false;
}

} // namespace

qsizetype NCollections::indexOfObject(const QVariantList& list, const QVariant& object) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (OneWay(list[i], object) || OneWay(object, list[i])) return i;
    return kNotFound;
}

bool NCollections::containsObject(const QVariantList& list, const QVariant& object) {
    return indexOfObject(list, object) != kNotFound;
}

bool NCollections::ContainsInsensitiveString(const QStringList& list, const QString& string) {
    return list.contains(string, Qt::CaseInsensitive);
}

int NCollections::PathNameCompare(const QUrl& a, const QUrl& b) {
    const QString na = a.fileName(), nb = b.fileName();
    return QString::compare(na.isEmpty() ? a.path().section(QLatin1Char('/'), -2, -2) : na,
                            nb.isEmpty() ? b.path().section(QLatin1Char('/'), -2, -2) : nb,
                            Qt::CaseSensitive);
}
