/*
 * Answers questions about the machine, the user's folders and files, and turns numbers, dates and
 * permission bits into text. Most functions stand alone and report failure through their return
 * value: false, an empty string or a fallback. The support folder is the shared piece: its path is
 * worked out and the folder made once, on first use, and the droplet index lives inside it. Saving
 * and reading a droplet both load that whole index from disk, so no copy is kept in memory between
 * calls.
 */
#include "common/base/NAppHelp.h"

#include "platform/AppIdentity.h"
#include "platform/Localization.h"
#include "platform/PathRules.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

const QString kUnknownMime = QStringLiteral("binary/octet-stream");

// Our folders hold site records and listings: readable by the user alone.
void MakeOwnFolder(const QString& path) {
    // A folder that already exists keeps its permissions. Missing parents get the default ones
    // from mkpath; just the last folder is created with owner-only access, in the same step that
    // makes it.
    if (QFileInfo(path).isDir()) return;
    QDir().mkpath(PathRules::DeletingLastComponent(path));
    QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The function-local static runs the creation once, even when several threads ask first at the
// same time. Later calls return the remembered path without looking at the disk, so a folder
// removed while the program runs is not made again here.
const QString& KeptSupportFolder() {
    static const QString folder = [] {
        const QString path = NAppHelp::ApplicationSupportFolder();
        MakeOwnFolder(path);
        return path;
    }();
    return folder;
}

} // namespace

// Reads a listing's permission field, such as "-rw-r--r--". The first character is the file type
// and is skipped, hence text[n + 1]. The position picks the bit and the letter just switches it
// on: here n = 0, 1, 3 and 6 hit, giving 0400 + 0200 + 040 + 04 = 0644. Null or fewer than nine
// characters give 0; with exactly nine, the last step reads the terminator and sets nothing.
uint16_t NAppHelp::GetPermCode(const char* text) {
    if (!text || std::strlen(text) < 9) return 0;
    uint16_t mode = 0;
    for (int n = 0; n < 9; ++n) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n + 1])));
        if (c == 'r' || c == 'w' || c == 'x' || c == 'e') mode |= static_cast<uint16_t>(0400 >> n);
    }
    return mode;
}

// The top four bits choose the type letter, and the low nine are walked from 0400 down to 1. For
// example 0x41ED is 0x4000 plus 0755 and gives "drwxr-xr-x". Regular files and types not listed
// keep '-', and the three bits between type and permissions are not shown.
std::string NAppHelp::GetPermString(uint16_t mode) {
    char type = '-';
    switch (mode & 0xF000) {
    case 0xA000:
        type = 'l';
        break;
    case 0xC000:
        type = 's';
        break;
    case 0x1000:
        type = 'p';
        break;
    case 0x2000:
        type = 'c';
        break;
    case 0x4000:
        type = 'd';
        break;
    case 0x6000:
        type = 'b';
        break;
    default:
        break;
    }
    std::string text(1, type);
    static const char kLetters[] = "rwxrwxrwx";
    for (int n = 0; n < 9; ++n)
        text += (mode & (0400 >> n)) ? kLetters[n] : '-';
    return text;
}

