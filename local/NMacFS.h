// File-system utilities of the local operations and the panes: free names for new items,
// attribute bits, sizes and dates of local items, the read-only test, the Trash, colour labels
// and the date texts of the engine's time values. Every function is synchronous and keeps no
// state; failures are answered as empty, false or 0.
#pragma once

#include "engine/records/CFileInfoList.h"
#include "engine/text/DateTime.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <optional>

class NMacFS {
public:
    // A free name for a new folder in the folder: "NewFold", then "NewFold 1" to "NewFold 96".
    static QString GetNewUntitledDirName(const QString& folder);
    // A free name for an item: the stem, then the stem with " 1", " 2" ... (with add-space) or
    // "1", "2" ... (without), the last extension kept at the end.
    static QString GetNewUniqueDirNameIn(const QString& folder, const QString& baseName, bool addSpace);
    // True for "" and for a path on a file system mounted read-only.
    static bool FolderIsReadOnly(const QString& path);
    static bool GetModTime(UTCDateTime& out, const QString& path);
    // With `total` the allocated size (falling back to the file size), else the file size;
    // folders give 0.
    static uint64_t GetSize(const QUrl& url, bool total);
    static uint32_t GetAttributes(const QUrl& url, bool showHidden, const QStringList& zipTypes);
    // Moves the items of the list with absolute paths to the Trash, stopping at the first that
    // cannot be moved; true when all could be.
    static bool DeleteFilesFromList(const CFileInfoList* list);
    // The item into the user's freedesktop Trash (with its .trashinfo); false, with the item left
    // where it was, when no Trash takes it.
    static bool MoveToTrash(const QString& path);
    // An empty file of that name in a new private folder (with a subfolder when given).
    static QString TempFileForBBEdit(const QString& name, const QString& folder = QString());

    static uint32_t NSColorToInt(const std::optional<QColor>& color);
    static std::optional<QColor> IntToNSColor(uint32_t value);

    // Date texts. Without a formatter one of the current locale is made: date style by `format`
    // (0 short, 1 long, 2 medium, larger short with "Today" and "Yesterday"), times with or
    // without seconds. Empty for a time that cannot be converted.
    static QString UTCDateToString(const UTCDateTime& time, const DateFormatter* formatter, int format);
    static QString UTCTimeToString(const UTCDateTime& time, const DateFormatter* formatter, bool seconds);
    static QString UTCDateTimeToString(const UTCDateTime& time, const DateFormatter* formatter, int format,
                                       bool seconds);
    // The formats the panes' date column uses (empty parts are left out).
    static DateFormatter MakeFormatter(bool date, bool time, bool seconds, bool relative);
};
