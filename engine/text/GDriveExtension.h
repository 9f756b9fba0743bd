// Path operations on platform strings: remote paths in Unix, DOS and VMS form, and the
// display names of local items. The first argument of each operation is the path it works on.
#pragma once

#include "engine/core/EngineTypes.h"

#include <QString>
#include <cstddef>

class GDriveExtension {
public:
    // The process-wide show-file-extensions switch that DisplayName reads; Set answers whether
    // the value changed.
    static bool SetSetExtension(bool show);
    static bool ShowExtension();

    // A platform string from a C file-system path; null for a null path.
    static QString StringWithPath(const char* path);

    // The first length bytes decoded as UTF-8: "" for 0 bytes, null when they are no valid UTF-8.
    static QString StringWithCString(const char* bytes, size_t length);

    // Unix for any '/', DOS for any '\', VMS for a '[' and a ']', else the guess form.
    static PathType GuessPathType(const QString& path);

    static bool IsAbsolutePath(const QString& path, PathType type);

    // The path ending in its form's separator; a VMS path and an empty one stay as they are.
    static QString StringByAddingFinishedSlash(const QString& path);
    static QString StringByAddingFinishedSlash(const QString& path, PathType type);

    // The folder path joined with a component: "/a" + "b" -> "/a/b", "C:\a" + "b" -> "C:\a\b",
    // "[A.B]" + "C" -> "[A.B.C]".
    static QString StringByAppendingRemotePathComponent(const QString& path, const QString& component,
                                                        PathType type);
    // VMS: a file goes after the folder ("[A.B]f.txt"), a folder into it ("[A.B.C]").
    static QString StringByAppendingRemotePathComponentVmsFile(const QString& path, const QString& component,
                                                               bool file);

    static QString LastRemotePathComponent(const QString& path, PathType type);
    static QString SuperRemotePathComponent(const QString& path, PathType type);

    // True when path lies strictly inside parent, components compared exactly.
    static bool IsChildOfPath(const QString& path, const QString& parent);

    // The longest common leading folder of two '/' paths, components compared without case;
    // "" when nothing is common, the other path when one is empty.
    static QString CommonSuperPath(const QString& path, const QString& other);

    // The local item's display name (its file name here). Mode 2, or mode 1 while the switch is
    // on, makes sure the extension is shown. Null for an empty path.
    static QString DisplayName(const QString& path, int mode);

    // The local path with a final symbolic link resolved; other paths unchanged.
    static QString StringByResolvingSymlinksAndAliases(const QString& path);
};
