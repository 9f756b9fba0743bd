/*
 * Finds free item names, reads size, time and attribute data, moves items to the Trash, makes
 * temporary files and turns time values into local text. The name searches probe the folder one
 * candidate at a time and create nothing, so the caller still has to make the item. Date texts run
 * through two steps: MakeFormatter builds a pattern that may hold a day marker, and
 * UTCDateTimeToString resolves that marker for each time it prints. List deletion goes item by
 * item through MoveToTrash, which compares the process's working folder before and after Qt's own
 * move.
 */
#include "local/NMacFS.h"

#include "engine/local/LocalAttributes.h"
#include "local/LocalFolderReader.h"
#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

// Counts the plain name too, so the highest number tried is 96; after that the searches answer an
// empty name.
constexpr int kMaxCandidates = 97;

// Uses lstat so that a symbolic link whose target is gone still counts as a taken name.
bool Exists(const QString& folder, const QString& name) {
    struct stat st;
    return lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st) == 0;
}

// Adds seconds to the locale's short pattern right after the minutes, so "h:mm AP" becomes
// "h:mm:ss AP". A pattern that already has "ss", or has no "mm", comes back unchanged.
QString TimeFormat(const QLocale& locale, bool seconds) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (seconds && !format.contains(QLatin1String("ss"))) {
        const qsizetype mm = format.indexOf(QLatin1String("mm"));
        if (mm >= 0) format.insert(mm + 2, QLatin1String(":ss"));
    }
    return format;
}

// Relative wording for the two days a user names.
QString RelativeDay(const QDate& date) {
    // Read once, so both comparisons use the same day even around midnight. An empty answer tells
    // the callers to print the date itself.
    const QDate today = QDate::currentDate();
    if (date == today) return Localization::Text(QStringLiteral(MLOC("Today")));
    if (date == today.addDays(-1)) return Localization::Text(QStringLiteral(MLOC("Yesterday")));
    return {};
}

} // namespace

QString NMacFS::GetNewUntitledDirName(const QString& folder) {
    if (!QFileInfo(folder).isDir()) return {};
    const QString base = Localization::Text(QStringLiteral(MLOC("NewFold")));
    for (int i = 0; i < kMaxCandidates; ++i) {
        const QString candidate = i == 0 ? base : QStringLiteral("%1 %2").arg(base).arg(i);
        if (!Exists(folder, candidate)) return candidate;
    }
    return {};
}

QString NMacFS::GetNewUniqueDirNameIn(const QString& folder, const QString& baseName, bool addSpace) {
    QString stem = baseName, extension;
    const qsizetype dot = baseName.lastIndexOf(QLatin1Char('.'));
    // A dot at the very start or end does not split the name: ".profile" and "name." are all stem.
    // Only the last dot counts, so "a.tar.gz" gives "a.tar 1.gz".
    if (dot > 0 && dot < baseName.size() - 1) {
        stem = baseName.left(dot);
        extension = baseName.mid(dot + 1);
    }
    if (!QFileInfo(folder).isDir()) return {};
    // Without the space the plain name is never offered: "report.txt" starts at "report1.txt" even
    // when "report.txt" is free.
    const int first = addSpace ? 0 : 1;
    for (int i = first; i < kMaxCandidates; ++i) {
        QString candidate = i == 0     ? stem
                            : addSpace ? QStringLiteral("%1 %2").arg(stem).arg(i)
                                       : QStringLiteral("%1%2").arg(stem).arg(i);
        if (!extension.isEmpty()) candidate += QLatin1Char('.') + extension;
        if (!Exists(folder, candidate)) return candidate;
    }
    return {};
}

bool NMacFS::FolderIsReadOnly(const QString& path) {
    if (path.isEmpty()) return true;
    struct statvfs vfs;
    // A path that cannot be queried, such as a missing one, is not reported as read-only. The test
    // looks at the mount flag alone and says nothing about permissions.
    if (statvfs(QFile::encodeName(path).constData(), &vfs) != 0) return false;
    return (vfs.f_flag & ST_RDONLY) != 0;
}

