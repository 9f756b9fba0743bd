/*
 * Translates command codes to names and typed words back to codes through one table. CodesNaming
 * does the word search both for the command search here and for the wider one in
 * NMultiTransformer.
 */
#include "sites/history/NCommandTransformer.h"

namespace {

struct Name {
    int code;
    const char* name;
};

// In the order a search adds its clauses.
constexpr Name kNames[] = {{10, "GET"},    {11, "PUT"},   {12, "MKDIR"},     {13, "REMOVE"}, {14, "RENAME"},
                           {15, "MOVE"},   {1, "CONNECT"}, {2, "RECONNECT"}, {3, "LOGIN"},   {7, "CWD"}};

} // namespace

QString NCommandTransformer::NameOf(int code) {
    for (const Name& entry : kNames)
        if (entry.code == code) return QString::fromLatin1(entry.name);
    return QString();
}

QString NCommandTransformer::transformedValue(const QVariant& value) {
    bool number = false;
    const int code = value.toInt(&number);
    // toInt() also converts text, so a string "12" is refused by its type instead of showing as
    // MKDIR.
    if (!number || value.typeId() == QMetaType::QString) return QString();
    return NameOf(code);
}

QList<int> NCommandTransformer::CodesNaming(const QString& upperWord) {
    QList<int> codes;
    // The comparison heeds case, hence the upper-cased word: "RE" gives 13, 14 and 2.
    for (const Name& entry : kNames)
        if (QString::fromLatin1(entry.name).contains(upperWord)) codes << entry.code;
    return codes;
}

HistoryFilter NCommandTransformer::reverseTransformedValue(const QString& typed) {
    if (typed.isEmpty()) return HistoryFilter();
    const QList<int> codes = CodesNaming(typed.toUpper());
    // A filter left without clauses would still be open and show every entry.
    if (codes.isEmpty()) return HistoryFilter::Nothing();
    HistoryFilter filter;
    for (int code : codes)
        filter.AddCommand(code);
    return filter;
}
