/*
 * Start-up runs in a fixed order from InitializeMain, with UserDefaults as the state its steps
 * share. The stored "Version" decides which settings are converted, so it is read before the
 * current build's number replaces it. The older data folder is copied only while the present one
 * is missing, so that happens before the folders are created. Signals go from a handler through a
 * pipe to a notifier, which does its work in the event loop. Helpers that meet something unusable
 * log it and carry on.
 */
#include "app/NInitializer.h"

#include "app/NMain.h"
#include "common/util/NAppHelpUi.h"
#include "common/base/NAppHelp.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QVariantMap>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// The text-mode extensions of a first start.
const char kDefaultTextExtensions[] =
    "txt, htm, html, php, shtml, phtml, pl, dhtml, jhtml, vbs, log, c, cpp, h, hpp, m, js, cgi, cfm, css, "
    "csv, "
    "tsv, text, conf, def, list, wri, rb, ruby, rtx, rt, rtf, sgml, sgm, s, asm, cc, hh, dic, mm, f, for, "
    "f77, "
    "f90, java, opml, p, pas, vcs, vcf, as, md, asp, rss, swift, xsl, xslt, dtd, xhtml, xht, xspf, xml, xsl, "
    "sql, sh, atom, atomcat, ecma, es6, es7, js, json, webapp";

// Read end first, write end second; -1 means that InstallSignalHandlers has not made the pipe yet.
int gSignalPipe[2] = {-1, -1};
// Changed only by the notifier's callback in the event loop, never in the signal handler, so a
// plain int is enough.
int gPeerStatusRequests = 0;

// Only a write: the rest happens in the event loop.
void OnPeerStatusSignal(int) {
    // The signal may interrupt code that is about to test errno, and write can change it.
    const int saved = errno;
    const char byte = 1;
    // The result can be ignored: when the non-blocking pipe is full the byte is lost, but the
    // bytes already waiting wake the notifier anyway.
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// With a handler in place a write to a closed pipe fails with EPIPE instead of ending the process.
// Unlike SIG_IGN, a caught signal returns to its default in a program started through exec.
void OnBrokenPipe(int) {}

// "Version" is written as the build's text and read back as a number.
qint64 StoredVersion(const UserDefaults& defaults) {
    const QVariant value = defaults.StoredValue(QStringLiteral("Version"));
    // Text that is not a whole number gives 0, which MigrateSettings handles like a missing
    // version.
    if (value.typeId() == QMetaType::QString) return value.toString().trimmed().toLongLong();
    if (value.canConvert<qint64>() && value.typeId() != QMetaType::QVariantMap &&
        value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QByteArray)
        return value.toLongLong();
    return 0;
}

// Number types only, so the text "0" is refused. A Bool passes, and false then reads as 0.
bool IsNumber(const QVariant& value) {
    const int id = value.typeId();
    return id == QMetaType::Bool || id == QMetaType::Int || id == QMetaType::LongLong ||
           id == QMetaType::Double || id == QMetaType::UInt || id == QMetaType::ULongLong;
}

bool CopyFolder(const QString& from, const QString& to) {
    if (!QDir().mkpath(to)) return false;
    // System lists broken links as well. Without FollowSymlinks a linked folder is not entered.
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    bool ok = true;
    while (it.hasNext()) {
        const QString source = it.next();
        // Needs `from` without a trailing slash: from "/a/old", the entry "/a/old/x/y" leaves
        // "/x/y", which is put after `to`.
        const QString target = to + source.mid(from.size());
        const QFileInfo info = it.fileInfo();
        // Tested before isDir, which follows links: a link to a folder would otherwise become a
        // real, empty folder.
        if (info.isSymLink()) {
            // The call stands left of "&& ok" so that it still runs after an earlier failure; one
            // bad entry does not stop the rest.
            ok = QFile::link(info.symLinkTarget(), target) && ok;
        } else if (info.isDir()) {
            ok = QDir().mkpath(target) && ok;
        } else {
            ok = QFile::copy(source, target) && ok;
        }
    }
    return ok;
}

// Copies the SQLite store at `from` to `to` (replacing it); false with the reason.
bool CopyStore(const QString& from, const QString& to, QString* error) {
    // Both handles start as null because every path ends in the two closes below. The copy goes
    // through SQLite's backup interface, so it includes committed changes that are still in a
    // write-ahead log beside the file.
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(QFile::encodeName(from).constData(), &source, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(source));
    } else if (sqlite3_open_v2(QFile::encodeName(to).constData(), &target,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(target));
    } else if (sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main")) {
        sqlite3_backup_step(backup, -1);
        ok = sqlite3_backup_finish(backup) == SQLITE_OK;
        if (!ok) *error = QString::fromUtf8(sqlite3_errmsg(target));
    } else {
        *error = QString::fromUtf8(sqlite3_errmsg(target));
    }
    // SQLite can hand out a handle even when opening fails, and it must be closed too; closing
    // null does nothing.
    sqlite3_close(source);
    sqlite3_close(target);
    return ok;
}