bool NMacFS::GetModTime(UTCDateTime& out, const QString& path) {
    struct stat st;
    // Follows symbolic links, so a link gives its target's time, whereas GetSize measures the link
    // itself. On failure `out` keeps its old value.
    if (stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    out = UTCDateTime::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return true;
}

uint64_t NMacFS::GetSize(const QUrl& url, bool total) {
    struct stat st;
    if (lstat(QFile::encodeName(url.toLocalFile()).constData(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    // st_blocks counts units of 512 bytes whatever the file system's block size: a 10-byte file
    // holding 8 blocks gives 4096. With no blocks allocated the file size is used.
    if (total && st.st_blocks > 0) return uint64_t(st.st_blocks) * 512;
    return uint64_t(st.st_size);
}

uint32_t NMacFS::GetAttributes(const QUrl& url, bool showHidden, const QStringList& zipTypes) {
    return LocalAttributes::GetAttributes(url.toLocalFile(), showHidden, zipTypes);
}

bool NMacFS::DeleteFilesFromList(const CFileInfoList* list) {
    if (!list) return true;
    CFileInfoList copy(*list);
    FileInfoClass* entry = nullptr;
    // The loop has no step of its own and relies on GetNext to advance `i`. Entries without an
    // absolute path are passed over and do not affect the result; items trashed before a failure
    // stay in the Trash.
    for (int i = 0; copy.GetNext(entry, i);) {
        const char* path = entry->iPath.Value();
        if (!path || path[0] != '/') continue;
        if (!MoveToTrash(QFile::decodeName(path))) return false;
    }
    return true;
}

bool NMacFS::MoveToTrash(const QString& path) {
    // Must be noted before the move, since afterwards folders Qt made could not be told from ones
    // already there. The working folder belongs to the whole process and must not change during
    // this call.
    const bool hadFiles = QDir::current().exists(QStringLiteral("files"));
    const bool hadInfo = QDir::current().exists(QStringLiteral("info"));
    QString where;
    if (!QFile::moveToTrash(path, &where)) return false;
    if (QFileInfo(where).isAbsolute()) return true;
    // Where the home Trash cannot be made, Qt moves the item into a "files" folder of the working
    // folder and calls that a success: the item goes back, and what Qt made there goes away.
    const QString landed = QDir::current().absoluteFilePath(where);
    const QString name = QFileInfo(landed).fileName();
    if (QDir().rename(landed, path)) {
        // Done only once the item is back, because the .trashinfo records where it came from.
        // rmdir removes empty folders only, so other content survives.
        QFile::remove(
            QDir::current().absoluteFilePath(QStringLiteral("info/") + name + QStringLiteral(".trashinfo")));
        if (!hadInfo) QDir::current().rmdir(QStringLiteral("info"));
        if (!hadFiles) QDir::current().rmdir(QStringLiteral("files"));
    }
    return false;
}

QString NMacFS::TempFileForBBEdit(const QString& name, const QString& folder) {
    // The name has to be a single path component, so the file cannot land outside the new folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return {};
    QByteArray pattern =
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::TempLocation)) + "/MRLU.XXXXXX";
    if (pattern.size() > 1023) return {};
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards. The
    // folder is accessible to the current user only.
    if (!mkdtemp(pattern.data())) return {};
    QString dir = QFile::decodeName(pattern);
    if (!folder.isEmpty()) {
        if (folder.contains(QLatin1String(".."))) return {};
        dir += QLatin1Char('/') + folder;
        if (!QDir().mkpath(dir)) return {};
    }
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    // NewOnly makes the open fail rather than reuse an existing file. The empty file stays on disk
    // after `file` closes, and removing it is left to the caller.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return {};
    return path;
}

uint32_t NMacFS::NSColorToInt(const std::optional<QColor>& color) {
    // No colour maps to 0. Only red, green and blue are passed on; alpha is dropped.
    if (!color) return 0;
    return LocalAttributes::NSColorToInt(LabelColor{color->redF(), color->greenF(), color->blueF()});
}

std::optional<QColor> NMacFS::IntToNSColor(uint32_t value) {
    const auto label = LocalAttributes::IntToNSColor(value);
    if (!label) return std::nullopt;
    return QColor::fromRgbF(float(label->red), float(label->green), float(label->blue));
}

DateFormatter NMacFS::MakeFormatter(bool date, bool time, bool seconds, bool relative) {
    DateFormatter formatter;
    formatter.locale = QLocale();
    QString format;
    // "@R@" stands for the day and is resolved at each print, so a formatter kept past midnight
    // still gives the right "Today". `relative` has no effect without `date`.
    if (date) format = relative ? QStringLiteral("@R@") : formatter.locale.dateFormat(QLocale::ShortFormat);
    if (time) {
        if (!format.isEmpty()) format += QLatin1Char(' ');
        format += TimeFormat(formatter.locale, seconds);
    }
    formatter.format = format;
    return formatter;
}

QString NMacFS::UTCDateTimeToString(const UTCDateTime& time, const DateFormatter* formatter, int format,
                                    bool seconds) {
    const QDateTime when = UTCDateTimeToCFDate(time).toLocalTime();
    if (!when.isValid()) return {};
    if (!formatter) {
        const QLocale locale;
        QString dateText;
        // Styles above 2 try the relative word first; any other day falls through to the locale's
        // date.
        if (format > 2) dateText = RelativeDay(when.date());
        if (dateText.isEmpty())
            dateText = locale.toString(when.date(), format == 1 ? QLocale::LongFormat : QLocale::ShortFormat);
        return dateText + QLatin1Char(' ') + when.time().toString(TimeFormat(locale, seconds));
    }
    QString pattern = formatter->format;
    if (pattern.contains(QLatin1String("@R@"))) {
        QString day = RelativeDay(when.date());
        if (day.isEmpty()) day = formatter->locale.toString(when.date(), QLocale::ShortFormat);
        // The quotes make Qt take the day as literal text; otherwise letters such as the "d" in
        // "Today" would be read as format codes. "@R@ HH:mm" becomes "'Today' HH:mm".
        pattern.replace(QLatin1String("@R@"), QLatin1Char('\'') + day + QLatin1Char('\''));
    }
    return formatter->locale.toString(when, pattern);
}

QString NMacFS::UTCDateToString(const UTCDateTime& time, const DateFormatter* formatter, int format) {
    const QDateTime when = UTCDateTimeToCFDate(time).toLocalTime();
    if (!when.isValid()) return {};
    // Delegated so the day marker gets resolved. The formatter's whole pattern is printed,
    // including a time part if it has one.
    if (formatter) return UTCDateTimeToString(time, formatter, format, false);
    if (format > 2) {
        const QString day = RelativeDay(when.date());
        if (!day.isEmpty()) return day;
    }
    return QLocale().toString(when.date(), format == 1 ? QLocale::LongFormat : QLocale::ShortFormat);
}

QString NMacFS::UTCTimeToString(const UTCDateTime& time, const DateFormatter* formatter, bool seconds) {
    const QDateTime when = UTCDateTimeToCFDate(time).toLocalTime();
    if (!when.isValid()) return {};
    // The pattern is used as it stands and `seconds` is ignored, so the formatter should be one
    // made for times alone.
    if (formatter) return formatter->locale.toString(when, formatter->format);
    return when.time().toString(TimeFormat(QLocale(), seconds));
}
