/*
 * Copies, moves or links local items on a worker thread, asking the user through iPortComm when an
 * item is in the way or a step fails. MoveOrCopy checks the request and starts Run, which adds up
 * the sizes and hands the sources to DoItem. DoItem settles the destination, then works under a
 * temporary part name that CommitCopy turns into the real one. Items refused for lack of rights
 * gather in iCopyByFinder and are offered together to the privileged helper at the end. Abort and
 * Shutdown set a flag that the worker polls, and iChanged is shared under its lock.
 */
#include "local/NLocalCopier.h"

#include "engine/core/EngineClock.h"
#include "engine/records/CUserAnswers.h"
#include "engine/text/DateTime.h"
#include "local/NMacFS.h"
#include "local/NPrivilegedHelper.h"
#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One mebibyte for each read; the stop flag is tested and progress sent once per chunk, so this
// also sets how quickly a large file reacts to Abort.
constexpr size_t kChunk = 1 << 20;

QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

bool Lstat(const QString& path, struct stat* info) {
    return ::lstat(Native(path).constData(), info) == 0;
}

// Uses lstat, so a dangling link counts as existing and is treated as an item in the way.
bool Exists(const QString& path) {
    struct stat info {};
    return Lstat(path, &info);
}

QString Parent(const QString& path) {
    const QString parent = QFileInfo(path).path();
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

QString Name(const QString& path) {
    return QFileInfo(path).fileName();
}

// Regular-file bytes below the path (links not followed); the stop test runs between entries.
uint64_t TreeSize(const QByteArray& path, const std::function<bool()>& stop) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) return 0;
    if (S_ISREG(info.st_mode)) return uint64_t(info.st_size);
    if (!S_ISDIR(info.st_mode)) return 0;
    uint64_t sum = 0;
    DIR* folder = ::opendir(path.constData());
    // A folder that cannot be opened counts as 0 bytes; the copy itself reports the error later. A
    // stop likewise just cuts the sum short.
    if (!folder) return 0;
    while (dirent* entry = ::readdir(folder)) {
        if (stop()) break;
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        sum += TreeSize(path + '/' + entry->d_name, stop);
    }
    ::closedir(folder);
    return sum;
}

// These two errors are the ones administrator rights may cure, so they lead to kDenied and the
// helper pass instead of an error message.
bool Denied(int error) {
    return error == EACCES || error == EPERM;
}

} // namespace

NLocalCopier::NLocalCopier() {
    iThreadShouldStop.Set(false);
    // Held as a function so that it can be replaced. An empty answer means success; other text is
    // the failure shown to the user.
    iPrivileged = [](const QString& operation, const QStringList& paths, const std::function<bool()>& stop) {
        return NPrivilegedHelper::Run(operation, paths, stop);
    };
}

NLocalCopier::~NLocalCopier() = default;

// The flag goes up before the base class shuts down, so that a copy under way leaves its loop at
// the next test.
void NLocalCopier::Shutdown() {
    iThreadShouldStop.Set(true);
    CThread::Shutdown();
}

// Answers false, with nothing started, when a run is still going, the operation is unknown or no
// source exists. Sources that do not exist are dropped from the list without a message. The fields
// are filled before Start because the worker reads them without a lock.
bool NLocalCopier::MoveOrCopy(const QStringList& sources, const QString& to, int operation, bool warnExisting) {
    if (CopyInProgress() || IsRunning()) return false;
    if (operation != kCopy && operation != kLink && operation != kMove) return false;
    QStringList existing;
    for (const QString& source : sources)
        if (!source.isEmpty() && Exists(source)) existing << QDir::cleanPath(source);
    if (existing.isEmpty()) return false;
    iTo_ = to.isEmpty() ? QString() : QDir::cleanPath(to);
    iDragOperation = operation;
    // No destination means duplicating the items in their own folders.
    iCopyToParentItself = to.isEmpty();
    iOneItemOnly = existing.size() == 1;
    iWarnExisting = warnExisting;
    iTempArray = existing;
    iCopyByFinder.clear();
    // Zero stands for "not answered yet", so a "for all" answer of an earlier run does not carry
    // over.
    iExistsAnswer = 0;
    {
        std::lock_guard lock(iChangedLock);
        iChanged.clear();
    }
    iThreadShouldStop.Set(false);
    // Set before Start because Run clears it at its end; set afterwards, it could overwrite the
    // clearing of a very short run and stay true.
    iInProgress = true;
    if (!Start()) {
        iInProgress = false;
        return false;
    }
    return true;
}

