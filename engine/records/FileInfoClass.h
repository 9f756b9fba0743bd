// One file entry: an item of a remote or local listing, or of a command's or a transfer's item
// list. Every holder keeps its own copy; only the attachment is shared between copies.
#pragma once

#include "engine/text/CString.h"
#include "engine/text/DateTime.h"
#include "engine/core/PlatformObject.h"
#include "engine/text/XString.h"

#include <QString>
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

class FileInfoClass {
public:
    // Every member at its default: name "", no path, no display name, user and group " ".
    FileInfoClass();
    FileInfoClass(const FileInfoClass& other) = default;
    FileInfoClass& operator=(const FileInfoClass& other) = default;
    virtual ~FileInfoClass() = default;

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

    XString iName;        // as the server or file system gives it, in the site's encoding
    XString iPath;        // full path where a list mixes folders; null otherwise
    CString iDisplayName; // for showing and comparing; may be null
    uint32_t iAttributes = 0;
    uint64_t iSize = 0;
    UTCDateTime iTime; // 0: no date
    XString iUser;
    XString iGroup;
    XString iPermissions; // permission text of the listing
    uint64_t iItemID = 0; // the client's id of the item (cloud services)
    uint32_t iColorLabel = 0;
    PlatformObject iAttachment;

private:
    void SetTexts(const char* name, const char* user, const char* group, const char* permissions);
};
