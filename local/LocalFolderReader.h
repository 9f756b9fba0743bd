// Reads a local folder, or the list of mounted volumes, into file entries as the panes show
// them: name and display name, path, size, date, attribute bits, permission text and the
// item's file id (its inode), which lets a pane follow an item that was renamed. Runs on any
// thread; touches no interface.
#pragma once

#include "engine/records/CFileInfoList.h"

#include <QString>
#include <QStringList>
#include <atomic>

namespace LocalFolderReader {

struct Options {
    bool showHidden = false;
    QStringList zipTypes; // extensions that mark an archive (bit 0x1000)
    // Polled between entries; a stop leaves a partial list and answers false.
    const std::atomic<bool>* stop = nullptr;
};

// The folder's items ("." and ".." left out); false when the folder cannot be read. Display
// names show control characters visibly; the entry's name keeps the bytes as they are.
bool ReadFolder(CFileInfoList& list, const QString& folder, const Options& options);

// One entry for the item at the path; false when it cannot be read.
bool ReadItem(FileInfoClass& entry, const QString& path, const Options& options);

// The mounted volumes that hold user data, each a volume entry (bits 0x14) with its root as
// path and its name as display name.
bool ReadVolumes(CFileInfoList& list);

// The ten-character permission text of a mode: the type letter, then three rwx triplets.
QByteArray PermissionText(unsigned mode);

} // namespace LocalFolderReader
