/*
 * Packs bookmark files into a zip and unpacks such a zip again with libarchive, copying in chunks
 * of up to 64 KiB. Both directions work on something provisional, a QSaveFile or a temporary
 * folder, and make it lasting only as the final step. Any early return through the local fail
 * helper therefore discards the partial result while passing the reason on.
 */
#include "platform/NZIP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace {

// Deleters for unique_ptr, so that each early return frees the libarchive handle.
struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive may have no text for a failure, hence the fallback.
QString ArchiveError(archive* a) {
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown archive error");
}

// A name that stays inside the folder it is unpacked into: one plain file name.
bool IsPlainName(const QString& name) {
    // Backslashes are refused as well as slashes, and so are embedded null characters. An empty
    // name, which also stands for an unreadable one, fails too.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

} // namespace

bool NZIP::ZZArchiveBookmarks(const QString& folder, const QString& archivePath, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Hidden files count too, and sorting by name gives a stable entry order. When nothing
    // matches, an archive without entries is still written.
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("CloudBookmarks*")}, QDir::Files | QDir::Hidden, QDir::Name);
    // Written beside the target first, so a failure leaves any earlier archive in place.
    QSaveFile out(archivePath);
    if (!out.open(QIODevice::WriteOnly)) return fail(out.errorString());
    // Declared after the output file and so destroyed before it: libarchive finishes with the
    // descriptor while that is still open.
    std::unique_ptr<archive, WriteCloser> zip(archive_write_new());
    if (!zip || archive_write_set_format_zip(zip.get()) != ARCHIVE_OK ||
        archive_write_zip_set_compression_deflate(zip.get()) != ARCHIVE_OK ||
        archive_write_open_fd(zip.get(), int(out.handle())) != ARCHIVE_OK)
        return fail(ArchiveError(zip.get()));
    for (const QFileInfo& file : files) {
        QFile in(file.filePath());
        if (!in.open(QIODevice::ReadOnly)) return fail(in.errorString());
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                             archive_entry_free);
        // Stored without its folder, the only form the unpacking side accepts.
        const QByteArray name = file.fileName().toUtf8();
        archive_entry_set_pathname(entry.get(), name.constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0600);
        archive_entry_set_size(entry.get(), in.size());
        archive_entry_set_mtime(entry.get(), file.lastModified().toSecsSinceEpoch(), 0);
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK) return fail(ArchiveError(zip.get()));
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 16);
            // An empty chunk alone does not tell an error from the end of the file, so the error
            // state is checked too.
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError) return fail(in.errorString());
            if (archive_write_data(zip.get(), chunk.constData(), size_t(chunk.size())) < 0)
                return fail(ArchiveError(zip.get()));
        }
    }
    // Closing writes the zip's central directory, so it must succeed before the commit puts the
    // file in place.
    if (archive_write_close(zip.get()) != ARCHIVE_OK) return fail(ArchiveError(zip.get()));
    if (!out.commit()) return fail(out.errorString());
    return true;
}

QString NZIP::ZZUnarchiveBookmarks(const QString& archivePath, const QStringList& wanted, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return QString();
    };
    // Removes itself with its contents on every failure below, until auto-removal is switched off
    // at the end.
    QTemporaryDir target(QDir::temp().filePath(QStringLiteral("MorluBookmarks-XXXXXX")));
    if (!target.isValid()) return fail(target.errorString());
    std::unique_ptr<archive, ReadCloser> zip(archive_read_new());
    archive_read_support_format_zip(zip.get());
    const QByteArray path = QFile::encodeName(archivePath);
    if (archive_read_open_filename(zip.get(), path.constData(), 1 << 16) != ARCHIVE_OK)
        return fail(ArchiveError(zip.get()));
    qint64 unpacked = 0;
    int entries = 0;
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(zip.get(), &entry)) == ARCHIVE_OK) {
        // Skipped entries count as well: the 64th is accepted, the 65th refuses the archive.
        if (++entries > kMaxEntries) return fail(QStringLiteral("the archive holds too many entries"));
        const char* raw = archive_entry_pathname_utf8(entry);
        if (!raw) raw = archive_entry_pathname(entry);
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        // This and the next two checks come before the wanted filter, so a bad entry nobody asked
        // for still refuses the whole archive.
        if (!IsPlainName(name))
            return fail(QStringLiteral("the archive holds an entry outside its folder (%1)").arg(name));
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
            archive_entry_symlink(entry))
            return fail(QStringLiteral("the archive holds an entry that is no plain file (%1)").arg(name));
        // An early refusal where the header admits the size; the copy loop enforces the limit on
        // the real bytes.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kMaxEntrySize)
            return fail(QStringLiteral("the archive's entry %1 is too large").arg(name));
        // The data of a skipped entry is passed over by the next header read and does not count
        // towards the total.
        if (!wanted.contains(name)) continue;
        QFile out(QDir(target.path()).filePath(name));
        // NewOnly makes a second entry with the same name fail instead of overwriting the first.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return fail(QStringLiteral("%1: %2").arg(name, out.errorString()));
        qint64 written = 0;
        char buffer[1 << 16];
        la_ssize_t got;
        while ((got = archive_read_data(zip.get(), buffer, sizeof buffer)) > 0) {
            written += got;
            unpacked += got;
            // The sizes in the headers may lie; what comes out counts.
            if (written > kMaxEntrySize || unpacked > kMaxUnpackedSize)
                return fail(QStringLiteral("the archive's entry %1 is too large").arg(name));
            if (out.write(buffer, got) != got) return fail(QStringLiteral("%1: %2").arg(name, out.errorString()));
        }
        if (got < 0) return fail(ArchiveError(zip.get()));
    }
    // The loop stops at anything but ARCHIVE_OK, warnings included; only a proper end of the
    // archive counts as success.
    if (status != ARCHIVE_EOF) return fail(ArchiveError(zip.get()));
    // From here the folder belongs to the caller, who has to delete it.
    target.setAutoRemove(false);
    return target.path();
}