void NLocalCopier::Abort() {
    iThreadShouldStop.Set(true);
}

// Two sources of a stop count alike: this object's own flag, set by Abort or by a user's answer,
// and the thread's stop request.
bool NLocalCopier::ThreadShouldStop() {
    return iThreadShouldStop.Get() || StopRequested();
}

QStringList NLocalCopier::ChangedFolders() {
    std::lock_guard lock(iChangedLock);
    return iChanged;
}

// Called on the worker while another thread may be asking ChangedFolders, hence the lock. A folder
// is noted once however many items change in it.
void NLocalCopier::NoteChanged(const QString& folder) {
    std::lock_guard lock(iChangedLock);
    if (!iChanged.contains(folder)) iChanged << folder;
}

// With one item, a destination that is no existing folder is taken as the new item's full path:
// "/a/x" to "/b/y" has parent "/b". If "/b/y" is a folder, or several items are given, it is the
// parent itself.
QString NLocalCopier::DestParentPath(const QString& source, const QString& to, bool oneItemOnly) {
    if (to.isEmpty()) return Parent(source);
    if (oneItemOnly && !QFileInfo(to).isDir()) return Parent(to);
    return to;
}

// Follows the same rule as DestParentPath: "/a/x" to "/b/y" gives "/b/y" when no such folder
// exists and "/b/y/x" when it does. An empty answer means that no free name was found for a
// duplicate, which Run reports as EEXIST.
QString NLocalCopier::DestItemPath(const QString& source, const QString& to, bool oneItemOnly) {
    if (!to.isEmpty() && oneItemOnly && !QFileInfo(to).isDir()) return to;
    const QString parent = DestParentPath(source, to, oneItemOnly);
    if (to.isEmpty()) {
        // A duplicate takes a free name; with none free the item is refused, never copied onto itself.
        const QString free = NMacFS::GetNewUniqueDirNameIn(parent, Name(source), true);
        if (free.isEmpty() || free == Name(source)) return QString();
        return parent + QLatin1Char('/') + free;
    }
    // The root already ends in a slash, so it is treated apart to avoid "//name".
    return parent == QLatin1String("/") ? QLatin1Char('/') + Name(source) : parent + QLatin1Char('/') + Name(source);
}