// Takes the first IPv4 address of an interface that is up and not loopback, in the system's order.
// The value stays in network byte order, so convert it with ntohl before doing arithmetic on it.
// On false the caller's variable is untouched.
bool NAppHelp::GetMyIPAddress(uint32_t* address) {
    if (!address) return false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* it = list; it && !found; it = it->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        sockaddr_in sin;
        std::memcpy(&sin, it->ifa_addr, sizeof sin);
        *address = sin.sin_addr.s_addr;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

// The locale is fixed so that the grouping doesn't follow the user's settings: 1234567 gives
// "1,234,567 bytes".
QString NAppHelp::ConvertSizeToBytes(uint64_t count) {
    const QString number = QLocale(QLocale::English, QLocale::UnitedStates).toString(qulonglong(count));
    return number + (count == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

QString NAppHelp::BytesToString(double count) {
    if (std::isnan(count)) return QStringLiteral("???");
    if (count <= 1000) return QString::asprintf("%.0f B", count);
    int n = 0;
    double value = count;
    // Bounded, so that an infinite count ends as "???" instead of looping.
    while (value > 1000 && n < 5) {
        value /= 1000;
        ++n;
    }
    // A fraction below a tenth is dropped: 3050000000 becomes 3.05 and prints "3 GB", while
    // 3250000000 prints "3.25 GB". Kilobytes are printed without decimals either way.
    const bool whole = value - std::floor(value) < 0.1;
    switch (n) {
    case 1:
        return QString::asprintf("%.0f kB", value);
    case 2:
        return QString::asprintf(whole ? "%.0f MB" : "%.1f MB", value);
    case 3:
        return QString::asprintf(whole ? "%.0f GB" : "%.2f GB", value);
    case 4:
        return QString::asprintf(whole ? "%.0f TB" : "%.2f TB", value);
    default:
        return QStringLiteral("???");
    }
}

// Only works out the path; the folder is not created. Without a cache location the result is null,
// so test it before appending a name.
QString NAppHelp::MainCacheFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) return QString();
    return PathRules::AppendingComponent(base, AppIdentity::AppId());
}

// Only works out the path, with the temporary folder as fallback; KeptSupportFolder is what
// creates it.
QString NAppHelp::ApplicationSupportFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::tempPath();
    return PathRules::AppendingComponent(base, AppIdentity::AppId());
}

QUrl NAppHelp::SharedFolder() {
    // The trailing slash marks the URL as a folder; without it, resolving a relative name against
    // it would replace the last component.
    return QUrl::fromLocalFile(ApplicationSupportFolder() + QLatin1Char('/'));
}

QString NAppHelp::MainAppSuppFolder() {
    return KeptSupportFolder();
}

QString NAppHelp::GetTLMXWorkFolder() {
    return KeptSupportFolder();
}

QString NAppHelp::MimeTypeForFileAtPath(const QString& path) {
    if (path.isEmpty()) return kUnknownMime;
    const QString extension = PathRules::Extension(path);
    if (extension.isEmpty()) return kUnknownMime;
    // Asking with a made-up name keeps the answer to the extension alone: whole-name patterns
    // ("Makefile", "x.tar.gz") and the file's contents play no part.
    static const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x.") + extension);
    // The database answers an unrecognized extension with its default type, which is mapped to our
    // own unknown type so that callers have a single value to compare with.
    if (types.isEmpty() || !types.first().isValid() || types.first().isDefault()) return kUnknownMime;
    return types.first().name();
}

// Follows one link, the last component of the path, and does not check that its target exists. A
// path that is relative, missing or not a link comes back exactly as given, not standardized.
QString NAppHelp::StringByResolvingSymlinksAndAliasesFor(const QString& path) {
    const QString standard = PathRules::Standardized(path);
    if (!standard.startsWith(QLatin1Char('/'))) return path;
    const QByteArray fsPath = QFile::encodeName(standard);
    struct stat st;
    if (lstat(fsPath.constData(), &st) != 0) return path;
    if (!S_ISLNK(st.st_mode)) return path;

    // readlink neither terminates its result nor reports truncation, so a completely filled buffer
    // may hold a cut target. The extra byte lets a target of the reported size fit with room to
    // spare. Some file systems report size 0 for links, hence the 256; the loop doubles the buffer
    // until the target fits or 1 MiB is reached.
    QByteArray target(st.st_size > 0 ? qsizetype(st.st_size) + 1 : 256, '\0');
    for (;;) {
        const ssize_t n = readlink(fsPath.constData(), target.data(), size_t(target.size()));
        // lstat saw a link but it can't be read now, for instance because it was replaced in
        // between; Qt's full resolution is tried before settling for the standardized path.
        if (n < 0) {
            const QString resolved = QFileInfo(standard).canonicalFilePath();
            return resolved.isEmpty() ? standard : resolved;
        }
        if (n < target.size()) {
            target.truncate(n);
            break;
        }
        if (target.size() >= (1 << 20)) return standard;
        target.resize(target.size() * 2);
    }
    QString destination = QFile::decodeName(target);
    // A relative target counts from the link's own folder, not the working directory: "../c" in
    // /a/b/link becomes /a/b/../c before standardizing.
    if (!destination.startsWith(QLatin1Char('/')))
        destination = PathRules::DeletingLastComponent(standard) + QLatin1Char('/') + destination;
    return PathRules::Standardized(destination);
}

