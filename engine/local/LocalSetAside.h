// An item that a download replaces, kept under a hidden name beside it until the replacement is
// complete: the new file committed, or the new folder's walk ended without failure. Only then
// is the old item removed; a failure or a stop puts it back under its own name, after the
// unfinished replacement went. The same for any kind of item: a file, a folder with its
// contents, or a link (the link itself, never what it points to).
//
// The hidden name is in the same folder, so that moving the item aside and back is a rename on
// one file system and never copies anything; it is never an existing name.
#pragma once

#include <QByteArray>
#include <QString>

class LocalSetAside {
public:
    LocalSetAside() = default;
    // A set-aside item nobody settled is put back.
    ~LocalSetAside();
    LocalSetAside(LocalSetAside&& other) noexcept;
    LocalSetAside& operator=(LocalSetAside&& other) noexcept;
    LocalSetAside(const LocalSetAside&) = delete;
    LocalSetAside& operator=(const LocalSetAside&) = delete;

    // Moves the item at `path` aside. False with Error() set (nothing moved).
    bool SetAside(const QByteArray& path);
    bool IsHeld() const { return !iAside.isEmpty(); }
    const QByteArray& Target() const { return iTarget; }
    // The hidden name the item waits under.
    const QByteArray& AsidePath() const { return iAside; }

    // The replacement is complete: the old item goes with its contents.
    void Discard();
    // The replacement failed: what stands at the path now goes, and the old item comes back.
    // False when it could not (Error() set; the item stays under its hidden name).
    bool PutBack();
    // Lets go of the item where it waits, touching nothing (it could not be put back).
    void Forget() { iAside.clear(); }
    // The same for the main thread, which only renames: what goes (the old item, or the
    // unfinished replacement) is removed by a thread of its own.
    void DiscardInBackground();
    bool PutBackInBackground();

    int Error() const { return iError; }

private:
    QByteArray iTarget;
    QByteArray iAside;
    int iError = 0;
};
