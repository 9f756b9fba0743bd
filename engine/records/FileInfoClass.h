// One file entry: an item of a remote or local listing, or of a command's or a transfer's item
// list. Every holder keeps its own copy; only the attachment is shared between copies.
#pragma once

#include "engine/core/PlatformObject.h"
#include "engine/text/CString.h"
#include "engine/text/DateTime.h"
#include "engine/text/XString.h"

#include <QString>
#include <cstddef>
#include <cstdint>

// The attribute bits of an entry that the engine and its users share. The first entry of a
// transfer or move list uses its bits for the list's options instead.
enum FileInfoAttrib : uint32_t {
    kMoveReverse = 0x1, // first entry of a move list: move the other way
    kFileFolder = 0x4,
    kFileHidden = 0x8,
    kFileVolumeOrTop = 0x10,        // a mounted volume, or a downloaded top-level item
    kFileLink = 0x20,               // symbolic link (or an alias of a local item)
    kFileBadLink = 0x40,            // a listed link whose target could not be resolved
    kFileOverwrite = 0x80,          // overwrite chosen, also after a new name was chosen
    kFileOwnFolderPath = 0x100,     // first item of a command's list: enter its folder first
    kFileArchive = 0x1000,          // local file with an archive extension
    kFileBucket = 0x2000,           // storage bucket, entered like a folder
    kFilePackage = 0x4000,          // folder shown as one item
    kFileVideo = 0x8000,            // video item of a video-service listing
    kFileSkipped = 0x10000,         // skipped
    kFileResume = 0x20000,          // resume chosen
    kFileStayAfterDelete = 0x80000, // first item of a delete list: stay in the items' folder
};

class FileInfoClass;

// The display name of an entry. Most listed names are plain ASCII and shown as they stand: such
// a display name is not stored but made from the entry's name when it is read, which spares a
// listing one text per entry. It reads like a CString; other CString operations are reached
// through the conversions (the non-const one stores the made text first). A display name taken
// from the name follows the name: set a display name of its own before changing the name when
// the two must part.
class FileDisplayName {
public:
    bool IsNull() const { return !fFromName && fValue.IsNull(); }
    bool IsEmpty() const;
    long GetLength() const;
    // A copy: made from the name, or the stored text.
    QString Value() const;
    bool IsEqualCFString(const QString& string) const;
    bool IsEqual(const CString& other) const { return IsEqualCFString(other.Value()); }
    bool IsNotEqual(const CString& other) const { return !IsEqual(other); }
    XString ToXString() const;

    void AssignCFString(const QString& string) { Store().AssignCFString(string); }
    void InitWithCFString(const QString& string) { Store().AssignCFString(string); }
    void Assign(const CString& other) { Store() = other; }
    void InitWithCopy(const CString& other) { Store() = other; }
    void AssignText(const char* text) { Store().AssignText(text); }
    void SetNull() { Store().SetNull(); }
    // The display name becomes the entry's name read as ASCII, made when asked for; true when the
    // name is printable ASCII of at most `maxLength` bytes, else nothing changes.
    bool SetFromName(size_t maxLength);
    bool IsFromName() const { return fFromName; }

    operator CString() const;
    // The stored display name, made from the name first when it is taken from there.
    operator CString&();

private:
    friend class FileInfoClass;
    FileDisplayName() = default;
    FileDisplayName(const FileDisplayName&) = default;
    FileDisplayName(FileDisplayName&&) noexcept = default;
    FileDisplayName& operator=(const FileDisplayName&) = default;
    FileDisplayName& operator=(FileDisplayName&&) noexcept = default;

    // For a writer: the name is no longer where the display name comes from.
    CString& Store() {
        fFromName = false;
        return fValue;
    }
    const FileInfoClass& Owner() const;

    CString fValue;
    bool fFromName = false;
};

// An entry is a plain record (no virtual functions) so that lists can keep entries inline.
class FileInfoClass final {
public:
    // Every member at its default: name "", no path, no display name, user and group " ".
    FileInfoClass();
    FileInfoClass(const FileInfoClass& other) = default;
    FileInfoClass(FileInfoClass&& other) noexcept = default;
    FileInfoClass& operator=(const FileInfoClass& other) = default;
    FileInfoClass& operator=(FileInfoClass&& other) noexcept = default;
    ~FileInfoClass() = default;

    // Each Init sets every member: what it does not take gets its default, and a null text
    // takes its member's default. Those without a display name read the name as ASCII for it
    // (none when the name has bytes of 0x80 and above; the caller that knows the site's
    // encoding sets it afterwards).
    void InitWithFields(const char* name, uint64_t size, uint32_t attributes, const UTCDateTime* time,
                        const char* user, const char* group, const char* permissions);
    // Path "" or null: no path.
    void InitWithPathAndID(const char* path, const char* name, uint64_t size, uint32_t attributes,
                           const UTCDateTime* time, const char* permissions, uint64_t itemID);
    // A date that cannot be converted gives time 0.
    void InitWithDateRecord(const char* name, uint64_t size, uint32_t attributes, const DateRecord* date,
                            const char* user, const char* group, const char* permissions);
    void InitWithDisplayName(const char* name, uint64_t size, uint32_t attributes, const QString& displayName,
                             const DateRecord* date, const char* user, const char* group);
    void InitWithDisplayNameAndTime(const char* name, uint64_t size, uint32_t attributes,
                                    const QString& displayName, const UTCDateTime* time, const char* user,
                                    const char* group);
    // Every member copied; the attachment is shared.
    void InitWithCopy(const FileInfoClass& other) { *this = other; }
    void Assign(const FileInfoClass& other) { *this = other; }

    void SetAttachment(PlatformObject attachment) { iAttachment = std::move(attachment); }
    // A copy of the text; null or "" makes the path null.
    void SetPath(const char* path);
    // The path's file-system form; null, "", a NUL character or a form of 2048 bytes or more
    // makes the path null.
    void SetPathCFString(const QString& path);

    void SetColorLabel(uint32_t label) { iColorLabel = label; }
    uint32_t GetColorLabel() const { return iColorLabel; }
    bool HasColorLabel() const { return (iColorLabel & 1) != 0; }

    bool IsFolder() const { return (iAttributes & kFileFolder) != 0; }

    // Members in an order that leaves no padding: a listing holds one entry per line.
    XString iName;                // as the server or file system gives it, in the site's encoding
    XString iPath;                // full path where a list mixes folders; null otherwise
    FileDisplayName iDisplayName; // for showing and comparing; may be null
    uint64_t iSize = 0;
    uint32_t iAttributes = 0;
    UTCDateTime iTime; // 0: no date
    XString iUser;
    XString iGroup;
    XString iPermissions; // permission text of the listing
    uint64_t iItemID = 0; // the client's id of the item (cloud services)
    uint32_t iColorLabel = 0;
    PlatformObject iAttachment;

private:
    friend class FileDisplayName;
    void SetTexts(const char* name, const char* user, const char* group, const char* permissions);
};
