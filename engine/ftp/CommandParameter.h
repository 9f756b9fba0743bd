// The parameter a command is started with, in one of the forms the command table knows:
// nothing, one path, a few strings, or an item list. The client takes copies of what the
// command needs; the caller keeps what it passed.
#pragma once

#include "engine/text/XString.h"

#include <initializer_list>
#include <vector>

class CFileInfoList;

class CommandParameter {
public:
    static constexpr int kMaxStrings = 4;

    // No parameter.
    CommandParameter() = default;

    static CommandParameter Path(const XString& path);
    // At most four strings are kept; the rest are ignored.
    static CommandParameter Strings(std::initializer_list<XString> strings);
    // The list is copied by the client when the command is stored; null is no list.
    static CommandParameter Items(const CFileInfoList* items);

    // The string at the index, "" when there is none.
    XString String(int index) const;
    int StringCount() const { return static_cast<int>(iStrings.size()); }
    const CFileInfoList* ItemList() const { return iItems; }

private:
    std::vector<XString> iStrings;
    const CFileInfoList* iItems = nullptr;
};
