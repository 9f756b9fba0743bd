// Attributes of local files: sizes, dates, permissions, Finder-style type and creator codes and
// the download-progress mark. Type and creator codes and the marks live in user extended
// attributes; on a file system without them they are dropped silently. This system has no
// resource forks (they count 0) and no Finder aliases.
#pragma once

#include "engine/text/CString.h"
#include "engine/text/DateTime.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

// A four-character code such as "mrlu", first character in the high byte.
constexpr uint32_t FourCharCode(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// The type code a file carries while it is being downloaded.
constexpr uint32_t kPartialFileType = FourCharCode("mrlu");

// Extended attributes that carry the codes and the progress mark.
inline constexpr const char* kTypeCodeAttribute = "user.morlu.type";
inline constexpr const char* kCreatorCodeAttribute = "user.morlu.creator";
inline constexpr const char* kProgressAttribute = "user.com.apple.progress.fractionCompleted";

// --- Local files by reference -------------------------------------------------------------------
// A reference to an item is its file-system path; the item itself, not what a final symbolic
// link points to.
struct FSRef {
    QByteArray path;
};

// The sizes a reference's catalog information gives.
struct FSCatalogInfo {
    bool isFolder = false;
    int64_t dataLogicalSize = 0;
    int64_t dataPhysicalSize = 0;
    int64_t rsrcLogicalSize = 0;
    int64_t rsrcPhysicalSize = 0;
    UTCDateTime contentModDate;
};

// Size kinds: 1 data logical, 2 data + resource logical, 3 both physical, 4 the smaller of the
// resource fork's logical and physical sizes; any other kind counts 0.
enum SizeKind : int {
    kSizeDataLogical = 1,
    kSizeAllLogical = 2,
    kSizeAllPhysical = 3,
    kSizeResource = 4,
};

// Fork permissions of OpenDataFork.
enum ForkPermission : int {
    kForkRead = 1,
    kForkWrite = 2,
    kForkReadWrite = 3,
};

// True when the item exists (a final link is not followed); false for a null path.
bool PathToFSRef(const char* utf8Path, FSRef& out);
// The item's path; true when it is not empty.
bool FSRefGetPath(const FSRef& ref, CString& out);
bool FSRefIsFolder(const FSRef& ref);
bool FSRefGetCatalogInfo(const FSRef& ref, FSCatalogInfo& out);
// The content-modification date with its fraction.
bool FSRefGetModDate(const FSRef& ref, UTCDateTime& out);
// The mode with its type bits.
bool FSRefGetMode(const FSRef& ref, uint32_t& mode);
// Sets the permission bits; false for a symbolic link (its own mode cannot be set here).
bool FSRefSetMode(const FSRef& ref, uint32_t mode);
bool FSRefSetTypeCreator(const FSRef& ref, uint32_t type, uint32_t creator);
// Sets the modification date (this system keeps no settable creation date).
bool FSRefSetDates(const FSRef& ref, const UTCDateTime& date);
bool PathSetModDate(const char* path, const UTCDateTime& date);
// The same through an open file: no path to look up again.
bool DescriptorSetModDate(int fd, const UTCDateTime& date);
int64_t CatalogInfoSize(const FSCatalogInfo& info, int kind);
bool FSRefSize(const FSRef& ref, int kind, int64_t& size);
// Size (a folder counts 0) and, when asked, modification date. There are no aliases to resolve.
bool FSRefSizeResolvingAlias(const FSRef& ref, int kind, int64_t& size, UTCDateTime* date, bool resolveAlias);
// Opens the item's data for reading, writing or both; 0 and a descriptor in `fork` on success,
// -38 when no `fork` is given, else the system's error number.
int OpenDataFork(const FSRef& ref, int permission, int* fork);
// Reads `count` bytes at the current position; true when all of them came.
bool ReadForkBytes(int fork, void* buffer, size_t count);
void CloseDataFork(int fork);

// --- Local files by path -------------------------------------------------------------------------
// The size from lstat; 0 on failure or for a null path.
int64_t LocalFileSize(const char* path);
// Modification date in whole seconds and size, each optional; lstat when links are not followed.
bool LocalFileDateAndSize(const char* path, UTCDateTime* date, int64_t* size, bool followLinks = true);
bool SetFileModDate(const char* path, const UTCDateTime& date);
bool SetFileMode(const char* path, uint32_t mode);
// A code of 0 removes it. True also where the file system keeps no extended attributes.
bool SetFileTypeCreator(const char* path, uint32_t type, uint32_t creator);
// The codes (0 where none); false when the file cannot be read.
bool GetFileTypeCreator(const char* path, uint32_t& type, uint32_t& creator);
// Clears both codes when the type is the partial-download type.
void ClearPartialFileType(const char* path);
bool IsFolderPath(const char* path);
bool IsFinderAlias(const char* path);
bool FileExists(const char* path);
// Hands an existing file to the desktop's opener (xdg-open), without a shell.
bool OpenWithDefaultApp(const char* path);
// Free bytes of the volume holding the path, or its parent folder; -1 when neither can be read.
int64_t FreeSpaceForPath(const char* path);
// Marks a file as being downloaded (fraction 0-1) / removes the mark when the download ends.
void SetFinderDownloadProgress(const char* path, double fraction);
void ClearFinderDownloadProgress(const char* path);
