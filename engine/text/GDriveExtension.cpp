/*
 * Takes remote paths apart and joins them as text under Unix, DOS or VMS rules. FormOf picks the
 * rules from the caller's type, or from the characters in the path when the type settles nothing,
 * and the component functions branch on its answer. Splitting and joining of Unix paths, and of
 * VMS paths without a closing bracket, goes to PathRules. Child and common-parent tests, decoding
 * of bytes to strings and display names complete the set, with one shared atomic flag for showing
 * extensions.
 */
#include "engine/text/GDriveExtension.h"

#include "common/base/NAppHelp.h"
#include "platform/PathRules.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <limits>

namespace {

std::atomic<bool> gShowExtension{false};

const QChar kSlash = QLatin1Char('/');
const QChar kBackslash = QLatin1Char('\\');

enum class Form { Unix, Dos, Vms };

// Which rules a path follows for a given type: VMS only without a leading '/', and anything
// that is not a known form is guessed from the text.
Form FormOf(const QString& path, PathType type) {
    switch (type) {
    case kPathUnix:
        return Form::Unix;
    case kPathDos:
        return Form::Dos;
    case kPathVms:
        return path.startsWith(kSlash) ? Form::Unix : Form::Vms;
    default:
        break;
    }
    switch (GDriveExtension::GuessPathType(path)) {
    case kPathDos:
        return Form::Dos;
    case kPathVms:
        return Form::Vms;
    default:
        return Form::Unix;
    }
}

// Takes both "C:" and "C:\" as a root; the third character is not looked at.
bool IsDriveRoot(const QString& path) {
    return path.size() >= 2 && path.size() <= 3 && path.at(1) == QLatin1Char(':');
}

// "[A.B]" and "DISK:[A]" are absolute, "[.B]" is relative. A path with a file name after the
// bracket does not count as absolute.
bool IsAbsoluteVms(const QString& path) {
    if (!path.endsWith(QLatin1Char(']'))) return false;
    if (path.startsWith(QLatin1Char('['))) return path.size() < 2 || path.at(1) != QLatin1Char('.');
    return path.contains(QLatin1String(":["));
}

// The component goes inside the brackets: "DISK:[A.B]" and "C" give "DISK:[A.B.C]". Whatever
// follows the last bracket is dropped.
QString AppendVms(const QString& path, const QString& component) {
    const qsizetype close = path.lastIndexOf(QLatin1Char(']'));
    if (close < 0) return PathRules::AppendingComponent(path, component);
    return path.left(close) + QLatin1Char('.') + component + QLatin1Char(']');
}

// A drive root is its own last component. One trailing backslash is ignored, so "C:\DIR\" gives
// "DIR".
QString LastDos(const QString& path) {
    if (IsDriveRoot(path)) return path;
    QString p = path;
    if (p.size() > 3 && p.endsWith(kBackslash)) p.chop(1);
    const qsizetype slash = p.lastIndexOf(kBackslash);
    return slash < 0 ? p : p.mid(slash + 1);
}

// A file name after the bracket wins: "DISK:[A.B]X.TXT" gives "X.TXT". Without one the innermost
// directory is taken, so "DISK:[A.B]" gives "B".
QString LastVms(const QString& path) {
    const qsizetype close = path.lastIndexOf(QLatin1Char(']'));
    if (close < 0) return PathRules::LastComponent(path);
    if (close != path.size() - 1) return path.mid(close + 1);
    // The guard covers a bracket at index 0: lastIndexOf would read a start of -1 as the end of
    // the string.
    const qsizetype dot = close > 0 ? path.lastIndexOf(QLatin1Char('.'), close - 1) : -1;
    if (dot >= 0) return path.mid(dot + 1, close - dot - 1);
    return PathRules::LastComponent(path);
}

// Components for the child test; a trailing '/' says nothing about where a path lies.
QStringList ChildTestComponents(const QString& path) {
    QStringList parts = PathRules::Components(path);
    if (parts.size() > 1 && parts.last() == QLatin1String("/")) parts.removeLast();
    return parts;
}

} // namespace

