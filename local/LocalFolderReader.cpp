/*
 * Turns directory entries, single paths and mounted volumes into file entries. ReadFolder and
 * ReadItem both take the item's own lstat data, derive the attribute bits with AttributesOf and
 * store the lot through Fill, so an item looks the same whichever way it was read. ReadVolumes
 * fills its entries itself, since a volume has a capacity instead of a file size. No state is kept
 * between calls.
 */
#include "local/LocalFolderReader.h"

#include "engine/text/DisplayName.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalFolderReader {

namespace {

// The stat data describes the item itself, so a link is recognised as one; the folder descriptor
// and name serve only to look up what the link leads to.
uint32_t AttributesOf(const struct stat& st, int dirFd, const char* name, const QString& displayName,
                      const Options& options) {
    uint32_t bits = 0;
    if (S_ISDIR(st.st_mode)) bits |= kFileFolder;
    if (S_ISLNK(st.st_mode)) {
        bits |= kFileLink;
        // A link to a folder can be entered like the folder it leads to.
        struct stat target;
        // Flag 0 follows the link. A dangling link fails here and simply stays a link without the
        // folder bit.
        if (fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) bits |= kFileFolder;
    }
    if (name[0] == '.') bits |= kFileHidden;
    if (!(bits & (kFileFolder | kFileLink)) && !options.zipTypes.isEmpty()) {
        const qsizetype dot = displayName.lastIndexOf(QLatin1Char('.'));
        // The dot must not come first: "a.zip" has it at 1 and gives "zip", while ".zip" has it at
        // 0 and is a hidden file without an extension.
        if (dot > 0 && options.zipTypes.contains(displayName.mid(dot + 1), Qt::CaseInsensitive))
            bits |= kFileArchive;
    }
    return bits;
}

void Fill(FileInfoClass& entry, const QByteArray& path, const char* name, const struct stat& st,
          uint32_t bits, const QString& displayName) {
    const UTCDateTime time = UTCDateTime::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    const QByteArray permissions = PermissionText(st.st_mode);
    // Folders and special files get size 0; a link's size is the length of its target text.
    const uint64_t size = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? uint64_t(st.st_size) : 0;
    entry.InitWithPathAndID(path.constData(), name, size, bits, &time, permissions.constData(),
                            uint64_t(st.st_ino));
    entry.iDisplayName.AssignCFString(displayName);
}

} // namespace

QByteArray PermissionText(unsigned mode) {
    QByteArray text(10, '-');
    if (S_ISDIR(mode))
        text[0] = 'd';
    else if (S_ISLNK(mode))
        text[0] = 'l';
    static const char kLetters[] = "rwxrwxrwx";
    // The mask starts at the owner's read bit and moves right in step with the letters: 0644 sets
    // places 1, 2, 4 and 7, giving "-rw-r--r--".
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i)) text[i + 1] = kLetters[i];
    return text;
}

bool ReadFolder(CFileInfoList& list, const QString& folder, const Options& options) {
    const QByteArray native = QFile::encodeName(folder);
    const int dirFd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    // On success the stream owns the descriptor and closedir closes both; only after a failure
    // must it be closed by hand. The fstatat calls below share it while the stream is open.
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return false;
    }
    QByteArray base = native;
    if (!base.endsWith('/')) base += '/';
    bool complete = true;
    while (struct dirent* d = readdir(dir)) {
        if (options.stop && options.stop->load(std::memory_order_relaxed)) {
            complete = false;
            break;
        }
        const char* name = d->d_name;
        // Matches exactly "." and "..", so a name such as "..x" still counts as a hidden item.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (name[0] == '.' && !options.showHidden) continue;
        struct stat st;
        // An item that vanished since readdir is left out without failing the read. The entry is
        // added only after this test, so no empty one stays in the list.
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const QString displayName = ShowControlCharacters(QFile::decodeName(name));
        FileInfoClass* entry = list.AddNew();
        Fill(*entry, base + name, name, st, AttributesOf(st, dirFd, name, displayName, options), displayName);
    }
    closedir(dir);
    return complete;
}

bool ReadItem(FileInfoClass& entry, const QString& path, const Options& options) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (lstat(native.constData(), &st) != 0) return false;
    const qsizetype slash = native.lastIndexOf('/');
    // "/home/a.txt" splits into "/home" and "a.txt"; "/etc" has its slash at 0, so its parent is
    // "/".
    const QByteArray parent = slash > 0 ? native.left(slash) : QByteArray("/");
    const QByteArray name = native.mid(slash + 1);
    // A parent that cannot be opened is no failure: only the look at a link's target is lost, and
    // the other bits come from the lstat above.
    const int dirFd = open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QString displayName = ShowControlCharacters(QFile::decodeName(name));
    const uint32_t bits = AttributesOf(st, dirFd, name.constData(), displayName, options);
    if (dirFd >= 0) close(dirFd);
    Fill(entry, native, name.constData(), st, bits, displayName);
    return true;
}

bool ReadVolumes(CFileInfoList& list) {
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        const QString root = volume.rootPath();
        const QByteArray type = volume.fileSystemType();
        // Kernel and memory file systems are no places for a user's files.
        static const QByteArrayList kSkipped = {"proc",    "sysfs",       "devtmpfs", "devpts",   "cgroup",
                                                "cgroup2", "securityfs",  "debugfs",  "tracefs",  "pstore",
                                                "mqueue",  "bpf",         "fusectl",  "configfs", "hugetlbfs",
                                                "autofs",  "binfmt_misc", "overlay",  "nsfs",     "squashfs"};
        // The root is exempt from both filters, so it is listed even when its own type is in the
        // skipped list, such as overlay.
        if (root != QLatin1String("/") && kSkipped.contains(type)) continue;
        if (root != QLatin1String("/") &&
            (root.startsWith(QLatin1String("/proc")) || root.startsWith(QLatin1String("/sys")) ||
             root.startsWith(QLatin1String("/dev")) || root.startsWith(QLatin1String("/run")) ||
             root.startsWith(QLatin1String("/snap"))))
            continue;
        QString name = volume.displayName();
        if (root == QLatin1String("/")) name = QStringLiteral("/");
        const QByteArray native = QFile::encodeName(root);
        struct stat st;
        if (stat(native.constData(), &st) != 0) continue;
        FileInfoClass* entry = list.AddNew();
        const UTCDateTime time = UTCDateTime::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        // The size field holds the volume's whole capacity, not the space in use.
        entry->InitWithPathAndID(native.constData(), QFile::encodeName(name).constData(),
                                 uint64_t(volume.bytesTotal()), kFileFolder | kFileVolumeOrTop, &time,
                                 PermissionText(st.st_mode).constData(), uint64_t(st.st_ino));
        entry->iDisplayName.AssignCFString(ShowControlCharacters(name));
    }
    return true;
}

} // namespace LocalFolderReader
