// Shared application utilities that need no window: permission texts, sizes, folders, types.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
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

    // "HH:MM DD.MM.YYYY" of the UTC time with one hour added to the hour alone (no carry into the date).
    static QString GetStandarizedDateTime();
    static QString GetStandarizedDateTime(const QDateTime& when);

    // The current local date and time with seconds (and their fraction) set to zero.
    static QDateTime CurrentDateWithZeroSec();
};
