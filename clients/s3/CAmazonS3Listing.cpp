// Listings: the buckets of the account at "/", a folder's objects and common prefixes inside a
// bucket, page by page, and the flat walks below a prefix that renames, deletes and access
// changes go through.
#include "clients/s3/CAmazonS3.h"
#include "clients/s3/S3Callbacks.h"
#include "engine/core/PrefsAccessors.h"
#include "platform/Localization.h"

#include <cstring>

// Read anew whenever a listing begins, so a changed preference takes effect with the next listing;
// the pages of one already running keep the limits they began with.
S3ListingPage::Limits CAmazonS3::ListingLimits() {
    return {PrefsListingMaxEntries(), PrefsListingMaxBytes(), PrefsListingMaxPages()};
}

// When the list yields no entry, the listing simply goes without its "..". Code that takes items
// from a list has to skip this name, as DeleteItems and SetPermissionsRecursive do, or it would
// become part of a key.
void CAmazonS3::AddParentEntry(CFileInfoList* list) {
    FileInfoClass* entry = list->AddNew();
    if (!entry) return;
    entry->InitWithDisplayNameAndTime("..", 0, kFileFolder, QStringLiteral(".."), nullptr, " ", nullptr);
}

// The highest folder the user can reach. With bucket "photos" and iListBuckets off this is
// "/photos", and ListCurrentDir then shows no ".." there, as nothing above it can be listed.
XString CAmazonS3::ListingTop() const {
    if (iListBuckets) return XString("/");
    return XString(("/" + iBucket).c_str());
}

// Fills the caller's list, or iListing when list is null; only the latter updates iListedPath,
// which tells what iListing holds. A cached listing that cannot be read is no failure: ReadListing
// empties the list again and the server is asked instead.
bool CAmazonS3::ListCurrentDir(CFileInfoList* list, const char*, bool useCache) {
    const bool own = list == nullptr;
    iEntryList = own ? &iListing : list;
    iEntryList->RemoveAll();
    iResult = CurrentFolderPath();
    if (own) iListedPath = CurrentFolderPath();
    if (!IsAtRoot() && !(CurrentFolderPath() == ListingTop())) AddParentEntry(iEntryList);

    if (iOfflineCache) {
        FILE* cached = iOfflineCache->OpenListingForRead(CacheSite(), CurrentFolderPath().CStr());
        // A stored listing is used when the caller allows it, or when the client's own list is
        // refreshed with the command path "O".
        const bool mayUse = useCache || (own && iCmdPath.View() == "O");
        if (cached && !mayUse) {
            iOfflineCache->DiscardListing(cached);
        } else if (cached && ReadListing(true, iEntryList, cached, nullptr, nullptr)) {
            iPathType = kPathUnix;
            return true;
        }
    }
    const bool ok = ReadListing(false, iEntryList, nullptr, nullptr, nullptr);
    iPathType = kPathUnix;
    return ok;
}

// Lists a folder other than the current one by changing into it and back. The path is absolute or
// relative to the current folder: from "/photos", "2024" gives "/photos/2024", while from "/" no
// second slash is added.
bool CAmazonS3::ListDir(CFileInfoList* list, bool useCache) {
    CFileInfoList* target = list ? list : &iListing;
    target->RemoveAll();
    AddParentEntry(target);
    const XString back = CurrentFolderPath();
    XString folder;
    if (iCmdPath.View().substr(0, 1) == "/") {
        folder = iCmdPath;
    } else {
        folder = back;
        if (folder.View() != "/") folder.AppendChar('/');
        folder.Append(iCmdPath);
    }
    if (iOfflineCache) {
        FILE* cached = iOfflineCache->OpenListingForRead(CacheSite(), folder.CStr());
        if (cached) {
            if (useCache && ReadListing(true, target, cached, nullptr, nullptr)) return true;
            if (!useCache) iOfflineCache->CommitListing(cached);
        }
    }
    const XString path = iCmdPath;
    if (!ChangeDir(&path)) return false;
    iEntryList = target;
    const bool ok = ReadListing(false, target, nullptr, nullptr, nullptr);
    // Changing back can overwrite the error and the reply, so those of the listing are kept and
    // restored for the caller.
    const int error = iLastError;
    const FtpReply reply = iReply;
    ChangeDir(&back);
    iLastError = error;
    iReply = reply;
    return ok;
}

