// What the local walks share: reading one folder's names at once (so a deep walk holds no more
// than one folder open at a time) and the folders on the way down, so that a folder met again
// below itself (a bind mount of a parent) is not entered again.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace LocalWalkFolder {

// The names in the folder except "." and ".."; false when it cannot be opened.
bool ReadNames(const std::string& folder, std::vector<std::string>& names);

// The folder path, a '/' unless it ends with one, and the name.
std::string Child(const std::string& folder, const std::string& name);

class Ancestors {
public:
    // False when the folder is already on the way down; else it is added.
    bool Enter(const struct stat& folder);
    void Leave() { fStack.pop_back(); }

private:
    std::vector<std::pair<dev_t, ino_t>> fStack;
};

} // namespace LocalWalkFolder