// Copies the whole of Bookmarks and then deletes what does not belong, so `condition` names the
// groups to drop, not those to keep. `step` appears only in the log.
bool SplitOne(const QString& folder, const QString& targetName, const char* condition, int step) {
    const QString target = folder + QLatin1Char('/') + targetName;
    QString error;
    if (!QFileInfo(folder + QStringLiteral("/Bookmarks")).isFile()) {
        qWarning("Failed to split store%d: %s", step, "no store \"Bookmarks\"");
        return false;
    }
    QFile::remove(target);
    if (!CopyStore(folder + QStringLiteral("/Bookmarks"), target, &error)) {
        qWarning("Failed to split store%d: %s", step, qUtf8Printable(error));
        // No half-written copy is left behind.
        QFile::remove(target);
        return false;
    }
    return NInitializer::DeleteGroups(target, condition);
}

} // namespace

bool NInitializer::InitializeMain(int argc, char** argv) {
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.SetValue(QStringLiteral("LastStartPath"),
                      argc > 0 && argv && argv[0] ? QString::fromUtf8(argv[0]) : QString());
    defaults.SetValue(QStringLiteral("LastStartDate"), QDateTime::currentDateTimeUtc());
    InstallSignalHandlers();
    // Must come before "Version" is written below, or every start would look like one of the
    // current build and no migration would run.
    MigrateSettings();
    // Must come before CreareBDFolder: once the data folder exists, the older one is no longer
    // copied.
    CopyOlderDataFolder();
    defaults.SetValue(QStringLiteral("Version"),
                      NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleVersion")).toString());
    CheckTransferColumns();
    CreareBDFolder();
    // Every sheet and question opens over its window, wholly on that window's screen.
    NAppHelpUi::PlaceSheetsOverTheirWindows();
    // The delegate makes itself the global one; the application's start reaches it next.
    NMain* main = new NMain();
    // Queued, so the delegate's start runs from the event loop, after this function has returned.
    QMetaObject::invokeMethod(
        main, [main] { main->ApplicationDidStarted(); }, Qt::QueuedConnection);
    defaults.Synchronize();
    return true;
}

void NInitializer::MigrateSettings() {
    UserDefaults& defaults = UserDefaults::Standard();
    const qint64 v = StoredVersion(defaults);
    defaults.SetValue(QStringLiteral("PrevVersion"), v);
    // Missing, unreadable or small versions count as 58000. A stored 0 thus only drops "geoCache",
    // 42000 also has its group size checked, 33000 gets all three steps, and 60120 gets none.
    const qint64 a = v >= 1000 ? v : 58000;
    if (a <= 33999) ConvertTxtExt();
    if (a <= 42299) {
        // Only a number is read here; anything else stays as it is.
        const QVariant size = defaults.StoredValue(QStringLiteral("mtmGroupSize"));
        if (IsNumber(size) && (size.toLongLong() == 0 || size.toLongLong() == 100))
            defaults.SetValue(QStringLiteral("mtmGroupSize"), 1);
    }
    if (a <= 60119) defaults.Remove(QStringLiteral("geoCache"));
}

void NInitializer::ConvertTxtExt() {
    UserDefaults& defaults = UserDefaults::Standard();
    const QVariant stored = defaults.StoredValue(QStringLiteral("Prefs"));
    // Without a settings map there is nothing to merge, and a value of another type is left
    // untouched.
    if (stored.typeId() != QMetaType::QVariantMap) return;
    QVariantMap prefs = stored.toMap();
    const QString old = prefs.value(QStringLiteral("DownAsTxt")).toString();
    if (old.isEmpty()) return;
    QStringList list =
        QString::fromLatin1(kDefaultTextExtensions).remove(QLatin1Char(' ')).split(QLatin1Char(','));
    // The default list comes first and unknown extensions are added at its end. "md;.foo x.tar.gz"
    // adds "foo" and "gz", since "md" is already there. A token ending in a dot stays whole, and
    // the comparison respects case.
    for (QString token : old.split(QRegularExpression(QStringLiteral("[ ,;]")), Qt::SkipEmptyParts)) {
        const qsizetype dot = token.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0 && dot + 1 < token.size()) token = token.mid(dot + 1);
        if (!list.contains(token)) list << token;
    }
    prefs[QStringLiteral("DownAsTxt34")] = list.join(QStringLiteral(", "));
    // `prefs` is a copy, so the map has to be stored again as a whole; the old "DownAsTxt" entry
    // stays in it.
    defaults.SetValue(QStringLiteral("Prefs"), prefs);
}

void NInitializer::CopyOlderDataFolder() {
    const QString support = NAppHelp::ApplicationSupportFolder();
    if (QFileInfo(support).isDir()) return;
    const QString older = QFileInfo(support).dir().filePath(QStringLiteral("Morlu FTP"));
    if (!QFileInfo(older).isDir()) return;
    // A broken link does not count as existing, hence the separate link test.
    if (QFileInfo::exists(support) || QFileInfo(support).isSymLink()) SetAside(support);
    if (!CopyFolder(older, support))
        qWarning("Copying the older data folder \"%s\" was not complete", qUtf8Printable(older));
    if (SplitBookmarksForSpecGroupsAt(support)) {
        UserDefaults::Standard().SetValue(QStringLiteral("db61converted"), true);
    } else {
        // The older folder itself stays as it was; only our copy goes.
        QDir(support).removeRecursively();
    }
}

