// Watches local folders for changes of their contents through inotify, in place of the FSEvents
// stream a local pane asks for: one first folder (the one shown) and any number of further
// folders (the expanded ones). Each change is reported as the folder it happened in, with flags
// in the FSEvents form the panes read. Events come on the main thread's event loop.
//
// A folder that cannot be watched (the system's limit of watches or instances reached, no
// right to read it) is not taken as watched: the failure is reported and IsWatching answers no
// for it, so that the pane can say so instead of silently going stale.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

class FileWatcher : public QObject {
    Q_OBJECT
public:
    // Flags of an event, as FSEvents numbers them.
    enum Flags : uint32_t {
        kRootChanged = 0x20, // the first folder itself was moved or deleted
        kItemCreated = 0x100,
        kItemRemoved = 0x200,
        kItemMetaChanged = 0x400,
        kItemRenamed = 0x800,
        kItemModified = 0x1000,
    };

    explicit FileWatcher(QObject* parent = nullptr);
    ~FileWatcher() override;

    // Watches exactly this folder (the first path), dropping every other; false when it cannot
    // be watched (see LastError).
    bool StartWatchingPath(const QString& path);
    // The watched folders become the first path plus these; folders that cannot be watched are
    // reported and left out. Answers whether all of them are watched.
    bool UpdateWatchingPaths(const QStringList& paths);
    void StopWatchingPaths();
    // Whether the first path is watched.
    bool IsWatchingPaths() const { return !iRoot.isEmpty(); }
    QString FirstPath() const { return iRoot; }
    QStringList WatchedPaths() const;
    // Where the first folder is now, followed through renames and moves on its file system:
    // empty when it is gone or nothing is watched.
    QString CurrentPathOfFirst() const;
    // The reason the last folder that could not be watched failed ("" when none failed).
    QString LastError() const { return iLastError; }
    QString LastFailedPath() const { return iLastFailedPath; }

    // Tests play the system's limit of watches with this many watches in all (-1: no limit of
    // our own).
    static void SetWatchLimitForTesting(int limit);

Q_SIGNALS:
    // `path` is the folder the change happened in, without a trailing '/'.
    void EventOccurred(const QString& path, uint32_t flags);
    // A folder could not be watched; `reason` says why in the user's words.
    void WatchFailed(const QString& path, const QString& reason);

private:
    friend class FileWatcherHub;
    bool AddWatch(const QString& path);
    void RemoveWatch(const QString& path);
    void Deliver(const QString& path, uint32_t flags);

    QString iRoot;
    int iRootFd = -1; // O_PATH descriptor of the first folder, to follow it when it moves
    // The folder above the first one, watched for the first one's deletion, and its name there.
    QString iGuard;
    QString iGuardName;
    QStringList iOthers;
    QString iLastError;
    QString iLastFailedPath;
};
