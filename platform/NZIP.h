// Zip archives of the site stores. Writing takes the files of a folder whose names begin with
// "CloudBookmarks"; reading unpacks an archive that comes from anywhere, so it takes only plain
// files with plain names (no folders, links, absolute paths or ".."), within kMaxEntrySize each
// and kMaxUnpackedSize together, and refuses the whole archive otherwise.
#pragma once

#include <QString>
#include <QStringList>

class NZIP {
public:
    static constexpr qint64 kMaxEntrySize = 64LL * 1024 * 1024;
    static constexpr qint64 kMaxUnpackedSize = 128LL * 1024 * 1024;
    static constexpr int kMaxEntries = 64;

    // Replaces any file at `archivePath` with a compressed archive of the folder's
    // "CloudBookmarks*" files, each under its file name. False (and no archive) with the reason.
    static bool ZZArchiveBookmarks(const QString& folder, const QString& archivePath, QString* error = nullptr);
    // Unpacks the archive into a new folder of its own in the temporary folder and answers it; the
    // entries not named in `wanted` are skipped. An empty text with the reason when the archive
    // cannot be read or holds an entry that is refused (then nothing of it is left on disk).
    static QString ZZUnarchiveBookmarks(const QString& archivePath, const QStringList& wanted,
                                        QString* error = nullptr);
};
