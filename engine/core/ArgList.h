// An argument vector for starting a command-line tool: copies of the arguments and, behind the
// last one, the null entry that exec wants.
#pragma once

#include <string>
#include <vector>

class ArgList {
public:
    static constexpr size_t kMaxArgument = 1023; // longer arguments are cut

    ArgList() { fArgv.push_back(nullptr); }
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;

    void Add(std::string argument);
    int Count() const { return static_cast<int>(fArgs.size()); }
    const std::string& At(int index) const { return fArgs.at(static_cast<size_t>(index)); }
    // The arguments followed by a null entry; valid until the next Add.
    char* const* Argv() const { return fArgv.data(); }

private:
    std::vector<std::string> fArgs;
    std::vector<char*> fArgv;
};

// Appends one argument formatted like printf.
void ArgListAddFormat(ArgList& list, const char* format, ...) __attribute__((format(printf, 2, 3)));