// The part name lies in the destination's own folder, so that the final rename stays on one file
// system. The leading dot hides it, and eight random hex digits keep it apart from other part
// names, as in "/b/.y.morlu-part-0012ab34".
QString NLocalCopier::PartPathFor(const QString& destination) {
    return Parent(destination) + QStringLiteral("/.") + Name(destination) +
           QStringLiteral(".morlu-part-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// ===== The worker ===================================================================================

int NLocalCopier::Ask(int code, uint32_t buttons, const void* data, QString* reply) {
    // The code and buttons are set before the message goes out, because the answering side reads
    // them from this object. The worker then blocks until the answer comes, and the data pointer
    // must stay valid that long; callers pass locals, which do.
    iLastError_ = code;
    iButtons_ = buttons;
    unsigned length = 0;
    const char* text = nullptr;
    const int answer = iPortComm.ForwardMsgAndWait(data, &length, &text);
    if (reply) *reply = text && length ? QString::fromUtf8(text, int(length)) : QString();
    return answer;
}

bool NLocalCopier::ReportText(const QString& text, uint32_t buttons) {
    // Once a stop is asked for no further question is put, and the answer counts as a refusal.
    if (ThreadShouldStop()) return false;
    return Ask(kMessage, buttons, &text) == kAnswerYes;
}

// True means go on with the next item; false means the user chose to stop, and DoItem turns that
// into kStopped.
bool NLocalCopier::ReportError(const QString& source, int error) {
    const char* head = iDragOperation == kMove ? "LCMoveErr" : iDragOperation == kLink ? "LCLinkErr" : "LCCopyErr";
    const QString text = Text(head) + Text("LCFailed").arg(Name(source), QString::fromLocal8Bit(std::strerror(error)));
    // OK goes on with the next item, Stop ends the operation.
    return ReportText(text, kAnswerYes | kAnswerStop);
}

void NLocalCopier::Run() {
    const std::function<bool()> stop = [this] { return ThreadShouldStop(); };
    // Sizes first, so that the progress has its total.
    uint64_t total = 0;
    for (const QString& source : iTempArray) {
        // Links copy no bytes, so their total stays 0.
        if (iDragOperation != kLink) total += TreeSize(Native(source), stop);
        if (stop()) break;
    }
    const double now = EngineClock::Monotonic();
    iPortComm.iBytesDone = 0;
    iPortComm.iFileBytesDone = 0;
    iPortComm.iTotalBytes = double(total);
    iPortComm.iStartTime = iPortComm.iTimeBase = now;
    iPortComm.iLastProgress = iPortComm.iLastRate = iPortComm.iLastItemProgress = 0;

    // The last item of the list goes first.
    while (!iTempArray.isEmpty() && !stop()) {
        // Taking from the end makes a list of a, b, c run as c, b, a.
        const QString source = iTempArray.takeLast();
        QString destination = DestItemPath(source, iTo_, iOneItemOnly);
        if (destination.isEmpty()) {
            // The message comes from EEXIST, and the source itself is untouched; the loop goes on
            // unless the user stops.
            if (!ReportError(source, EEXIST)) break;
            continue;
        }
        iPortComm.SendStatusText(kMsgStatusText, Name(source));
        const Result result = DoItem(source, destination);
        if (result == Result::kStopped) break;
    }
    // Runs after the ordinary items, so the user meets one question for all refused items. A
    // stopped run does not ask it.
    if (!stop() && !iCopyByFinder.isEmpty()) PrivilegedPass();
    iTempArray.clear();
    iCopyByFinder.clear();
    // Cleared before the finished message, so that its receiver no longer finds the operation
    // marked as in progress.
    iInProgress = false;
    iPortComm.SendFinished();
    EndRun();
}

// Handles one source and tells Run how it ended. Only kStopped ends the loop; kFailed means that
// the user has seen the error and goes on, and kDenied that the pair waits for the helper.
NLocalCopier::Result NLocalCopier::DoItem(const QString& source, const QString& destinationIn) {
    QString destination = destinationIn;
    struct stat sourceInfo {};
    // A source that has gone since the start is passed over without a message.
    if (!Lstat(source, &sourceInfo)) return Result::kSkipped;
    const uint64_t size = iDragOperation == kLink ? 0 : TreeSize(Native(source), [] { return false; });
    // Replacing an item by itself would set the source aside before it was used, so it is refused
    // with an error.
    if (destination == source) {
        return ReportError(source, EEXIST) ? Result::kFailed : Result::kStopped;
    }
    // Nothing may go into itself.
    if (S_ISDIR(sourceInfo.st_mode) && destination.startsWith(source + QLatin1Char('/')))
        return ReportError(source, EINVAL) ? Result::kFailed : Result::kStopped;

    // An item in the way: asked about unless the user said "for all" or does not want to be asked.
    for (;;) {
        struct stat there {};
        if (!Lstat(destination, &there)) break;
        // A remembered "for all" answer, or the wish not to be warned, skips the question; only 0
        // leads to asking.
        int answer = iWarnExisting ? iExistsAnswer : kAnswerYesAll;
        QString newName;
        if (!answer) {
            UTCDateTime sourceDate, destinationDate;
            NMacFS::GetModTime(sourceDate, source);
            NMacFS::GetModTime(destinationDate, destination);
            const QStringList question = MakeOverwriteQuestion(
                Name(destination), size, TreeSize(Native(destination), [] { return false; }), sourceDate,
                destinationDate, 3);
            answer = Ask(S_ISDIR(there.st_mode) ? kFolderExists : kFileExists,
                         kAnswerYes | kAnswerStop | kAnswerYesAll | kAnswerSkip | kAnswerSkipAll, &question,
                         &newName);
            if (answer == kAnswerYesAll || answer == kAnswerSkipAll) iExistsAnswer = answer;
        }
        // A usable new name goes round the loop again, because it may be taken as well. A slash,
        // "." or ".." is not accepted, so the item stays in the chosen folder.
        if (answer == kAnswerNewName && !newName.isEmpty() && !newName.contains(QLatin1Char('/')) &&
            newName != QLatin1String(".") && newName != QLatin1String("..")) {
            destination = Parent(destination) + QLatin1Char('/') + newName;
            continue;
        }
        if (answer == kAnswerSkip || answer == kAnswerSkipAll) {
            // The skipped bytes were part of the total from Run, so they are reported as done to
            // let the progress reach its end.
            iPortComm.SendProgress(int64_t(size), 0, true);
            return Result::kSkipped;
        }
        // An answer outside the accepted ones, Stop among them, ends the whole operation and not
        // just this item.
        if (answer != kAnswerYes && answer != kAnswerYesAll && answer != kAnswerNewName) {
            iThreadShouldStop.Set(true);
            return Result::kStopped;
        }
        // A new name may have led back to the source itself.
        if (destination == source) return Result::kSkipped;
        break;
    }
    // Noted before the work starts, so the folder is listed even if the item then fails halfway.
    NoteChanged(Parent(destination));

    int error = 0;
    Result result = Result::kDone;
    if (iDragOperation == kLink) {
        // A link is made beside a part name and takes its name only when made.
        const QString part = PartPathFor(destination);
        if (::symlink(Native(source).constData(), Native(part).constData()) != 0) {
            error = errno;
            result = Denied(error) ? Result::kDenied : Result::kFailed;
        } else {
            result = CommitCopy(part, destination, &error);
        }
    } else if (iDragOperation == kMove) {
        struct stat parentInfo {};
        // Compares device numbers, since a rename cannot cross file systems. stat follows links
        // here, because the parent may be a link to a folder elsewhere. If it fails, the item is
        // handled as lying on another volume.
        const bool sameVolume = ::stat(Native(Parent(destination)).constData(), &parentInfo) == 0 &&
                                parentInfo.st_dev == sourceInfo.st_dev;
        if (sameVolume) {
            struct stat there {};
            if (Lstat(destination, &there) && S_ISDIR(there.st_mode) && !S_ISDIR(sourceInfo.st_mode)) {
                // A file does not replace a folder by a rename: the folder goes first.
                if (!RemoveTree(destination, &error)) result = Denied(error) ? Result::kDenied : Result::kFailed;
            }
            if (result == Result::kDone) {
                const QString part = PartPathFor(destination);
                if (::rename(Native(source).constData(), Native(part).constData()) != 0) {
                    error = errno;
                    result = Denied(error) ? Result::kDenied : Result::kFailed;
                } else {
                    result = CommitCopy(part, destination, &error);
                    if (result != Result::kDone) ::rename(Native(part).constData(), Native(source).constData());
                }
            }
            if (result == Result::kDone) iPortComm.SendProgress(int64_t(size), 0, true);
        } else {
            result = CopyTree(source, destination, &error);
            if (result == Result::kDone) {
                // The copy is complete and of the same sizes: only now the source goes.
                if (!VerifyTree(source, destination)) {
                    error = EIO;
                    result = Result::kFailed;
                } else if (!RemoveTree(source, &error)) {
                    result = Denied(error) ? Result::kDenied : Result::kFailed;
                }
            }
        }
        if (result == Result::kDone) NoteChanged(Parent(source));
    } else {
        result = CopyTree(source, destination, &error);
    }

    if (result == Result::kDenied) {
        // Source and destination are stored as two neighbouring entries; PrivilegedPass relies on
        // that order and steps by two. The error is not shown here, as the helper may still
        // succeed.
        iCopyByFinder << source << destination;
        return result;
    }
    if (result == Result::kFailed) return ReportError(source, error) ? Result::kFailed : Result::kStopped;
    return result;
}

// Builds the whole copy under a part name and commits it at the end, so an unfinished tree does
// not appear under the real name. A failure or stop removes what was built.
NLocalCopier::Result NLocalCopier::CopyTree(const QString& source, const QString& destination, int* error) {
    const QString part = PartPathFor(destination);
    // Depth first, with an explicit stack so a deep tree needs no deep recursion.
    struct Step {
        QByteArray from, to;
    };
    // The first step is the item itself. A folder is created when its step is taken and its
    // children are pushed after that, so a parent exists before anything goes into it.
    std::vector<Step> steps{{Native(source), Native(part)}};
    Result result = Result::kDone;
    bool top = true;
    while (!steps.empty() && result == Result::kDone) {
        const Step step = steps.back();
        steps.pop_back();
        if (ThreadShouldStop()) {
            result = Result::kStopped;
            break;
        }
        struct stat info {};
        if (::lstat(step.from.constData(), &info) != 0) {
            *error = errno;
            result = Result::kFailed;
            break;
        }
        if (S_ISLNK(info.st_mode)) {
            // A link is made again as a link: to its resolved target for the item itself, to the
            // same text inside a folder.
            QByteArray target;
            // Only the first step is the item itself. A dangling link has no canonical path, so
            // the target is empty and the link's own text is used below.
            if (top) target = Native(QFileInfo(source).canonicalFilePath());
            if (target.isEmpty()) {
                char buffer[PATH_MAX];
                const ssize_t length = ::readlink(step.from.constData(), buffer, sizeof buffer);
                if (length < 0) {
                    *error = errno;
                    result = Result::kFailed;
                    break;
                }
                // readlink adds no closing zero, so the length must be given.
                target = QByteArray(buffer, int(length));
            }
            if (::symlink(target.constData(), step.to.constData()) != 0) {
                *error = errno;
                result = Denied(*error) ? Result::kDenied : Result::kFailed;
            }
        } else if (S_ISDIR(info.st_mode)) {
            // The owner's rights are added so that the new folder can be filled: a source of 0555
            // asks for 0755, before the umask.
            if (::mkdir(step.to.constData(), (info.st_mode & 07777) | S_IRWXU) != 0) {
                *error = errno;
                result = Denied(*error) ? Result::kDenied : Result::kFailed;
                break;
            }
            DIR* folder = ::opendir(step.from.constData());
            if (!folder) {
                *error = errno;
                result = Denied(*error) ? Result::kDenied : Result::kFailed;
                break;
            }
            // The names are gathered and the folder closed before any child is handled, so a deep
            // tree does not hold a descriptor open at each level.
            std::vector<Step> children;
            while (dirent* entry = ::readdir(folder)) {
                if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
                children.push_back({step.from + '/' + entry->d_name, step.to + '/' + entry->d_name});
            }
            ::closedir(folder);
            // Pushed in reverse because steps are taken from the end: children a, b go on as b, a,
            // and a is handled first.
            steps.insert(steps.end(), children.rbegin(), children.rend());
        } else if (S_ISREG(info.st_mode)) {
            result = CopyFile(step.from, step.to, uint64_t(info.st_size), error);
        } else {
            // Pipes, sockets and devices are not copied: reading one could wait for ever.
            *error = ENOTSUP;
            result = Result::kFailed;
        }
        top = false;
    }
    if (result != Result::kDone) {
        int ignored = 0;
        RemoveTree(part, &ignored);
        return result;
    }
    return CommitCopy(part, destination, error);
}

// Copies the bytes, permissions and times of one regular file to a name that must not exist yet.
// Leftovers of a failure stay on disk for CopyTree, which removes the whole part tree.
NLocalCopier::Result NLocalCopier::CopyFile(const QByteArray& source, const QByteArray& destination,
                                            uint64_t size, int* error) {
    // The item may have changed since the lstat in CopyTree. O_NOFOLLOW refuses a link put in its
    // place, O_NONBLOCK keeps the open from hanging on a pipe, and the fstat below then rejects
    // what is not a regular file.
    const int in = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        *error = errno;
        return Denied(*error) ? Result::kDenied : Result::kFailed;
    }
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        *error = ENOTSUP;
        return Result::kFailed;
    }
    // O_EXCL makes the open fail if the name exists, so no file is overwritten here.
    const int out = ::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           (info.st_mode & 07777) | S_IRUSR | S_IWUSR);
    if (out < 0) {
        *error = errno;
        ::close(in);
        return Denied(*error) ? Result::kDenied : Result::kFailed;
    }
    iPortComm.iFileBytesDone = 0;
    std::vector<char> buffer(kChunk);
    Result result = Result::kDone;
    uint64_t copied = 0;
    for (;;) {
        if (ThreadShouldStop()) {
            result = Result::kStopped;
            break;
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            result = Result::kFailed;
            break;
        }
        if (got == 0) break;
        ssize_t written = 0;
        // write may take less than asked: of 1048576 bytes it may accept 400000, and the next call
        // goes on from there with the remaining 648576.
        while (written < got) {
            const ssize_t put = ::write(out, buffer.data() + written, size_t(got - written));
            if (put < 0) {
                if (errno == EINTR) continue;
                *error = errno;
                result = Result::kFailed;
                break;
            }
            written += put;
        }
        if (result != Result::kDone) break;
        copied += uint64_t(got);
        iPortComm.SendProgress(got, int64_t(size), true);
    }
    ::close(in);
    // A copy counts only when it was closed without error (a full disk may show only here).
    if (::close(out) != 0 && result == Result::kDone) {
        *error = errno;
        result = Result::kFailed;
    }
    // The size is the one seen at opening. A file that grew or shrank during the copy is reported
    // as an error instead of passing for a complete copy.
    if (result == Result::kDone && copied != uint64_t(info.st_size)) {
        *error = EIO;
        result = Result::kFailed;
    }
    if (result == Result::kDone) {
        // Set after the last write and the close, because writing would put the current time back.
        // A failure here does not fail the copy.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ::utimensat(AT_FDCWD, destination.constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    return result;
}

