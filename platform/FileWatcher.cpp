/*
 * Turns inotify events on local folders into EventOccurred signals. All watchers share one hub,
 * which owns the inotify descriptor and maps each watch descriptor to a path and the watchers
 * interested in it. StartWatchingPath and UpdateWatchingPaths register folders through Add; when
 * events arrive, a socket notifier calls Read, which cuts the buffer into events for Dispatch, and
 * Dispatch calls Deliver on the watchers concerned. Nothing is locked, so all of it must run on
 * one thread with an event loop.
 */
#include "platform/FileWatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>
#include <vector>

// One inotify instance for the whole program: the system allows a user few instances, shared
// by every program of that user, while a window may have many panes.
class FileWatcherHub : public QObject {
public:
    static FileWatcherHub& Shared() {
        // Never deleted, so a watcher destroyed late in program exit can still reach the hub.
        static FileWatcherHub* hub = new FileWatcherHub;
        return *hub;
    }

    // The watch descriptor, or -1 with errno set. A guard watch of a folder only tells the
    // watcher whose first folder lies in it that this folder was deleted.
    int Add(FileWatcher* watcher, const QString& path, bool guard = false) {
        // Imitates the kernel's own error for a full watch table. Guards count too: with a limit
        // of 2, one StartWatchingPath can use up both places, and the next Add fails even for a
        // folder already in the table.
        if (iLimit >= 0 && iWatches.size() >= iLimit) {
            errno = ENOSPC;
            return -1;
        }
        // Opened on first need; after a failure the next Add tries again.
        if (iFd < 0) Open();
        if (iFd < 0) return -1;
        const QByteArray native = QFile::encodeName(path);
        // IN_MASK_ADD matters when one folder is both shown and a guard: without it the later call
        // would replace the mask, and a guard would cut a full watch down to deletions. IN_ONLYDIR
        // refuses anything that is not a folder.
        const uint32_t mask = guard ? IN_DELETE | IN_ONLYDIR | IN_MASK_ADD
                                    : IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                          IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                          IN_ONLYDIR | IN_MASK_ADD;
        const int wd = inotify_add_watch(iFd, native.constData(), mask);
        if (wd < 0) return -1;
        // The kernel returns the same descriptor for a folder already watched, so several watchers
        // gather in one entry.
        Watch& watch = iWatches[wd];
        watch.path = path;
        (guard ? watch.guards : watch.users).push_back(watcher);
        return wd;
    }

    // Takes back one registration, and the kernel's watch only when neither users nor guards
    // remain. The loop must end after the match, since erasing the entry invalidates the iterator.
    void Remove(FileWatcher* watcher, const QString& path, bool guard = false) {
        for (auto it = iWatches.begin(); it != iWatches.end(); ++it) {
            if (it->path != path) continue;
            auto& list = guard ? it->guards : it->users;
            for (auto u = list.begin(); u != list.end(); ++u) {
                if (*u == watcher) {
                    list.erase(u);
                    break;
                }
            }
            if (it->users.empty() && it->guards.empty()) {
                if (iFd >= 0) inotify_rm_watch(iFd, it.key());
                iWatches.erase(it);
            }
            return;
        }
    }

    int InstanceError() const { return iOpenError; }
    qsizetype iLimit = -1;

private:
    struct Watch {
        QString path;
        std::vector<FileWatcher*> users;
        std::vector<FileWatcher*> guards;
    };

    void Open() {
        // Read loops until nothing is left, so a blocking descriptor would freeze the event loop.
        // IN_CLOEXEC keeps it out of programs we start.
        iFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (iFd < 0) {
            iOpenError = errno;
            return;
        }
        iNotifier = new QSocketNotifier(iFd, QSocketNotifier::Read, this);
        connect(iNotifier, &QSocketNotifier::activated, this, [this] { Read(); });
    }

    void Read() {
        alignas(struct inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = read(iFd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                // `len` counts the name with its padding: after the 16-byte header and a name
                // field of 16 bytes, the next event begins 32 bytes on.
                at += ssize_t(sizeof(struct inotify_event) + event->len);
                Dispatch(*event);
            }
        }
    }

