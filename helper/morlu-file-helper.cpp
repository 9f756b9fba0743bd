// The privileged helper of Morlu FTP: a few fixed file operations, run as root through pkexec
// after the user authenticated. It takes its operation and then absolute paths after "--"
// (a path that begins with "-" is a path there), and never follows a symbolic link at the last
// component of a path: a link in the way of a new item refuses the operation, and a link is
// copied, moved or removed as the link itself. The program passes absolute paths; a relative
// one is taken from the working folder.
//
//   morlu-file-helper copy   -- SOURCE DESTINATION   copy a file, link or folder tree to a new name
//   morlu-file-helper move   -- SOURCE DESTINATION   rename, or copy and then remove across file systems
//   morlu-file-helper mkdir  -- FOLDER               make one folder
//   morlu-file-helper remove -- PATH                 remove a file, link or folder tree
//
// Exit status: 0 done, 1 wrong use, 2 the operation failed, 3 refused (a link at the last
// component, or an item in the way). Nothing is ever replaced.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kUsage = 1, kFailed = 2, kRefused = 3;

int Fail(const std::string& what, int error) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), std::strerror(error));
    return kFailed;
}

int Refuse(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return kRefused;
}

// The folder of a path opened (its own links followed, as the path says) and the last
// component's name.
struct Place {
    int folder = -1;
    std::string name;
    ~Place() {
        if (folder >= 0) ::close(folder);
    }
};

bool Split(const std::string& path, Place& place) {
    if (path.empty() || path.back() == '/') return false;
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (place.name.empty() || place.name == "." || place.name == "..") return false;
    place.folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return place.folder >= 0;
}

int CopyFileAt(int fromFolder, const char* fromName, int toFolder, const char* toName, mode_t mode) {
    const int in = ::openat(fromFolder, fromName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return errno;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return ENOTSUP;
    }
    const int out = ::openat(toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) error = errno;
            break;
        }
        for (ssize_t done = 0; done < got && !error;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno != EINTR) error = errno;
            if (put > 0) done += put;
        }
        if (error) break;
    }
    ::close(in);
    if (::close(out) != 0 && !error) error = errno;
    if (!error) ::fchownat(toFolder, toName, info.st_uid, info.st_gid, AT_SYMLINK_NOFOLLOW);
    if (error) ::unlinkat(toFolder, toName, 0);
    return error;
}

int RemoveAt(int folder, const char* name);

int CopyAt(int fromFolder, const char* fromName, int toFolder, const char* toName) {
    struct stat info {};
    if (::fstatat(fromFolder, fromName, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(info.st_mode)) {
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlinkat(fromFolder, fromName, target.data(), PATH_MAX);
        if (length < 0) return errno;
        target[size_t(length)] = 0;
        if (::symlinkat(target.data(), toFolder, toName) != 0) return errno;
        ::fchownat(toFolder, toName, info.st_uid, info.st_gid, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    if (S_ISREG(info.st_mode)) return CopyFileAt(fromFolder, fromName, toFolder, toName, info.st_mode);
    if (!S_ISDIR(info.st_mode)) return ENOTSUP;
    if (::mkdirat(toFolder, toName, 0700) != 0) return errno;
    const int from = ::openat(fromFolder, fromName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int to = ::openat(toFolder, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = from < 0 || to < 0 ? errno : 0;
    DIR* listing = error ? nullptr : ::fdopendir(::dup(from));
    if (!error && !listing) error = errno;
    while (listing && !error) {
        errno = 0;
        dirent* entry = ::readdir(listing);
        if (!entry) {
            error = errno;
            break;
        }
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        error = CopyAt(from, entry->d_name, to, entry->d_name);
    }
    if (listing) ::closedir(listing);
    if (!error) {
        ::fchmod(to, info.st_mode & 07777);
        ::fchown(to, info.st_uid, info.st_gid);
    }
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    if (error) RemoveAt(toFolder, toName);
    return error;
}

int RemoveAt(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ::unlinkat(folder, name, 0) == 0 ? 0 : errno;
    const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) return errno;
    DIR* listing = ::fdopendir(inner);
    if (!listing) {
        const int error = errno;
        ::close(inner);
        return error;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.emplace_back(entry->d_name);
    int error = 0;
    for (const std::string& child : names)
        if (const int failed = RemoveAt(::dirfd(listing), child.c_str()); failed && !error) error = failed;
    ::closedir(listing);
    if (error) return error;
    return ::unlinkat(folder, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// A new item's place: free, and not a link.
int CheckFree(const Place& place, const std::string& path) {
    struct stat info {};
    if (::fstatat(place.folder, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return Refuse(path + (S_ISLNK(info.st_mode) ? ": a symbolic link is in the way" : ": an item is in the way"));
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: morlu-file-helper copy|move|mkdir|remove -- PATH...\n");
    return kUsage;
}

} // namespace

int main(int argc, char** argv) {
    ::umask(022);
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) return Usage();
    const std::string operation = argv[1];
    std::vector<std::string> paths(argv + 3, argv + argc);
    const size_t wanted = operation == "copy" || operation == "move" ? 2 : operation == "mkdir" || operation == "remove" ? 1 : 0;
    if (!wanted || paths.size() != wanted) return Usage();
    std::vector<Place> places(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!Split(paths[i], places[i])) return Fail(paths[i], errno ? errno : EINVAL);

    if (operation == "mkdir") {
        if (const int refused = CheckFree(places[0], paths[0])) return refused;
        return ::mkdirat(places[0].folder, places[0].name.c_str(), 0755) == 0 ? 0 : Fail(paths[0], errno);
    }
    if (operation == "remove") {
        const int error = RemoveAt(places[0].folder, places[0].name.c_str());
        return error ? Fail(paths[0], error) : 0;
    }
    if (const int refused = CheckFree(places[1], paths[1])) return refused;
    if (operation == "move") {
        if (::renameat2(places[0].folder, places[0].name.c_str(), places[1].folder, places[1].name.c_str(),
                        RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EXDEV) return Fail(paths[0], errno);
    }
    if (const int error = CopyAt(places[0].folder, places[0].name.c_str(), places[1].folder, places[1].name.c_str()))
        return Fail(paths[0], error);
    if (operation == "move") {
        // The source goes only once its copy is complete.
        if (const int error = RemoveAt(places[0].folder, places[0].name.c_str())) return Fail(paths[0], error);
    }
    return 0;
}
