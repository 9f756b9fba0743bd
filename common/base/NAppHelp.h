// Shared application utilities that need no window: permission texts, sizes, folders, types.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <cstddef>
#include <cstdint>
#include <string>

class NAppHelp {
public:
    // The nine permission bits of a ten-character Unix permission text ("drwxr-xr-x" -> 0755).
    static uint16_t GetPermCode(const char* text);

    // The ten-character permission text of a mode (type letter, then rwx for owner, group, others).
    static std::string GetPermString(uint16_t mode);

    // The IPv4 address (network byte order) of the first interface that is up, is not the
    // loopback and has one. False, with *address untouched, when there is none.
    static bool GetMyIPAddress(uint32_t* address);

    // "1,234,567 bytes": the full count with digit grouping.
    static QString ConvertSizeToBytes(uint64_t count);

    // A short size with decimal units: "1000 B", "1 kB", "1.5 MB", "3.46 GB"; "???" past terabytes.
    static QString BytesToString(double count);

    // $XDG_CACHE_HOME/<app id>; null when there is no cache location. Not created.
    static QString MainCacheFolder();

    // $XDG_DATA_HOME/<app id>, or the temporary folder followed by the id. Not created.
    static QString ApplicationSupportFolder();

    // The application-support folder as a directory URL; the folder the alias helper shares.
    static QUrl SharedFolder();

    // The application-support folder, created on the first call and kept for the process.
    static QString MainAppSuppFolder();
    static QString GetTLMXWorkFolder();

    // The MIME type for the path's extension (the file is never read); "binary/octet-stream"
    // for an empty path, no extension or an extension with no known type.
    static QString MimeTypeForFileAtPath(const QString& path);

    // The local path with a final symbolic link resolved; other paths come back unchanged.
    static QString StringByResolvingSymlinksAndAliasesFor(const QString& path);

    // Copies the path's file-system form, NUL-terminated, into the buffer; false when it does
    // not fit (or the path is empty) and the buffer then holds "".
    static bool NSPathToUnix(const QString& path, char* unixPath, size_t maxLen);

    // The path without its last component, and the last component.
    static QString CFStringDirName(const QString& path);
    static QString CFStringFileName(const QString& path);

    // The prefix followed by the current time's seconds and microseconds in hexadecimal ("5f1c2a3b-1e240").
    static QString CreateUniqueString(const QString& prefix = QString());

    // "HH:MM DD.MM.YYYY" of the time at one hour east of UTC: the hour is added to the date and
    // time together, so 23:30 UTC is "00:30" of the next day.
    static QString GetStandarizedDateTime();
    static QString GetStandarizedDateTime(const QDateTime& when);

    // The current local date and time with seconds (and their fraction) set to zero.
    static QDateTime CurrentDateWithZeroSec();

    // --- Standard folders -----------------------------------------------------------------

    // The freedesktop Trash of the item's volume: "$XDG_DATA_HOME/Trash" on the home volume,
    // "<mount>/.Trash-<uid>" elsewhere when that exists or can be made; "~/.Trash" otherwise.
    static QString TrashFolderForItem(const QString& path);

    // A standard folder by its four-character code ('apps', 'cusr', 'desk', 'sdsk', 'dlib',
    // 'docs', 'issd', 'mdoc', 'pdoc', 'pubb', 'µdoc'; any other code gives the folder that holds
    // the users' homes); "" when the system names none.
    static QString RealDirectory(uint32_t code);

    // Whether this process may read the path.
    static bool IsAccessibleFolder(const QString& path);

    // The sound files of the freedesktop sound theme, hidden files skipped, sorted by name.
    static QList<QUrl> SystemSounds();

    // --- Droplet index ("Morlu FTP ScriptIdx.plist" in the support folder) -----------------

    struct DropletEntry {
        QString objectId; // the site manager's id of the droplet's site
        QString folder;   // the remote folder the droplet uploads into
    };

    static QString DropletIndexPath();
    // Writes or replaces the key's entry; other keys are kept. False when an argument is empty
    // or the index cannot be written.
    static bool SaveDroplet(const QString& key, const QString& objectId, const QString& folder);
    // The key's entry; false when there is none or its object id is empty.
    static bool ReadDroplet(const QString& key, DropletEntry* entry);

    // --- System facts -----------------------------------------------------------------------

    // The default Amazon S3 endpoint host.
    static QString GetS3HostName();
    // The localised name of this computer ("MyMac").
    static QString ComputerName();
    // The folder of the running program.
    static QString GetMySystemPath();
    // The machine field of the system's identification ("x86_64"); "?" when it cannot be read.
    static QString GetCPU();
    // The user's mail address where the desktop keeps one; "" here, where there is no mail
    // account store to read.
    static QString GetUserEmail();
    static QString GetUserEmail2();
    // The application's facts by their bundle keys: "CFBundleName", "CFBundleIdentifier",
    // "CFBundleShortVersionString", "CFBundleVersion"; invalid for any other key.
    static QVariant BoundleInfoFor(const QString& key);
};