    void Dispatch(const struct inotify_event& event) {
        // This event carries descriptor -1, so it must be caught before the lookup. The list is
        // copied first because a slot called by Deliver may change iWatches.
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost: every watched folder is told that something changed.
            std::vector<std::pair<QPointer<FileWatcher>, QString>> all;
            for (auto it = iWatches.begin(); it != iWatches.end(); ++it)
                for (FileWatcher* w : it->users)
                    all.emplace_back(w, it->path);
            for (auto& [w, path] : all)
                if (w) w->Deliver(path, 0);
            return;
        }
        auto it = iWatches.find(event.wd);
        // Events still queued for a watch already removed end here, as does the IN_IGNORED that
        // follows its removal.
        if (it == iWatches.end()) return;
        uint32_t flags = 0;
        // A rename inside one folder arrives as two events: the old name gives 0x200 + 0x800 =
        // 0xA00, the new one 0x100 + 0x800 = 0x900.
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) flags |= FileWatcher::kItemCreated;
        if (event.mask & (IN_DELETE | IN_MOVED_FROM)) flags |= FileWatcher::kItemRemoved;
        if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= FileWatcher::kItemRenamed;
        if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) flags |= FileWatcher::kItemModified;
        if (event.mask & IN_ATTRIB) flags |= FileWatcher::kItemMetaChanged;
        const bool self = (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
        // Copied because the entry may be erased before the path is used.
        const QString path = it->path;
        // A first folder deleted: the watcher's own descriptor of it holds back the folder's
        // IN_DELETE_SELF until it lets go, so the folder above tells.
        std::vector<QPointer<FileWatcher>> guards;
        if ((event.mask & IN_DELETE) && (event.mask & IN_ISDIR) && event.len > 0) {
            const QString name = QFile::decodeName(QByteArray(event.name));
            for (FileWatcher* w : it->guards)
                if (w->iGuardName == name) guards.emplace_back(w);
        }
        // A watcher told of a change may stop watching or go away meanwhile.
        std::vector<QPointer<FileWatcher>> users(it->users.begin(), it->users.end());
        if (event.mask & IN_IGNORED) {
            // The kernel dropped the watch (its folder went away).
            iWatches.erase(it);
        }
        for (const QPointer<FileWatcher>& w : users) {
            if (!w) continue;
            if (self) {
                // Only the first folder's own move or deletion is reported; for a further folder
                // nothing is sent.
                if (w->iRoot == path) w->Deliver(path, FileWatcher::kRootChanged);
            } else if (flags) {
                w->Deliver(path, flags);
            }
        }
        // A slot run by the loop above may have stopped the watcher, which leaves iRoot empty. The
        // path reported is the deleted folder, not the guard above it.
        for (const QPointer<FileWatcher>& w : guards)
            if (w && !w->iRoot.isEmpty()) w->Deliver(w->iRoot, FileWatcher::kRootChanged);
    }

    int iFd = -1;
    int iOpenError = 0;
    QSocketNotifier* iNotifier = nullptr;
    QHash<int, Watch> iWatches;
};

namespace {

// The folder a path lies in and the path's last name; both "" for the root.
std::pair<QString, QString> SplitLast(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || trimmed == QLatin1String("/")) return {};
    // "/home/a/" gives "/home" and "a"; "/data" gives "/" and "data". A name without a slash gives
    // two empty strings, like the root.
    return {slash == 0 ? QStringLiteral("/") : trimmed.left(slash), trimmed.mid(slash + 1)};
}