bool GDriveExtension::SetSetExtension(bool show) {
    // The exchange stores and compares in one atomic step, so when several threads set the same
    // new value just one of them is told that it changed.
    return gShowExtension.exchange(show) != show;
}

bool GDriveExtension::ShowExtension() {
    return gShowExtension.load();
}

QString GDriveExtension::StringWithPath(const char* path) {
    if (!path) return QString();
    return QFile::decodeName(path);
}

QString GDriveExtension::StringWithCString(const char* bytes, size_t length) {
    // Tested before the pointer, so a null pointer with length 0 gives an empty string, not the
    // null string that means failure.
    if (length == 0) return QStringLiteral("");
    if (!bytes || length > size_t(std::numeric_limits<qsizetype>::max())) return QString();
    // Keep a leading byte-order mark as a character: these are names, every byte counts.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(QByteArrayView(bytes, qsizetype(length)));
    // One malformed sequence rejects the whole name instead of returning text with replacement
    // characters in it.
    if (decoder.hasError()) return QString();
    return text;
}

// The order decides mixed cases: a single '/' makes the path Unix even when it also has
// backslashes or brackets. A bare name gives kPathGuess, which FormOf treats as Unix.
PathType GDriveExtension::GuessPathType(const QString& path) {
    if (path.contains(kSlash)) return kPathUnix;
    if (path.contains(kBackslash)) return kPathDos;
    if (path.contains(QLatin1Char('[')) && path.contains(QLatin1Char(']'))) return kPathVms;
    return kPathGuess;
}

bool GDriveExtension::IsAbsolutePath(const QString& path, PathType type) {
    switch (FormOf(path, type)) {
    case Form::Unix:
        return path.startsWith(kSlash);
    case Form::Dos:
        if (path.size() < 2) return false;
        // With two characters only a leading backslash counts, so "C:" is not absolute while "C:\"
        // is.
        if (path.size() == 2) return path.startsWith(kBackslash);
        return path.at(1) == QLatin1Char(':') && path.at(2) == kBackslash;
    case Form::Vms:
        return IsAbsoluteVms(path);
    }
    return false;
}

QString GDriveExtension::StringByAddingFinishedSlash(const QString& path) {
    if (path.isEmpty()) return path;
    const PathType guess = GuessPathType(path);
    // A VMS directory already ends in its bracket, so no separator is added.
    if (guess == kPathVms) return path;
    const QChar separator = guess == kPathDos ? kBackslash : kSlash;
    return path.endsWith(separator) ? path : path + separator;
}

QString GDriveExtension::StringByAddingFinishedSlash(const QString& path, PathType type) {
    if (type == kPathVms) return path;
    if (type != kPathUnix && type != kPathDos) return StringByAddingFinishedSlash(path);
    const QChar separator = type == kPathDos ? kBackslash : kSlash;
    return path.endsWith(separator) ? path : path + separator;
}

QString GDriveExtension::StringByAppendingRemotePathComponent(const QString& path, const QString& component,
                                                              PathType type) {
    switch (FormOf(path, type)) {
    case Form::Unix:
        return PathRules::AppendingComponent(path, component);
    case Form::Dos:
        // The separator is added only when missing: "C:" and "DIR" give "C:\DIR", and so does
        // "C:\" with "DIR".
        return StringByAddingFinishedSlash(path, kPathDos) + component;
    case Form::Vms:
        return AppendVms(path, component);
    }
    return path;
}

QString GDriveExtension::StringByAppendingRemotePathComponentVmsFile(const QString& path,
                                                                     const QString& component, bool file) {
    // A file name follows the bracket, a directory goes inside it: "DISK:[A]" with "X" gives
    // "DISK:[A]X" for a file and "DISK:[A.X]" otherwise.
    if (file) return path + component;
    return StringByAppendingRemotePathComponent(path, component, kPathVms);
}

QString GDriveExtension::LastRemotePathComponent(const QString& path, PathType type) {
    switch (FormOf(path, type)) {
    case Form::Unix:
        return PathRules::LastComponent(path);
    case Form::Dos:
        return LastDos(path);
    case Form::Vms:
        return LastVms(path);
    }
    return path;
}

