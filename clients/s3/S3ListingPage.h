// What a listing reply becomes: the pieces libs3 reads from one page of keys (objects, common
// prefixes, the truncation flag and the next marker) turned into entries, with every quantity
// the server controls bounded. A folder's listing is asked without a delimiter and its
// subfolders found from the keys below them (libs3 cuts a common prefix at its first character
// outside ASCII or its first "&", "<" or ">"; keys it reads whole): each page moves past the
// keys of the folder it ended in. A server decides how many keys and pages a listing has, how long
// the names are and where the next page starts; past a bound, or when a page would not move the
// listing on, the listing ends with a clear error instead of filling the memory or going round
// for ever.
#pragma once

#include "engine/records/CFileInfoList.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class S3ListingPage {
public:
    enum class Mode {
        Folder, // a folder's items: the prefix cut off, common prefixes as folders
        Flat,   // a walk: every key below the prefix, named by the whole key
    };
    using Decoder = std::function<QString(const char*)>;

    struct Limits {
        std::int64_t entries; // of the whole listing or walk
        std::int64_t bytes;   // of the names held at once
        std::int64_t pages;   // requests of the whole listing or walk
    };

    // A new listing (its first page) into `into`.
    void Begin(Mode mode, const std::string& prefix, CFileInfoList* into, const Limits& limits,
               Decoder decode);
    // Each page: forgets the previous page's truncation and marker.
    void BeginPage();
    // A walk handles its pages one by one and lets each page's entries go: their names no longer
    // count toward the bytes held. Entries and pages count on across the walk.
    void ForgetPageBytes() { iBytes = 0; }

    // libs3's pieces; false (the request is to be aborted) once a bound is crossed.
    bool AddObject(const char* key, std::int64_t lastModified, std::uint64_t size, const char* owner);
    bool AddCommonPrefix(const char* prefix);
    void NotePage(bool truncated, const char* nextMarker);
    // A bucket of the service's list.
    bool AddBucket(const char* name, std::int64_t created, const char* owner);

    // After a page that read well: the marker of the next page in `marker`, or false when the
    // listing is complete. A page that would not move on sets Problem() and answers false.
    bool NextPage(std::string* marker);

    // Whether a request can name the key: HTTP clients fold "." and ".." segments of a path
    // ("a/../b" would reach "b"), so a key with one cannot be addressed as it stands.
    static bool IsAddressable(const char* key);

    // The localisation key of the bound that ended the listing, or null.
    const char* Problem() const { return iProblem; }
    // Names passed over because they name no item of the folder.
    int Skipped() const { return iSkipped; }
    const std::string& LastSkipped() const { return iLastSkipped; }
    std::int64_t Count() const { return iCount; }

private:
    bool Fail(const char* key);
    // The subfolder `name` of a folder listing, from a key below it.
    bool AddFolderOf(const char* key, const std::string& name);
    bool AddFolder(const std::string& name);
    bool Counted(size_t nameLength);
    void Skip(const char* name);

    Mode iMode = Mode::Folder;
    std::string iPrefix;
    CFileInfoList* iInto = nullptr;
    std::int64_t iMaxEntries = 0;
    std::int64_t iMaxBytes = 0;
    std::int64_t iMaxPages = 0;
    std::int64_t iPages = 0; // asked so far
    Decoder iDecode;
    std::int64_t iCount = 0;
    std::int64_t iBytes = 0;
    const char* iProblem = nullptr;
    int iSkipped = 0;
    std::string iLastSkipped;
    // This page: truncated, the marker it named, the greatest key or prefix it held.
    bool iTruncated = false;
    std::string iPageMarker;
    std::string iPageLast;
    // The marker the page was asked from ("" for the first).
    std::string iMarker;
    std::string iLastFolder; // of a folder listing: the subfolder listed last
};