// ENOTDIR can come from IN_ONLYDIR when the path is a file, and is worded like a missing folder.
QString ReasonFor(int error) {
    switch (error) {
    case ENOSPC:
    case EMFILE:
        return QStringLiteral("the system's limit of watched folders is reached");
    case EACCES:
        return QStringLiteral("no permission to read the folder");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("the folder does not exist");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace

FileWatcher::FileWatcher(QObject* parent) : QObject(parent) {}

void FileWatcher::SetWatchLimitForTesting(int limit) {
    FileWatcherHub::Shared().iLimit = limit;
}

FileWatcher::~FileWatcher() {
    // The hub holds plain pointers to its watchers, so the registrations have to be taken back
    // before this object goes.
    StopWatchingPaths();
}

bool FileWatcher::AddWatch(const QString& path) {
    if (FileWatcherHub::Shared().Add(this, path) >= 0) return true;
    // errno is read straight after Add, before another call can change it.
    const int error = errno ? errno : FileWatcherHub::Shared().InstanceError();
    iLastError = ReasonFor(error);
    iLastFailedPath = path;
    // Sent after the error fields are set, so a slot can already read LastError.
    Q_EMIT WatchFailed(path, iLastError);
    return false;
}

void FileWatcher::RemoveWatch(const QString& path) {
    FileWatcherHub::Shared().Remove(this, path);
}

bool FileWatcher::StartWatchingPath(const QString& path) {
    // The old folders are dropped before the new one is tried, so a failure leaves nothing
    // watched. An empty path fails without a reason or a signal.
    StopWatchingPaths();
    iLastError.clear();
    iLastFailedPath.clear();
    if (path.isEmpty() || !AddWatch(path)) return false;
    iRoot = path;
    // Follows the folder itself rather than its name, for CurrentPathOfFirst. If it cannot be
    // opened, watching goes on and only that lookup answers empty.
    iRootFd = open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC | O_DIRECTORY);
    // The folder above tells when this one is deleted (not having it only costs that notice).
    const auto [parent, name] = SplitLast(path);
    // Calls the hub directly instead of AddWatch, so a failed guard sends no WatchFailed. The root
    // folder has no parent and gets no guard.
    if (!parent.isEmpty() && FileWatcherHub::Shared().Add(this, parent, true) >= 0) {
        iGuard = parent;
        iGuardName = name;
    }
    return true;
}

bool FileWatcher::UpdateWatchingPaths(const QStringList& paths) {
    bool all = true;
    QStringList wanted;
    // Duplicates and the first path are left out because each Add puts the watcher in the list
    // once more, and it would be told of a change twice.
    for (const QString& p : paths)
        if (!p.isEmpty() && p != iRoot && !wanted.contains(p)) wanted << p;
    // Old folders go before new ones are added, so their places under the system's limit are free
    // again.
    for (const QString& old : std::as_const(iOthers))
        if (!wanted.contains(old)) RemoveWatch(old);
    QStringList kept;
    for (const QString& p : std::as_const(wanted)) {
        // A folder already watched is kept without a second Add.
        if (iOthers.contains(p) || AddWatch(p)) {
            kept << p;
        } else {
            all = false;
        }
    }
    iOthers = kept;
    return all;
}

void FileWatcher::StopWatchingPaths() {
    for (const QString& p : std::as_const(iOthers))
        RemoveWatch(p);
    iOthers.clear();
    if (!iRoot.isEmpty()) RemoveWatch(iRoot);
    iRoot.clear();
    if (!iGuard.isEmpty()) FileWatcherHub::Shared().Remove(this, iGuard, true);
    iGuard.clear();
    iGuardName.clear();
    // An open descriptor keeps a deleted folder alive in the kernel, so it is closed along with
    // the watches.
    if (iRootFd >= 0) close(iRootFd);
    iRootFd = -1;
}

QStringList FileWatcher::WatchedPaths() const {
    QStringList all;
    if (!iRoot.isEmpty()) all << iRoot;
    return all + iOthers;
}

QString FileWatcher::CurrentPathOfFirst() const {
    if (iRootFd < 0) return {};
    char target[4096];
    // The kernel keeps this link pointing at the folder's present path, also after a rename.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(iRootFd);
    const ssize_t n = readlink(link.constData(), target, sizeof target - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length comes from `n`.
    const QString path = QFile::decodeName(QByteArray(target, int(n)));
    // The kernel adds this suffix once the folder is deleted.
    if (path.endsWith(QStringLiteral(" (deleted)"))) return {};
    return path;
}

// Directly connected slots run before this returns and may delete the watcher, so nothing may
// touch the object after the signal.
void FileWatcher::Deliver(const QString& path, uint32_t flags) {
    Q_EMIT EventOccurred(path, flags);
}