// Finds the last component, locates its text from the right and keeps what stands before it. A
// path that cannot be shortened, such as a drive root or a single character, comes back unchanged,
// so a loop that climbs must stop when the result equals its input.
QString GDriveExtension::SuperRemotePathComponent(const QString& path, PathType type) {
    if (path.size() <= 1) return path;
    const Form form = FormOf(path, type);
    if (form == Form::Dos && IsDriveRoot(path)) return path;
    const QString last = LastRemotePathComponent(path, type);
    if (last.isEmpty()) return path;
    const qsizetype at = path.lastIndexOf(last);
    if (at < 0) return path;
    QString result = path.left(at);
    switch (form) {
    case Form::Vms:
        // "DISK:[A.B]" is cut to "DISK:[A." here, so the dot gives way to a new closing bracket:
        // "DISK:[A]".
        if (result.endsWith(QLatin1Char('.'))) {
            result.chop(1);
            return result + QLatin1Char(']');
        }
        return result.isEmpty() ? path : result;
    case Form::Dos:
        // The length test keeps the root's backslash: "C:\A\B" gives "C:\A", but "C:\A" gives
        // "C:\".
        if (result.size() >= 4 && result.endsWith(kBackslash)) result.chop(1);
        return result;
    case Form::Unix:
        // Likewise a result of "/" alone is kept, since removing its slash would leave nothing.
        if (result.size() >= 2 && result.endsWith(kSlash)) result.chop(1);
        return result;
    }
    return result;
}

bool GDriveExtension::IsChildOfPath(const QString& path, const QString& parent) {
    if (path.isEmpty() || parent.isEmpty()) return false;
    const QStringList mine = ChildTestComponents(path);
    const QStringList theirs = ChildTestComponents(parent);
    // A child needs more components than its parent, so a path is not its own child. Comparing
    // whole components also keeps "/ab" from lying under "/a".
    if (theirs.size() >= mine.size()) return false;
    for (qsizetype i = 0; i < theirs.size(); ++i)
        if (theirs.at(i) != mine.at(i)) return false;
    return true;
}

QString GDriveExtension::CommonSuperPath(const QString& path, const QString& other) {
    // An empty path is neutral, so a caller can start from an empty string and fold a list of
    // paths into it.
    if (path.isEmpty()) return other;
    if (other.isEmpty()) return path;
    QStringList mine = path.split(kSlash);
    QStringList theirs = other.split(kSlash);
    // A leading '/' splits into an empty first part. Naming it "/" lets the root be compared and
    // kept; the loop would otherwise skip it as empty.
    if (mine.first().isEmpty()) mine.first() = QStringLiteral("/");
    if (theirs.first().isEmpty()) theirs.first() = QStringLiteral("/");
    QString common = QStringLiteral("");
    const qsizetype count = std::min(mine.size(), theirs.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (mine.at(i).isEmpty()) continue;
        // Case is ignored here, unlike in IsChildOfPath, and the result takes its spelling from
        // `path`: "Data" against "data" is added as "Data".
        if (mine.at(i).compare(theirs.at(i), Qt::CaseInsensitive) != 0) break;
        common = PathRules::AppendingComponent(common, mine.at(i));
    }
    return common;
}

QString GDriveExtension::DisplayName(const QString& path, int mode) {
    if (path.isEmpty()) return QString();
    QString name = PathRules::LastComponent(path);
    // Mode 2 shows the extension regardless of the flag, mode 1 follows it, and other modes leave
    // the last component as PathRules returns it.
    if (mode == 2 || (mode == 1 && ShowExtension())) {
        const QString extension = PathRules::Extension(path);
        // The check stops an extension that the name already ends with from being added twice.
        if (!extension.isEmpty() && !name.endsWith(QLatin1Char('.') + extension))
            name += QLatin1Char('.') + extension;
    }
    return name;
}

QString GDriveExtension::StringByResolvingSymlinksAndAliases(const QString& path) {
    return NAppHelp::StringByResolvingSymlinksAndAliasesFor(path);
}