// maxLen includes the terminator, so a buffer of 5 takes at most 4 bytes, counted after encoding
// and not in characters. The buffer is emptied first, so with a usable buffer a failure leaves an
// empty string, never a cut path.
bool NAppHelp::NSPathToUnix(const QString& path, char* unixPath, size_t maxLen) {
    if (!unixPath || maxLen == 0) return false;
    unixPath[0] = '\0';
    if (path.isEmpty()) return false;
    const QByteArray fs = QFile::encodeName(path);
    // An embedded null would make C functions see a shorter, different path.
    if (fs.contains('\0') || size_t(fs.size()) >= maxLen) return false;
    std::memcpy(unixPath, fs.constData(), size_t(fs.size()));
    unixPath[fs.size()] = '\0';
    return true;
}

QString NAppHelp::CFStringDirName(const QString& path) {
    return PathRules::DeletingLastComponent(path);
}

QString NAppHelp::CFStringFileName(const QString& path) {
    return PathRules::LastComponent(path);
}

// Seconds and microseconds of the clock follow the prefix in hex: 255 s and 16 µs would give
// "ff-10".
QString NAppHelp::CreateUniqueString(const QString& prefix) {
    timeval now;
    gettimeofday(&now, nullptr);
    return prefix + QString::asprintf("%x-%x", unsigned(now.tv_sec), unsigned(now.tv_usec));
}

QString NAppHelp::GetStandarizedDateTime() {
    return GetStandarizedDateTime(QDateTime::currentDateTimeUtc());
}

// The offset is a fixed hour ahead of UTC, with no daylight saving, whatever zone the argument is
// in: 23:30 UTC on 31.12.2024 gives "00:30 01.01.2025".
QString NAppHelp::GetStandarizedDateTime(const QDateTime& when) {
    // The hour is added to the instant, not to the hour field, so that it carries into the date.
    const QDateTime shifted = when.toOffsetFromUtc(3600);
    const QDate d = shifted.date();
    const QTime t = shifted.time();
    return QString::asprintf("%02d:%02d %02d.%02d.%04d", t.hour(), t.minute(), d.day(), d.month(), d.year());
}

QDateTime NAppHelp::CurrentDateWithZeroSec() {
    QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    // Rebuilding the time from hour and minute also clears the milliseconds, so two calls within
    // the same minute compare equal.
    now.setTime(QTime(t.hour(), t.minute(), 0));
    return now;
}

