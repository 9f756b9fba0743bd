/*
 * Builds command parameters through static factories, so each is filled with either strings or an
 * item list, and reads strings back with bounds checked.
 */
#include "engine/ftp/CommandParameter.h"

CommandParameter CommandParameter::Path(const XString& path) {
    return Strings({path});
}

CommandParameter CommandParameter::Strings(std::initializer_list<XString> strings) {
    CommandParameter parameter;
    for (const XString& text : strings) {
        if (parameter.StringCount() == kMaxStrings) break;
        parameter.iStrings.push_back(text);
    }
    return parameter;
}

// Keeps the bare pointer, so the list must outlive its use through this parameter.
CommandParameter CommandParameter::Items(const CFileInfoList* items) {
    CommandParameter parameter;
    parameter.iItems = items;
    return parameter;
}

XString CommandParameter::String(int index) const {
    if (index < 0 || index >= StringCount() || iStrings[static_cast<size_t>(index)].IsNull())
        return XString("");
    return iStrings[static_cast<size_t>(index)];
}
