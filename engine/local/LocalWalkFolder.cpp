/*
 * Lists a folder's names into memory, joins paths, and keeps a stack of device and inode pairs for
 * the folders a walk is inside.
 */
#include "engine/local/LocalWalkFolder.h"

#include <algorithm>
#include <dirent.h>

namespace LocalWalkFolder {

bool ReadNames(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return true;
}

std::string Child(const std::string& folder, const std::string& name) {
    std::string path = folder;
    // An empty folder and "/" both give "/name".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// A refused folder was not pushed, so Leave may follow only an Enter that answered true.
bool Ancestors::Enter(const struct stat& folder) {
    const std::pair<dev_t, ino_t> id(folder.st_dev, folder.st_ino);
    if (std::find(fStack.begin(), fStack.end(), id) != fStack.end()) return false;
    fStack.push_back(id);
    return true;
}

} // namespace LocalWalkFolder
