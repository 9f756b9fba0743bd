// The plain functions through which engine code reaches the platform layer and the shared
// utilities. None keeps state except the two installable settings below; all may be called
// from worker threads.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The path as a platform string with a final symbolic link resolved; null for a null path.
QString ResolveSymlinksAndAliases(const char* path);

// This computer's IPv4 address in network byte order (for active-mode data connections).
bool AppHelpGetMyIPAddress(uint32_t* address);

// Empties the clipboard. Qt Core has none, so the interface installs the real work; until
// then this does nothing. The hook runs on the caller's thread, which may be a worker.
void ClearGeneralPasteboard();
void SetClearGeneralPasteboardHook(std::function<void()> hook);

// The per-item record mode that list downloads and list uploads use.
int ListRecordMode();

// The host of the default Amazon S3 endpoint ("s3.amazonaws.com" unless overridden). An empty
// override restores the default.
std::string DefaultS3Host();
void SetDefaultS3Host(const std::string& host);

uint16_t AppHelpGetPermCode(const char* text);
std::string AppHelpGetPermString(uint16_t mode);

// The file-system form of the user's temporary folder ($TMPDIR or /tmp), without a trailing '/'.
std::string TemporaryFolderPath();

bool AppHelpNSPathToUnix(const QString& path, char* buffer, size_t capacity);
QString AppHelpConvertSizeToBytes(uint64_t count);

// The offline listing cache folder, "Offline" in the cache folder (made when missing), or with
// the private flag a new folder of its own inside it (mode 0700). "" when it cannot be made.
std::string OfflineCacheFolderPath(bool isPrivate);

// Removes a file, link or whole folder tree; true when it is gone or never existed, false for a
// null or empty path or when something could not be removed. A symbolic link is removed
// itself: its target is never entered.
bool DeleteLocalItem(const char* path);

// The same for a platform path, but true only when there was an item and it was removed.
bool RemoveLocalItem(const QString& path);

QString PathLastComponentRetained(const QString& path);
QString PathDeletingLastComponentRetained(const QString& path);

QString AppHelpMimeType(const QString& path);
