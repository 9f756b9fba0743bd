#include "sites/history/NStatusTransformer.h"

namespace {

// The number right before "B of" and the one right after it differ.
bool EndedEarly(const QString& description) {
    const QStringList parts = description.split(QStringLiteral("B of "));
    if (parts.size() < 2) return false;
    // The transfer clients write " Sent %llu B of %llu B.": the last run of digits before the
    // split against the leading digits after it.
    const QString before = parts[0];
    qsizetype end = before.size();
    while (end > 0 && !before[end - 1].isDigit())
        --end;
    qsizetype start = end;
    while (start > 0 && before[start - 1].isDigit())
        --start;
    const QString after = parts[1].trimmed();
    qsizetype length = 0;
    while (length < after.size() && after[length].isDigit())
        ++length;
    const qulonglong done = before.mid(start, end - start).toULongLong();
    const qulonglong total = after.left(length).toULongLong();
    return done != total;
}

} // namespace

QString NStatusTransformer::transformedValue(const QVariant& value) {
    bool number = false;
    const int status = value.toInt(&number);
    if (!number || value.typeId() == QMetaType::QString) return QString();
    return status == 0 ? QStringLiteral("-") : QString::number(status);
}

HistoryFilter NStatusTransformer::reverseTransformedValue(const QString& typed) {
    if (typed.isEmpty()) return HistoryFilter();
    HistoryFilter filter;
    filter.SetStatus(typed.trimmed().toInt());
    return filter;
}

NStatusTransformer::Look NStatusTransformer::LookOf(int status, const QString& description) {
    if (status == 226 && EndedEarly(description)) return Look::Failure;
    if (status >= 1 && status <= 299) return Look::Success;
    if (status >= 300 && status <= 399) return Look::Redirect;
    if (status == 0) return Look::Plain;
    return Look::Failure;
}