// Gives a finished part item its real name. Rename alone cannot replace a folder that has
// contents, which is why the old item is moved away first, within the same folder.
NLocalCopier::Result NLocalCopier::CommitCopy(const QString& part, const QString& destination, int* error) {
    // What is in the way is set aside first and removed only once the new item has its name.
    QString aside;
    // With nothing in the way aside stays empty, and the later steps use that to know whether
    // there is an old item to restore or remove.
    if (Exists(destination)) {
        aside = PartPathFor(destination);
        if (::rename(Native(destination).constData(), Native(aside).constData()) != 0) {
            *error = errno;
            int ignored = 0;
            RemoveTree(part, &ignored);
            return Denied(*error) ? Result::kDenied : Result::kFailed;
        }
    }
    if (::rename(Native(part).constData(), Native(destination).constData()) != 0) {
        *error = errno;
        // The old item gets its name back when the new one could not take it.
        if (!aside.isEmpty()) ::rename(Native(aside).constData(), Native(destination).constData());
        int ignored = 0;
        RemoveTree(part, &ignored);
        return Denied(*error) ? Result::kDenied : Result::kFailed;
    }
    if (!aside.isEmpty()) {
        // The new item is in place by now, so a failure to delete the old one does not change the
        // result.
        int ignored = 0;
        RemoveTree(aside, &ignored);
    }
    return Result::kDone;
}