// Index 25 ends up only in SpecGroups, 40 only in CloudBookmarks, and 10 in neither. When the
// first part fails the second is not tried.
bool NInitializer::SplitBookmarksForSpecGroupsAt(const QString& folder) {
    if (!SplitOne(folder, QStringLiteral("CloudBookmarks"), "ZSORTINDEX < 40", 1)) return false;
    return SplitOne(folder, QStringLiteral("SpecGroups"), "ZSORTINDEX >= 40 OR ZSORTINDEX == 10", 1);
}

bool NInitializer::DeleteGroups(const QString& storePath, const char* condition) {
    sqlite3* db = nullptr;
    // Opened without the create flag, so a missing store is an error and not a new empty file.
    if (sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        qWarning("Failed to split store1: %s", sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    // The condition is one of our own two constants, never outside text.
    const QByteArray sql = QByteArray("DELETE FROM ZGROUP WHERE ") + condition;
    char* message = nullptr;
    // A condition that matches no row still succeeds; a missing ZGROUP table fails.
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok) qWarning("Failed to split store1: %s", message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

void NInitializer::CheckTransferColumns() {
    UserDefaults& defaults = UserDefaults::Standard();
    const QString key = QStringLiteral("TMBrowser");
    const QVariant stored = defaults.StoredValue(key);
    // No stored layout is normal and needs no log line.
    if (!stored.isValid()) return;
    bool keep = stored.typeId() == QMetaType::QVariantMap;
    const QVariantMap columns = stored.toMap();
    if (keep && !columns.contains(QStringLiteral("XCol8Id"))) keep = false;
    QVariantList seen;
    // Walks XCol0Id, XCol1Id and so on up to the first missing number. The same value under two of
    // them makes the layout unusable.
    for (int i = 0; keep; ++i) {
        const QString column = QStringLiteral("XCol%1Id").arg(i);
        if (!columns.contains(column)) break;
        const QVariant value = columns.value(column);
        if (seen.contains(value)) keep = false;
        seen << value;
    }
    if (keep) return;
    // The window lays its columns out anew; the layout it could not use stays beside it.
    const QString aside = key + QStringLiteral(".set-aside");
    defaults.SetValue(aside, stored);
    defaults.Remove(key);
    qWarning("The transfer window's column layout could not be used; it was kept as \"%s\"",
             qUtf8Printable(aside));
}

void NInitializer::CreareBDFolder() {
    const QString cache = NAppHelp::MainCacheFolder();
    QStringList folders{NAppHelp::ApplicationSupportFolder()};
    // With an empty cache path the subfolder would become "/KELDRADB" at the root of the file
    // system, so both are left out.
    if (!cache.isEmpty()) folders << cache << cache + QStringLiteral("/KELDRADB");
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        if (info.exists() && !info.isDir()) SetAside(folder);
        if (!QFileInfo(folder).isDir()) QDir().mkpath(folder);
    }
}

QString NInitializer::SetAside(const QString& path) {
    QString target = path + QStringLiteral(".set-aside");
    // Takes the first free name: ".set-aside", then ".set-aside-2", ".set-aside-3". Broken links
    // count as taken.
    for (int i = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++i)
        target = path + QStringLiteral(".set-aside-%1").arg(i);
    if (!QFile::rename(path, target)) {
        qWarning("\"%s\" is in the way and could not be moved aside", qUtf8Printable(path));
        return QString();
    }
    qWarning("\"%s\" was in the way and was moved to \"%s\"", qUtf8Printable(path), qUtf8Printable(target));
    return target;
}

void NInitializer::InstallSignalHandlers() {
    struct sigaction pipeAction = {};
    pipeAction.sa_handler = OnBrokenPipe;
    sigemptyset(&pipeAction.sa_mask);
    sigaction(SIGPIPE, &pipeAction, nullptr);

    if (gSignalPipe[0] < 0) {
        // Non-blocking lets the read loop below end once the pipe is empty and keeps the handler
        // from ever waiting; close-on-exec keeps the pipe out of started programs.
        if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            gSignalPipe[0] = gSignalPipe[1] = -1;
            // Without a pipe the SIGUSR1 handler is not installed, as it would have nowhere to
            // write.
            return;
        }
        // Owned by the application object, which must therefore exist before this call.
        auto* notifier =
            new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            char bytes[64];
            // Empties the pipe, since the notifier would fire again for bytes left in it.
            while (read(gSignalPipe[0], bytes, sizeof bytes) > 0)
                ++gPeerStatusRequests;
            // The peer server's status comes with the computer-to-computer service.
            qInfo("Peer server status requested");
        });
    }
    struct sigaction usrAction = {};
    usrAction.sa_handler = OnPeerStatusSignal;
    sigemptyset(&usrAction.sa_mask);
    sigaction(SIGUSR1, &usrAction, nullptr);
}

int NInitializer::PeerStatusRequests() {
    return gPeerStatusRequests;
}