namespace {

// Packs four characters with the first in the highest byte: 'd','e','s','k' is 0x6465736B. It is
// constexpr to serve as a case label, and takes unsigned char so that a byte above 0x7F is not
// sign-extended over the others.
constexpr uint32_t FourCC(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

// stat follows links, so a link counts as on its target's device. A path that can't be examined
// counts as on a different one.
bool SameDevice(const QString& a, const QString& b) {
    struct stat sa, sb;
    if (stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
    if (stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev;
}

// The top folder of the mount that holds the path: the last folder on the way up that is still
// on the path's device.
QString MountTop(const QString& path) {
    QString top = QFileInfo(path).absoluteFilePath();
    for (;;) {
        const QString up = PathRules::DeletingLastComponent(top);
        // With a volume mounted at /mnt/usb, /mnt/usb/a/b climbs to /mnt/usb and stops there,
        // because /mnt is on another device. The comparison up == top ends the climb at the root.
        if (up.isEmpty() || up == top || !SameDevice(up, path)) return top;
        top = up;
    }
}

bool MakePrivateFolder(const QString& path) {
    if (QFileInfo(path).isDir()) return true;
    return QDir().mkpath(path) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A missing or unreadable file, or one whose root is not a map, reads as an empty index, so the
// first save needs no special case.
QVariantMap ReadDropletIndex() {
    const PropertyList::ReadResult read = PropertyList::ReadFile(NAppHelp::DropletIndexPath());
    if (!read.Ok() || read.value.typeId() != QMetaType::QVariantMap) return {};
    return read.value.toMap();
}

} // namespace

// Picks the trash on the item's own device, so that trashing can be a rename instead of a copy.
// Both "files" and "info" must exist or be creatable before a trash is returned.
QString NAppHelp::TrashFolderForItem(const QString& path) {
    const QString home = QDir::homePath();
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An item that doesn't exist has no device to ask for, so its folder stands in for it.
    const QString item = QFileInfo(path).exists() ? path : PathRules::DeletingLastComponent(path);
    // The home trash serves items on the data folder's device, and also those for which neither
    // the item nor its folder exists.
    if (!dataHome.isEmpty() && (item.isEmpty() || SameDevice(item, dataHome) || !QFileInfo(item).exists())) {
        const QString trash = dataHome + QStringLiteral("/Trash");
        if (MakePrivateFolder(trash + QStringLiteral("/files")) &&
            MakePrivateFolder(trash + QStringLiteral("/info")))
            return trash;
    } else if (!item.isEmpty()) {
        // For user id 1000 and a volume at /mnt/usb this is /mnt/usb/.Trash-1000; the id keeps
        // users of a shared volume apart.
        const QString trash = MountTop(item) + QStringLiteral("/.Trash-") + QString::number(getuid());
        if (MakePrivateFolder(trash + QStringLiteral("/files")) &&
            MakePrivateFolder(trash + QStringLiteral("/info")))
            return trash;
    }
    // Reached when the chosen trash could not be made. This folder is not created here, so the
    // caller can't assume it exists.
    return home + QStringLiteral("/.Trash");
}

// Maps a four-character folder code to the matching folder of the user. The path is returned
// whether or not the folder exists.
QString NAppHelp::RealDirectory(uint32_t code) {
    QStandardPaths::StandardLocation location;
    switch (code) {
    case FourCC('c', 'u', 's', 'r'):
        return QDir::homePath();
    case FourCC('a', 'p', 'p', 's'):
        location = QStandardPaths::ApplicationsLocation;
        break;
    case FourCC('d', 'e', 's', 'k'):
    case FourCC('s', 'd', 's', 'k'):
        location = QStandardPaths::DesktopLocation;
        break;
    case FourCC('d', 'l', 'i', 'b'):
        location = QStandardPaths::GenericDataLocation;
        break;
    case FourCC('d', 'o', 'c', 's'):
        location = QStandardPaths::DocumentsLocation;
        break;
    case FourCC('i', 's', 's', 'd'):
        location = QStandardPaths::DownloadLocation;
        break;
    case FourCC('m', 'd', 'o', 'c'):
        location = QStandardPaths::MoviesLocation;
        break;
    case FourCC('p', 'd', 'o', 'c'):
        location = QStandardPaths::PicturesLocation;
        break;
    case FourCC('p', 'u', 'b', 'b'): {
        // XDG names the public share folder only in user-dirs.dirs; "Public" is its default.
        const QString pub = QDir::homePath() + QStringLiteral("/Public");
        return pub;
    }
    case FourCC(0xB5, 'd', 'o', 'c'):
        location = QStandardPaths::MusicLocation;
        break;
    default:
        // An unknown code gives the folder above the home folder: /home for /home/user.
        return PathRules::DeletingLastComponent(QDir::homePath());
    }
    return QStandardPaths::writableLocation(location);
}

bool NAppHelp::IsAccessibleFolder(const QString& path) {
    if (path.isEmpty()) return false;
    // access follows links and checks with the process's real user id, not the effective one.
    return access(QFile::encodeName(path).constData(), R_OK) == 0;
}

QList<QUrl> NAppHelp::SystemSounds() {
    QList<QUrl> sounds;
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QDir dir(base + QStringLiteral("/sounds/freedesktop/stereo"));
        // The locations come in order of priority, the user's own first. The first one that has
        // the sound folder supplies the whole list, so sounds of the same name from later
        // locations don't appear twice.
        if (!dir.exists()) continue;
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files, QDir::Name))
            if (!info.fileName().startsWith(QLatin1Char('.')))
                sounds << QUrl::fromLocalFile(info.absoluteFilePath());
        break;
    }
    return sounds;
}

QString NAppHelp::DropletIndexPath() {
    return MainAppSuppFolder() + QStringLiteral("/Morlu FTP ScriptIdx.plist");
}

// Reads the whole index, replaces or adds the one key and writes everything back, so other
// droplets keep their entries. False means an empty argument or a failed write.
bool NAppHelp::SaveDroplet(const QString& key, const QString& objectId, const QString& folder) {
    if (key.isEmpty() || objectId.isEmpty() || folder.isEmpty()) return false;
    QVariantMap index = ReadDropletIndex();
    index.insert(key,
                 QVariantMap{{QStringLiteral("objectId"), objectId}, {QStringLiteral("folder"), folder}});
    return PropertyList::WriteFile(DropletIndexPath(), index, PropertyList::Format::Xml);
}

// An entry counts only with a non-empty string as objectId; a missing folder is tolerated and
// given as an empty string. Pass null to ask merely whether the key exists. On false, *entry is
// left unchanged.
bool NAppHelp::ReadDroplet(const QString& key, DropletEntry* entry) {
    const QVariant value = ReadDropletIndex().value(key);
    if (value.typeId() != QMetaType::QVariantMap) return false;
    const QVariantMap map = value.toMap();
    const QVariant objectId = map.value(QStringLiteral("objectId"));
    const QVariant folder = map.value(QStringLiteral("folder"));
    if (objectId.typeId() != QMetaType::QString || objectId.toString().isEmpty()) return false;
    if (entry) {
        entry->objectId = objectId.toString();
        entry->folder = folder.typeId() == QMetaType::QString ? folder.toString() : QString();
    }
    return true;
}

QString NAppHelp::GetS3HostName() {
    return QStringLiteral("s3.amazonaws.com");
}

QString NAppHelp::ComputerName() {
    return Localization::Text(QStringLiteral(MLOC("MyMac")));
}

QString NAppHelp::GetMySystemPath() {
    // Qt can tell the program's folder only once the application object exists; before that the
    // answer is null.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString NAppHelp::GetCPU() {
    utsname name;
    if (uname(&name) != 0) return QStringLiteral("?");
    QString machine = QString::fromLatin1(name.machine);
    // Control characters are removed before the emptiness test, so a name made of nothing else
    // also becomes "?".
    machine.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
    return machine.isEmpty() ? QStringLiteral("?") : machine;
}

QString NAppHelp::GetUserEmail() {
    return GetUserEmail2();
}

QString NAppHelp::GetUserEmail2() {
    return QString();
}

// Answers a fixed set of keys from the program's identity; any other key gives an invalid
// QVariant, so check isValid before using the result.
QVariant NAppHelp::BoundleInfoFor(const QString& key) {
    if (key == QLatin1String("CFBundleName")) return QStringLiteral("Morlu FTP");
    if (key == QLatin1String("CFBundleIdentifier")) return AppIdentity::AppId();
    if (key == QLatin1String("CFBundleVersion")) return QString::fromLatin1(AppIdentity::kBuildVersion);
    if (key == QLatin1String("CFBundleShortVersionString")) {
        const QString version =
            QCoreApplication::instance() ? QCoreApplication::applicationVersion() : QString();
        // Covers both a call made before the application object exists and an application whose
        // version was never set.
        return version.isEmpty() ? QStringLiteral("0.1.0") : version;
    }
    return QVariant();
}