bool NLocalCopier::RemoveTree(const QString& path, int* error) {
    const QByteArray native = Native(path);
    struct stat info {};
    // A path that is already gone counts as removed.
    if (::lstat(native.constData(), &info) != 0) return errno == ENOENT;
    // A link lands here even if it leads to a folder, so the link is unlinked and its target
    // stays.
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(native.constData()) == 0) return true;
        *error = errno;
        return false;
    }
    DIR* folder = ::opendir(native.constData());
    if (!folder) {
        *error = errno;
        return false;
    }
    QStringList children;
    while (dirent* entry = ::readdir(folder))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
            children << path + QLatin1Char('/') + QFile::decodeName(entry->d_name);
    ::closedir(folder);
    // A child that fails does not keep the others from being removed, but the folder itself is
    // then left and the answer is false.
    bool ok = true;
    for (const QString& child : children)
        ok = RemoveTree(child, error) && ok;
    if (!ok) return false;
    if (::rmdir(native.constData()) == 0) return true;
    *error = errno;
    return false;
}

// Guards the removal of a source after a move across volumes. It compares kinds and file sizes,
// not contents, and looks for each source name in the copy; extra items in the copy are not
// noticed. Pipes, sockets and devices answer false.
bool NLocalCopier::VerifyTree(const QString& source, const QString& copy) {
    struct stat a {}, b {};
    if (!Lstat(source, &a) || !Lstat(copy, &b)) return false;
    if (S_ISREG(a.st_mode)) return S_ISREG(b.st_mode) && a.st_size == b.st_size;
    if (S_ISLNK(a.st_mode)) return S_ISLNK(b.st_mode);
    if (!S_ISDIR(a.st_mode) || !S_ISDIR(b.st_mode)) return false;
    // Hidden brings in the dot files, and System the special files and dangling links; without
    // them a missing one would go unnoticed before the source is deleted.
    const QStringList names =
        QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (!VerifyTree(source + QLatin1Char('/') + name, copy + QLatin1Char('/') + name)) return false;
    return true;
}

