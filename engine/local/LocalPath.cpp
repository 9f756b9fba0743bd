/*
 * Keeps one path as a string and turns it, on request, into the bytes C file calls need, while
 * PathRules does the joining and splitting.
 */
#include "engine/local/LocalPath.h"

#include "platform/PathRules.h"

#include <QFile>
#include <cstring>

LocalPath::LocalPath(const char* fileSystemPath) {
    if (!fileSystemPath) return;
    QString path = QFile::decodeName(fileSystemPath);
    // An empty input must stay an empty path and not become a null one.
    fPath.AssignCFString(path.isNull() ? QString(QLatin1String("")) : path);
}

// The buffer is not copied, so a pointer from FileSystemPath still shows the old path until the
// next call.
LocalPath& LocalPath::operator=(const LocalPath& other) {
    fPath = other.fPath;
    return *this;
}

const char* LocalPath::FileSystemPath() {
    if (fPath.IsNull()) return nullptr;
    const QByteArray form = QFile::encodeName(fPath.Value());
    // A NUL inside would silently name another file.
    if (form.contains('\0')) return nullptr;
    // The limit counts bytes after encoding, not characters: 4095 bytes fit with their NUL, 4096
    // do not.
    if (static_cast<size_t>(form.size()) + 1 > kBufferSize) return nullptr;
    std::memcpy(fBuffer, form.constData(), static_cast<size_t>(form.size()));
    fBuffer[form.size()] = '\0';
    return fBuffer;
}

QByteArray LocalPath::FileSystemRepresentation() const {
    return QFile::encodeName(fPath.Value());
}

QString LocalPath::AppendingComponent(const QString& component) const {
    if (fPath.IsNull()) return QString();
    return PathRules::AppendingComponent(fPath.Value(), component);
}

QString LocalPath::AppendingUTF8Component(const char* component) const {
    return AppendingComponent(component ? QString::fromUtf8(component) : QString());
}

QString LocalPath::LastComponent() const {
    if (fPath.IsNull()) return QString();
    return PathRules::LastComponent(fPath.Value());
}
