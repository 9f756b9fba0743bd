#include "clients/s3/S3ListingPage.h"

#include "engine/records/FileInfoClass.h"
#include "engine/text/DateTime.h"
#include "platform/Localization.h"

#include <cstring>
#include <libs3.h>

namespace {

// S3 keys are at most 1,024 bytes; libs3 cuts longer ones at that length, so a longer name
// cannot come through. Markers are keys too.
constexpr size_t kMaxKey = S3_MAX_KEY_SIZE;

bool StartsWith(const char* text, const std::string& prefix) {
    return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

} // namespace

bool S3ListingPage::IsAddressable(const char* key) {
    if (!key) return false;
    const char* segment = key;
    for (const char* at = key;; ++at) {
        if (*at == '/' || *at == '\0') {
            const size_t length = static_cast<size_t>(at - segment);
            if ((length == 1 && segment[0] == '.') || (length == 2 && segment[0] == '.' && segment[1] == '.'))
                return false;
            if (!*at) return true;
            segment = at + 1;
        }
    }
}

void S3ListingPage::Begin(Mode mode, const std::string& prefix, CFileInfoList* into, const Limits& limits,
                          Decoder decode) {
    iMode = mode;
    iPrefix = prefix;
    iInto = into;
    iMaxEntries = limits.entries > 0 ? limits.entries : 1;
    iMaxBytes = limits.bytes > 0 ? limits.bytes : 1;
    iMaxPages = limits.pages > 0 ? limits.pages : 1;
    iPages = 1;
    iDecode = std::move(decode);
    iCount = 0;
    iBytes = 0;
    iProblem = nullptr;
    iSkipped = 0;
    iLastSkipped.clear();
    iMarker.clear();
    iLastFolder.clear();
    BeginPage();
}

void S3ListingPage::BeginPage() {
    iTruncated = false;
    iPageMarker.clear();
    iPageLast.clear();
}

bool S3ListingPage::Fail(const char* key) {
    if (!iProblem) iProblem = key;
    return false;
}

bool S3ListingPage::Counted(size_t nameLength) {
    if (iProblem) return false;
    if (++iCount > iMaxEntries) return Fail(MLOC("S3ListingTooManyEntries"));
    iBytes += static_cast<std::int64_t>(nameLength);
    if (iBytes > iMaxBytes) return Fail(MLOC("S3ListingTooLarge"));
    return true;
}

void S3ListingPage::Skip(const char* name) {
    ++iSkipped;
    iLastSkipped = name;
}

bool S3ListingPage::AddObject(const char* key, std::int64_t lastModified, std::uint64_t size,
                              const char* owner) {
    if (iProblem) return false;
    if (!key) return true;
    const size_t length = std::strlen(key);
    if (length > kMaxKey) return Fail(MLOC("S3ListingKeyTooLong"));
    if (iPageLast < key) iPageLast.assign(key, length);
    // A key outside the prefix is no item of this folder (only a hostile server sends one), and
    // a key no request can name is none either.
    if (!StartsWith(key, iPrefix) || !IsAddressable(key)) {
        Skip(key);
        return true;
    }
    const UTCDateTime time = UTCDateTime::FromUnix(lastModified > 0 ? lastModified : 0);
    const char* user = owner && *owner ? owner : " ";
    if (iMode == Mode::Flat) {
        if (length == 0) return true;
        if (!Counted(length)) return false;
        const bool folder = key[length - 1] == '/';
        FileInfoClass* entry = iInto->AddNew();
        if (!entry) return Fail(MLOC("S3ListingTooManyEntries"));
        entry->InitWithDisplayNameAndTime(key, folder ? 0 : size, folder ? uint32_t(kFileFolder) : 0u,
                                          iDecode ? iDecode(key) : QString::fromUtf8(key), &time, user,
                                          nullptr);
        return true;
    }
    const char* name = key + iPrefix.size();
    // The folder's own object and names that stand for no item of it.
    if (!*name) return true;
    if (const char* slash = std::strchr(name, '/')) return AddFolderOf(key, std::string(name, slash));
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        Skip(key);
        return true;
    }
    if (!Counted(std::strlen(name))) return false;
    FileInfoClass* entry = iInto->AddNew();
    if (!entry) return Fail(MLOC("S3ListingTooManyEntries"));
    entry->InitWithDisplayNameAndTime(name, size, 0, iDecode ? iDecode(name) : QString::fromUtf8(name), &time,
                                      user, nullptr);
    return true;
}

