#include "engine/core/ArgList.h"

#include <cstdarg>
#include <cstdio>

void ArgList::Add(std::string argument) {
    if (argument.size() > kMaxArgument) argument.resize(kMaxArgument);
    fArgs.push_back(std::move(argument));
    // The strings may have moved with the vector, so the pointers are made anew.
    fArgv.clear();
    for (std::string& arg : fArgs)
        fArgv.push_back(arg.data());
    fArgv.push_back(nullptr);
}

void ArgListAddFormat(ArgList& list, const char* format, ...) {
    char buffer[ArgList::kMaxArgument + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    va_end(args);
    list.Add(n < 0 ? std::string() : std::string(buffer));
}
