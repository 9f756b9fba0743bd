/*
 * Builds one filter from whatever was typed: "13" finds status 13 as well as entries with "13" in
 * their item or result.
 */
#include "sites/history/NMultiTransformer.h"

#include "sites/history/NCommandTransformer.h"

HistoryFilter NMultiTransformer::reverseTransformedValue(const QString& typed) {
    if (typed.isEmpty()) return HistoryFilter();
    HistoryFilter filter;
    bool number = false;
    const int status = typed.trimmed().toInt(&number);
    if (number && status != 0) filter.SetStatus(status);
    for (int code : NCommandTransformer::CodesNaming(typed.toUpper()))
        filter.AddCommand(code);
    // Added for any typed text, so a word that names no command still searches.
    filter.SetText(typed);
    return filter;
}
