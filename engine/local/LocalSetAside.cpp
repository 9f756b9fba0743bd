/*
 * Moves an item to a random hidden name in its own folder, so that something else can take its
 * place, and later deletes it or returns it. SetAside begins the hold; Discard and PutBack end it,
 * at once or with the deletion on another thread. iAside is cleared when the hold ends, and a hold
 * that nobody ended is put back by the destructor.
 */
#include "engine/local/LocalSetAside.h"

#include "engine/core/AppBridge.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    if (slash == 0) return QByteArrayLiteral("/");
    return path.left(slash);
}

// A rename that never replaces what stands at the new name.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
}

// Removes `path` with its contents on a thread of its own.
void RemoveInBackground(const QByteArray& path) {
    // The lambda holds its own copy of the path, since the thread can outlive the caller.
    std::thread([path] { DeleteLocalItem(path.constData()); }).detach();
}

} // namespace

LocalSetAside::~LocalSetAside() {
    if (IsHeld()) PutBack();
}

LocalSetAside::LocalSetAside(LocalSetAside&& other) noexcept
    : iTarget(std::move(other.iTarget)), iAside(std::move(other.iAside)), iError(other.iError) {
    // Otherwise both objects would try to put the same item back.
    other.iAside.clear();
}

LocalSetAside& LocalSetAside::operator=(LocalSetAside&& other) noexcept {
    if (this != &other) {
        if (IsHeld()) PutBack();
        iTarget = std::move(other.iTarget);
        iAside = std::move(other.iAside);
        iError = other.iError;
        other.iAside.clear();
    }
    return *this;
}

bool LocalSetAside::SetAside(const QByteArray& path) {
    iError = 0;
    // A second hold would lose the first one's hidden name.
    if (IsHeld() || path.isEmpty() || path.contains('\0')) {
        iError = EINVAL;
        return false;
    }
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const QByteArray folder = FolderOf(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "/.morlu-replaced-%016llx",
                      static_cast<unsigned long long>(random()));
        const QByteArray aside = folder + name;
        if (RenameNoReplace(path, aside) == 0) {
            iTarget = path;
            iAside = aside;
            return true;
        }
        // Only a taken name calls for a new one; any other error ends the loop.
        if (errno != EEXIST) {
            iError = errno;
            return false;
        }
    }
    iError = EEXIST;
    return false;
}

void LocalSetAside::Discard() {
    if (!IsHeld()) return;
    DeleteLocalItem(iAside.constData());
    iAside.clear();
}

bool LocalSetAside::PutBack() {
    if (!IsHeld()) return true;
    struct stat st {};
    // What now stands at the target must go first, as RenameNoReplace refuses a taken name. On
    // failure the item stays held under its hidden name.
    if (::lstat(iTarget.constData(), &st) == 0 && !DeleteLocalItem(iTarget.constData())) {
        iError = errno != 0 ? errno : EBUSY;
        return false;
    }
    if (RenameNoReplace(iAside, iTarget) != 0) {
        iError = errno;
        return false;
    }
    iAside.clear();
    return true;
}

void LocalSetAside::DiscardInBackground() {
    if (!IsHeld()) return;
    RemoveInBackground(iAside);
    iAside.clear();
}

bool LocalSetAside::PutBackInBackground() {
    if (!IsHeld()) return true;
    // The unfinished replacement steps aside under a hidden name of its own first.
    LocalSetAside replacement;
    struct stat st {};
    if (::lstat(iTarget.constData(), &st) == 0 && !replacement.SetAside(iTarget)) {
        iError = replacement.Error();
        return false;
    }
    if (RenameNoReplace(iAside, iTarget) != 0) {
        iError = errno;
        return false; // `replacement` returns to its name
    }
    iAside.clear();
    if (replacement.IsHeld()) {
        // Deleted only once the old item is back. Without Forget, the destructor of `replacement`
        // would call PutBack, which deletes what stands at iTarget: the item just restored.
        RemoveInBackground(replacement.AsidePath());
        replacement.Forget();
    }
    return true;
}