// Both sources of a listing end here. A cache file is used up whatever the outcome, handed back to
// the offline cache or closed, so the caller must not touch it again.
bool CAmazonS3::ReadListing(bool fromCache, CFileInfoList* list, FILE* cacheFile, const char*,
                            const char* prefix) {
    CFileInfoList* target = list ? list : (iEntryList ? iEntryList : &iListing);
    // An empty marker is what ListFlatPage takes for the start of a walk; none may be left over
    // from an earlier one.
    iNextMarker.clear();
    if (fromCache) {
        const bool ok = cacheFile && ReadListingFile(*target, cacheFile);
        if (cacheFile) {
            if (iOfflineCache)
                iOfflineCache->CommitListing(cacheFile);
            else
                std::fclose(cacheFile);
        }
        if (ok) return true;
        // A file that breaks off may have left some entries behind; they are dropped so that a
        // partial listing is not taken for the folder.
        target->RemoveAll();
        if (!IsAtRoot()) AddParentEntry(target);
        iLastError = FtpListErr;
        return false;
    }

    Log("LIST\n", kStyleCommand);
    FILE* copy = iOfflineCache ? iOfflineCache->CreateListingFile() : nullptr;
    bool ok;
    // An explicit prefix asks for objects even where the current folder alone would call for the
    // list of buckets.
    if (!prefix && (IsAtRoot() || iBucket.empty())) {
        ok = ListBuckets(target);
    } else {
        iListPrefix = prefix ? std::string(prefix) : KeyPrefixOfCurrentFolder();
        ok = ListObjects(iBucket, iListPrefix, target);
    }
    if (copy) {
        // A listing that did not come whole is not kept for offline browsing.
        if (ok && WriteListingFile(*target, copy))
            iOfflineCache->CommitListing(copy);
        else
            iOfflineCache->DiscardListing(copy);
    }
    if (iPage.Skipped() > 0)
        LogFormat(kStyleWarning, "%d names passed over: they name no item of this folder (last: %s)\r",
                  iPage.Skipped(), iPage.LastSkipped().c_str());
    if (ok) {
        Log("LIST OK\n", kStyleReply);
        return true;
    }
    // The transcript names the status; the user is told the service's words.
    if (iLastError == FtpReplyErr)
        LogFormat(kStyleWarning, "LIST failed (%s)\n",
                  iLastS3Status != S3StatusOK ? S3_get_status_name(static_cast<S3Status>(iLastS3Status))
                                              : iReply.GetText());
    return false;
}

// The buckets come in one answer, so there is no marker and no loop over pages.
bool CAmazonS3::ListBuckets(CFileInfoList* into) {
    iPage.Begin(S3ListingPage::Mode::Folder, std::string(), into, ListingLimits(), {});
    S3_list_service(Endpoint().https ? S3ProtocolHTTPS : S3ProtocolHTTP, iUser.CStr(), iPassword.CStr(),
                    Endpoint().host.c_str(), iRequestContext, &S3Callbacks::kListService, Tag());
    const bool ok = RunRequests();
    // iPage notes what it could not accept while the callbacks feed it, so a request that itself
    // went well can still fail here. A lost connection or a stop by the user keeps its own error.
    if (iPage.Problem()) {
        if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
        SetReplyText(iPage.Problem());
        return false;
    }
    return ok;
}

// Gathers all pages into one list. NextPage returning false means either the end or a problem, for
// instance a listing that goes on past its limits, so Problem is looked at again before the result
// counts as complete.
bool CAmazonS3::ListObjects(const std::string& bucket, const std::string& prefix, CFileInfoList* into) {
    iPage.Begin(S3ListingPage::Mode::Folder, prefix, into, ListingLimits(),
                [this](const char* name) { return DecodeRemoteName(name); });
    std::string marker;
    for (;;) {
        const S3BucketContext context = BucketContext(bucket);
        iNextMarker.clear();
        // No delimiter: subfolders come from their keys (see S3ListingPage).
        S3_list_bucket(&context, prefix.empty() ? nullptr : prefix.c_str(),
                       marker.empty() ? nullptr : marker.c_str(), nullptr, 0, iRequestContext,
                       &S3Callbacks::kListBucket, Tag());
        const bool ok = RunRequests();
        if (iPage.Problem() && iLastError != FtpDiscErr && iLastError != FtpUserErr) {
            SetReplyText(iPage.Problem());
            return false;
        }
        if (!ok) return false;
        if (!iPage.NextPage(&marker)) {
            if (iPage.Problem()) {
                SetReplyText(iPage.Problem());
                return false;
            }
            return true;
        }
        iNextMarker = marker;
    }
}

// Fetches one page of keys into iWalkEntries, whose former entries are gone after the call. The
// caller clears iNextMarker before a walk and calls again while more is true. The walk lives in
// iPage and iNextMarker, so no other listing may run between two pages.
bool CAmazonS3::ListFlatPage(const std::string& bucket, const std::string& prefix, bool* more) {
    // The first page of a walk starts without a marker; later ones where the last one ended.
    const bool first = iNextMarker.empty();
    if (first) {
        iEntryList = &iWalkEntries;
        iWalkEntries.RemoveAll();
        iPage.Begin(S3ListingPage::Mode::Flat, prefix, &iWalkEntries, ListingLimits(),
                    [this](const char* name) { return DecodeRemoteName(name); });
    } else {
        iWalkEntries.RemoveAll();
        // Begin is not called again, so what iPage holds about the walk as a whole carries over;
        // only the bytes of the page are forgotten.
        iPage.ForgetPageBytes();
    }
    const S3BucketContext context = BucketContext(bucket);
    // The copy keeps the marker for the request, since iNextMarker is emptied before the answer is
    // awaited. It is set again only when another page follows.
    const std::string marker = iNextMarker;
    S3_list_bucket(&context, prefix.empty() ? nullptr : prefix.c_str(),
                   marker.empty() ? nullptr : marker.c_str(), nullptr, 0, iRequestContext,
                   &S3Callbacks::kListBucket, Tag());
    iNextMarker.clear();
    const bool ok = RunRequests();
    *more = false;
    if (iPage.Problem() && iLastError != FtpDiscErr && iLastError != FtpUserErr) {
        SetReplyText(iPage.Problem());
        return false;
    }
    if (!ok) return false;
    std::string next;
    if (iPage.NextPage(&next)) {
        iNextMarker = next;
        *more = true;
    } else if (iPage.Problem()) {
        SetReplyText(iPage.Problem());
        return false;
    }
    return true;
}