bool S3ListingPage::AddFolderOf(const char* key, const std::string& name) {
    // A folder's keys come one after the other: it is listed at its first.
    if (name == iLastFolder) return true;
    if (name.empty() || name == "." || name == "..") {
        Skip(key);
        return true;
    }
    iLastFolder = name;
    return AddFolder(name);
}

bool S3ListingPage::AddFolder(const std::string& name) {
    if (!Counted(name.size())) return false;
    FileInfoClass* entry = iInto->AddNew();
    if (!entry) return Fail(MLOC("S3ListingTooManyEntries"));
    const UTCDateTime none;
    entry->InitWithDisplayNameAndTime(name.c_str(), 0, kFileFolder,
                                      iDecode ? iDecode(name.c_str()) : QString::fromStdString(name), &none,
                                      " ", nullptr);
    return true;
}

bool S3ListingPage::AddCommonPrefix(const char* prefix) {
    if (iProblem) return false;
    if (!prefix) return true;
    const size_t length = std::strlen(prefix);
    if (length > kMaxKey) return Fail(MLOC("S3ListingKeyTooLong"));
    if (iPageLast < prefix) iPageLast.assign(prefix, length);
    if (!StartsWith(prefix, iPrefix) || length <= iPrefix.size() + 1 || prefix[length - 1] != '/' ||
        !IsAddressable(prefix)) {
        if (length != iPrefix.size()) Skip(prefix);
        return true;
    }
    std::string name(prefix + iPrefix.size(), length - iPrefix.size() - 1);
    if (name == "." || name == ".." || name.find('/') != std::string::npos) {
        Skip(prefix);
        return true;
    }
    if (iMode == Mode::Flat) name.assign(prefix, length);
    return AddFolder(name);
}

void S3ListingPage::NotePage(bool truncated, const char* nextMarker) {
    // libs3 reports a page in pieces; the last word on either stands.
    iTruncated = truncated;
    if (nextMarker && *nextMarker) iPageMarker = nextMarker;
}

bool S3ListingPage::AddBucket(const char* name, std::int64_t created, const char* owner) {
    if (iProblem) return false;
    if (!name || !*name) return true;
    const size_t length = std::strlen(name);
    if (length > S3_MAX_BUCKET_NAME_SIZE || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0) {
        Skip(name);
        return true;
    }
    if (!Counted(length)) return false;
    FileInfoClass* entry = iInto->AddNew();
    if (!entry) return Fail(MLOC("S3ListingTooManyEntries"));
    const UTCDateTime time = UTCDateTime::FromUnix(created > 0 ? created : 0);
    entry->InitWithDisplayNameAndTime(name, 0, kFileBucket, QString::fromUtf8(name), &time,
                                      owner && *owner ? owner : " ", nullptr);
    return true;
}

bool S3ListingPage::NextPage(std::string* marker) {
    if (iProblem || !iTruncated) return false;
    // S3 names the next marker with a delimiter; without one the last key listed is it. A folder
    // listing skips the rest of the folder that key lies in: past all of its keys (U+10FFFF is
    // the greatest character a key can hold).
    std::string next = iPageMarker.empty() ? iPageLast : iPageMarker;
    if (iMode == Mode::Folder && iPageMarker.empty() && StartsWith(next.c_str(), iPrefix)) {
        const size_t slash = next.find('/', iPrefix.size());
        if (slash != std::string::npos) next = next.substr(0, slash + 1) + "\xF4\x8F\xBF\xBF";
    }
    // Keys come in order: a page that does not move past the marker it was asked from would
    // only be asked again and again.
    if (next.empty() || next <= iMarker) return Fail(MLOC("S3ListingNoProgress"));
    if (++iPages > iMaxPages) return Fail(MLOC("S3ListingTooManyPages"));
    iMarker = next;
    *marker = next;
    BeginPage();
    return true;
}