// Works through the pairs that DoItem stored, after a single question naming all their sources. A
// refusal ends the pass with those items undone.
void NLocalCopier::PrivilegedPass() {
    // The pairs the system refused: the user is asked once whether the helper may do them with
    // administrator rights.
    QStringList names;
    // The test on i + 1 makes sure that both halves of a pair are there.
    for (qsizetype i = 0; i + 1 < iCopyByFinder.size(); i += 2)
        names << iCopyByFinder[i];
    const QString question = Text("LCAskAdmin").arg(names.join(QLatin1Char('\n')));
    if (!ReportText(question, kAnswerYes | kAnswerStop)) return;
    const QString operation = iDragOperation == kMove ? QStringLiteral("move") : QStringLiteral("copy");
    const std::function<bool()> stop = [this] { return ThreadShouldStop(); };
    for (qsizetype i = 0; i + 1 < iCopyByFinder.size() && !stop(); i += 2) {
        const QString& source = iCopyByFinder[i];
        const QString& destination = iCopyByFinder[i + 1];
        QString failure;
        if (iDragOperation == kLink) {
            // The helper has no operation for making links, so a refused link ends in this
            // message.
            failure = Text("LCAdminNoLink");
        } else {
            // The helper never replaces: an item in the way was already agreed to go.
            if (Exists(destination)) failure = iPrivileged(QStringLiteral("remove"), {destination}, stop);
            // Runs only if removing the old item succeeded or was not needed; otherwise that
            // failure is the one reported.
            if (failure.isEmpty()) failure = iPrivileged(operation, {source, destination}, stop);
        }
        if (failure.isEmpty()) {
            NoteChanged(Parent(destination));
            // A move changes the folder the item left as well as the one it went to.
            if (iDragOperation == kMove) NoteChanged(Parent(source));
            continue;
        }
        const char* head = iDragOperation == kMove ? "LCMoveErr" : iDragOperation == kLink ? "LCLinkErr" : "LCCopyErr";
        // OK goes on with the next pair; Stop leaves the remaining pairs undone.
        if (!ReportText(Text(head) + Text("LCFailed").arg(Name(source), failure), kAnswerYes | kAnswerStop)) return;
    }
}
