// One local file path as a platform string, with room for its file-system form: the protocol
// clients hand local files of transfers to the C file calls through it.
#pragma once

#include "engine/text/CString.h"

#include <QByteArray>
#include <QString>
#include <cstddef>

class LocalPath {
public:
    static constexpr size_t kBufferSize = 4096;

    // Null.
    LocalPath() = default;
    // The path decoded from its file-system form; null gives null.
    explicit LocalPath(const char* fileSystemPath);
    explicit LocalPath(const QString& path) : fPath(path) {}
    // Copies take the path only; each object has its own buffer.
    LocalPath(const LocalPath& other) : fPath(other.fPath) {}
    LocalPath& operator=(const LocalPath& other);
    ~LocalPath() = default;

    const CString& Path() const noexcept { return fPath; }
    bool IsNull() const noexcept { return fPath.IsNull(); }

    void InitWithCopy(const LocalPath& other) { fPath = other.fPath; }
    void InitWithCFString(const QString& path) { fPath.AssignCFString(path); }

    // The file-system form written into this object's buffer (valid until the next call or
    // the object's end); nullptr when the path is null, holds a NUL character, or its form
    // with the terminating NUL does not fit in kBufferSize bytes.
    const char* FileSystemPath();
    // The file-system form without a size limit (empty for a null path).
    QByteArray FileSystemRepresentation() const;

    // The path with one component appended by the local path rules; null for a null path.
    QString AppendingComponent(const QString& component) const;
    QString AppendingUTF8Component(const char* component) const;
    // The last path component; null for a null path.
    QString LastComponent() const;

private:
    CString fPath;
    char fBuffer[kBufferSize];
};
