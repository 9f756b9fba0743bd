// What changes objects: renames and moves (a copy on the server, then a delete), deletes of
// objects, folders and buckets, and access control.
//
// S3 has no folders of its own: a folder is renamed or deleted by walking every key below its
// prefix. Requests of one step run side by side, a bounded number at a time.
#include "clients/s3/CAmazonS3.h"
#include "clients/s3/S3Callbacks.h"
#include "engine/records/CUserAnswers.h"
#include "platform/Localization.h"

#include <cstring>

namespace {

// Requests queued before they are pumped: each runs on a connection of its own.
constexpr size_t kMaxParallelRequests = 32;

// A text shorter than the prefix does not match, and an empty prefix matches everything. The
// closing slash matters to callers: "docs2/a" starts with "docs" but not with "docs/".
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

const char* StatusName(int status) {
    return S3_get_status_name(static_cast<S3Status>(status));
}

} // namespace

// ===== Copies ===================================================================================

bool CAmazonS3::FindCopyName(const std::string& bucket, std::string* target) {
    const std::string base = *target;
    for (int number = 1; number <= 23; ++number) {
        std::string name = base + " copy";
        if (number > 1) name += " " + std::to_string(number);
        HeadObject(bucket, name);
        // Only a plain "not found" proves a name free. Any other answer, such as a refusal, counts
        // as taken and the next number is tried.
        if (iLastS3Status == S3StatusHttpErrorNotFound) {
            // Here the missing object is the wished-for result, so the error it may have left is
            // cleared.
            iLastError = FtpNoErr;
            *target = name;
            return true;
        }
        if (iLastS3Status == S3StatusInterrupted || IsStopping()) return false;
    }
    // Every name is taken: the object is never copied onto itself.
    SetReplyText(MLOC("S3NoCopyName"));
    return false;
}

// Copies one object on the server, then its access list. The result is true only when the copy is
// known to exist, because callers that move delete the source on the strength of it. Failing to
// read or write the access list does not fail the copy.
bool CAmazonS3::CopyKey(const std::string& sourceBucket, const std::string& sourceKey,
                        const std::string& targetBucket, const std::string& targetKey) {
    const S3BucketContext source = BucketContext(sourceBucket);
    // Two requests run side by side, and iLastS3Status holds a single status. Each gets a variable
    // of its own so that a refused access list is not mistaken for a refused copy.
    S3Status copyStatus = S3StatusOK;
    S3Status aclStatus = S3StatusOK;
    int64_t modified = 0;
    char eTag[64] = {};
    AccessListRecord acl;
    RequestAnswer copied;
    S3_copy_object(&source, sourceKey.c_str(), targetBucket.c_str(), targetKey.c_str(), nullptr, &modified,
                   sizeof eTag, eTag, iRequestContext, &S3Callbacks::kResponse,
                   Tag(&copyStatus, nullptr, &copied));
    S3_get_acl(&source, sourceKey.c_str(), acl.ownerId, acl.ownerDisplayName, &acl.grantCount, acl.grants,
               iRequestContext, &S3Callbacks::kResponse, Tag(&aclStatus));
    // The result is ignored, as it would also be false for a failed access list. The requests
    // write into local variables, so they must be pumped before this method returns.
    RunRequests();
    if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
    if (copyStatus != S3StatusOK) {
        iLastS3Status = copyStatus;
        ReplyFailure(copyStatus);
        return false;
    }
    if (!copied.seen) {
        // A move deletes the source next: the copy must be there with the source's length.
        RequestAnswer original;
        HeadObject(sourceBucket, sourceKey, &original);
        if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
        // A length of -1 is passed when the source did not tell its own, so there is no length to
        // compare with.
        if (!ConfirmPut(targetBucket, targetKey, original.seen ? original.length : -1)) return false;
    }
    if (aclStatus == S3StatusOK) {
        // The copy gets the source's access; a service that refuses that keeps the copy as it is.
        const S3BucketContext target = BucketContext(targetBucket);
        S3_set_acl(&target, targetKey.c_str(), acl.ownerId, acl.ownerDisplayName, acl.grantCount, acl.grants,
                   iRequestContext, &S3Callbacks::kResponse, Tag());
        RunRequests();
        if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
    }
    // Whatever the access list requests left behind is wiped, so the caller sees the outcome of
    // the copy alone.
    iLastS3Status = S3StatusOK;
    iLastError = FtpNoErr;
    return true;
}

// Copies a single object between two full paths. Paths naming only a bucket are refused, and a
// copy onto itself gets a free name from FindCopyName.
bool CAmazonS3::CopyObject(const XString& from, const XString& to) {
    if (from.IsEmpty() || to.IsEmpty()) return false;
    std::string sourceBucket, sourceKey, targetBucket, targetKey;
    SplitPath(from, &sourceBucket, &sourceKey);
    SplitPath(to, &targetBucket, &targetKey);
    // SplitPath closes the key with a slash: "/photos/a.txt" gives the key "a.txt/". The slash is
    // taken off unless the path had one itself; the test for empty is needed because pop_back on
    // an empty string is undefined.
    if (!from.EndsWithSlash() && !sourceKey.empty()) sourceKey.pop_back();
    if (!to.EndsWithSlash() && !targetKey.empty()) targetKey.pop_back();
    if (sourceBucket.empty() || targetBucket.empty() || sourceKey.empty() || targetKey.empty()) return false;
    if (sourceBucket == targetBucket && sourceKey == targetKey && !FindCopyName(targetBucket, &targetKey))
        return false;
    return CopyKey(sourceBucket, sourceKey, targetBucket, targetKey);
}

// Copies what lies below a prefix, one object after the other, leaving the source untouched. The
// target must not lie below the prefix, or the walk would meet its own copies; RenameItem checks
// this. Objects copied before a failure or stop remain.
bool CAmazonS3::CopyTree(const std::string& bucket, const std::string& prefix,
                         const std::string& targetBucket, const std::string& target) {
    iNextMarker.clear();
    bool more = true;
    while (more) {
        if (!ListFlatPage(bucket, prefix, &more)) {
            iWalkEntries.RemoveAll();
            return false;
        }
        FileInfoClass* entry = nullptr;
        for (int index = 0; iWalkEntries.GetNext(entry, index);) {
            if (IsStopping()) break;
            const std::string key(entry->iName.View());
            // The key equal to the prefix is the folder's own object, which RenameItem copies
            // before the walk.
            if (key.size() <= prefix.size() || !StartsWith(key, prefix)) continue;
            // What follows the prefix is put behind the target: with prefix "docs/" and target
            // "old/", "docs/a/b.txt" becomes "old/a/b.txt".
            if (!CopyKey(bucket, key, targetBucket, target + key.substr(prefix.size()))) {
                ClearCommandParams();
                iWalkEntries.RemoveAll();
                return false;
            }
        }
        // The break above only leaves the loop over this page. Without this second check the walk
        // would fetch the next one, or report success after a stop on the last page.
        if (IsStopping()) {
            iWalkEntries.RemoveAll();
            return false;
        }
    }
    iWalkEntries.RemoveAll();
    return true;
}

// ===== Deletes ==================================================================================

bool CAmazonS3::AskAboutRequestFailure(bool moreItems) {
    if (iLastS3Status == S3StatusOK) return true;
    // Answers are kept per connection data, so "yes to all" for one account does not silence
    // failures of another.
    const XString key =
        CUserAnswers::MakeKey(ServerInfo() ? ServerInfo()->iProtocol : 11, iUser, iHost, iPassword);
    CUserAnswers& answers = CUserAnswers::Global();
    const int status = iLastS3Status;
    int answer = kAnswerYes;
    // A status the user has answered with "yes to all" is passed over without a question; a
    // different status is asked about again.
    if (answers.HasIgnoredCode(status, &key)) {
        answers.SetAnswer(FtpReplyErr, kAnswerYes, &key);
    } else {
        // Stopping or answering for all makes sense only when items follow, so the last item
        // offers just the confirmation.
        answer = Ask(FtpReplyErr, moreItems ? kAnswerYes | kAnswerStop | kAnswerYesAll : kAnswerYes,
                     FailureText(status));
        answers.SetAnswer(FtpReplyErr, answer, &key);
        if (answer == kAnswerYesAll) answers.AddIgnoredCode(status, &key);
    }
    // The failure has been dealt with here; left in place, the error would make later steps look
    // failed.
    iLastError = FtpNoErr;
    if (answer == kAnswerStop || answer == kAnswerStopAll) return false;
    // An answer given for all items on an earlier occasion also counts, even if this question
    // itself was not answered with a stop.
    return !answers.HasAnswerForAll(FtpReplyErr, &key) ||
           (answers.GetAnswer(FtpReplyErr, &key) != kAnswerStop &&
            answers.GetAnswer(FtpReplyErr, &key) != kAnswerStopAll);
}

// Deletes the keys below a folder page by page and the folder's own object at the very end. The
// user is asked about a refusal here, but even if they go on the result is false, since the folder
// is not completely gone.
bool CAmazonS3::DeleteTree(const std::string& bucket, std::string prefix, bool moreItems) {
    // With the slash, deleting "docs" leaves "docs2/a" alone. An empty prefix turns into "/", so
    // it cannot match the whole bucket.
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    iNextMarker.clear();
    bool result = true;
    bool more = true;
    bool ownObject = false;
    while (more && result) {
        if (!ListFlatPage(bucket, prefix, &more)) {
            iWalkEntries.RemoveAll();
            return false;
        }
        const S3BucketContext context = BucketContext(bucket);
        bool ok = true;
        // Keeps the first refusal of the page. Later batches still run and may change
        // iLastS3Status, but the user should hear of the first cause.
        int failure = S3StatusOK;
        FileInfoClass* entry = nullptr;
        for (int index = 0; iWalkEntries.GetNext(entry, index);) {
            if (IsStopping()) break;
            // Only what lies below the folder goes, whatever else a listing names; the folder's
            // own object goes last, so that a folder whose contents could not all go stays.
            if (!StartsWith(std::string(entry->iName.View()), prefix)) continue;
            if (entry->iName.View() == prefix) {
                ownObject = true;
                continue;
            }
            LogFormat(kStyleCommand, "DEL %s\n", entry->iName.CStr());
            S3_delete_object(&context, entry->iName.CStr(), iRequestContext, &S3Callbacks::kResponse, Tag());
            // The order of the tests matters: a full batch is pumped even when a failure is
            // already known, otherwise the queue would grow beyond the bound.
            if (iTags.size() >= kMaxParallelRequests && !RunRequests() && failure == S3StatusOK) {
                ok = false;
                failure = iLastS3Status;
            }
        }
        // Deletes that are queued but not yet pumped are thrown away together with their request
        // context. If they stayed, the next command's pump would still send them after the user's
        // stop.
        if (IsStopping()) {
            iTags.clear();
            DestroyRequestContext();
            ResetRequestContext();
            iWalkEntries.RemoveAll();
            iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            return false;
        }
        if (!RunRequests() && failure == S3StatusOK) {
            ok = false;
            failure = iLastS3Status;
        }
        if (ok) {
            Log("DEL OK\n", kStyleReply);
            // The next page can be fetched although the keys of this one are gone, because S3
            // lists the keys that sort after the marker and not from a numbered position.
            continue;
        }
        if (iLastError == FtpDiscErr || iLastError == FtpUserErr) {
            iWalkEntries.RemoveAll();
            return false;
        }
        // Another batch may have succeeded since, so the status is put back for the log and for
        // AskAboutRequestFailure.
        iLastS3Status = failure;
        LogFormat(kStyleWarning, "DEL failed (%s)\n", StatusName(failure));
        const bool goOn = AskAboutRequestFailure(moreItems);
        // Dropping the parameters ends the command for the items that would follow; otherwise only
        // this folder is given up.
        if (!goOn) ClearCommandParams();
        result = false;
    }
    iWalkEntries.RemoveAll();
    // Reached with true only if each page went without a refusal. The own object was merely noted
    // during the walk, as it usually sorts first and would otherwise go before the contents.
    if (result && ownObject) {
        const S3BucketContext context = BucketContext(bucket);
        LogFormat(kStyleCommand, "DEL %s\n", prefix.c_str());
        S3_delete_object(&context, prefix.c_str(), iRequestContext, &S3Callbacks::kResponse, Tag());
        if (RunRequests()) {
            Log("DEL OK\n", kStyleReply);
        } else if (iLastError != FtpDiscErr && iLastError != FtpUserErr) {
            LogFormat(kStyleWarning, "DEL failed (%s)\n", StatusName(iLastS3Status));
            if (!AskAboutRequestFailure(moreItems)) ClearCommandParams();
            result = false;
        } else {
            result = false;
        }
    }
    // The cached listing is named without the slash, "docs" for "docs/". It is dropped after a
    // refusal too, since other keys of the folder may have gone.
    std::string folder = prefix;
    folder.pop_back();
    ForgetFolderOf(bucket, folder);
    return result;
}

// Deletes the command's items: buckets at the root, folders through DeleteTree, files as queued
// requests. Folders are finished one by one, while files share batches of up to
// kMaxParallelRequests and are answered for together at the end.
bool CAmazonS3::DeleteItems() {
    if (!iCmdItems || iCmdItems->GetCount() == 0) return false;
    std::string bucket = iBucket;
    std::string prefix = KeyPrefixOfCurrentFolder();
    bool atRoot = IsAtRoot();
    FileInfoClass* first = nullptr;
    int index = 0;
    iCmdItems->GetNext(first, index);
    // If the first item brings its own folder path, bucket and prefix are taken from it for the
    // whole list instead of from the current folder.
    if (first && (first->iAttributes & kFileOwnFolderPath) && !first->iPath.IsEmpty()) {
        if (first->iPath.View() == "/") return false;
        SplitBucketKey(first->iPath, &bucket, &prefix);
        atRoot = false;
    }

    // File deletes are only queued in the loop, so what the history needs is kept until their
    // answers are in.
    struct Queued {
        XString item;
        QDateTime start;
    };
    std::vector<Queued> files;
    const XString folder = CurrentFolderPath();
    const S3BucketContext context = BucketContext(bucket);
    int failure = S3StatusOK;
    bool refused = false;
    const int count = iCmdItems->GetCount();
    FileInfoClass* item = nullptr;
    index = 0;
    for (int position = 0; iCmdItems->GetNext(item, index); ++position) {
        if (IsStopping()) break;
        const std::string name(item->iName.View());
        // Joined to the prefix these would name something other than an item of the folder; ".."
        // is the entry AddParentEntry puts into listings.
        if (name.empty() || name == "." || name == "..") continue;
        const bool moreItems = position + 1 < count;
        if (atRoot) {
            // The bucket is not emptied first: S3 refuses to delete one that still holds objects,
            // and that refusal is reported like any other failure.
            S3_delete_bucket(Endpoint().https ? S3ProtocolHTTPS : S3ProtocolHTTP,
                             Endpoint().pathStyle ? S3UriStylePath : S3UriStyleVirtualHost, iUser.CStr(),
                             iPassword.CStr(), Endpoint().host.c_str(), name.c_str(), iRequestContext,
                             &S3Callbacks::kResponse, Tag());
        } else if (item->iAttributes & (kFileFolder | kFileBucket)) {
            const QDateTime start = NowDate();
            const bool ok = DeleteTree(bucket, prefix + name, moreItems);
            LogHistory(YNMR_CMD_DELETE, JoinedItemPath(folder, item->iName), start);
            if (!ok) return false;
        } else if (!Addressable(prefix + name)) {
            // One key that cannot be addressed does not hold up the others. They are deleted as
            // usual, and the command reports failure afterwards.
            refused = true;
            LogFormat(kStyleWarning, "%s: %s\r", iReply.GetText(), name.c_str());
        } else {
            const std::string key = prefix + name;
            SendStatusText(kMsgStatusText, item->iDisplayName.IsNull() ? DecodeRemoteName(name.c_str())
                                                                       : item->iDisplayName.Value());
            ForgetFolderOf(bucket, key);
            LogFormat(kStyleCommand, "DEL %s\n", key.c_str());
            S3_delete_object(&context, key.c_str(), iRequestContext, &S3Callbacks::kResponse, Tag());
            files.push_back({JoinedItemPath(folder, item->iName), NowDate()});
        }
        if (iTags.size() >= kMaxParallelRequests && !RunRequests() && failure == S3StatusOK)
            failure = iLastS3Status;
    }
    // RunRequests stands first so that the last, partly filled batch is sent even when an earlier
    // one failed.
    bool ok = RunRequests() && failure == S3StatusOK;
    // The first failing batch decides what the user is told, not the last one pumped.
    if (!ok && failure != S3StatusOK) iLastS3Status = failure;
    if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
    for (const Queued& file : files)
        LogHistory(YNMR_CMD_DELETE, file.item, file.start);
    if (ok) {
        Log("DEL OK\n", kStyleReply);
        ClearCommandParams();
        if (refused) SetReplyText(MLOC("S3KeyNotAddressable"));
        return !refused;
    }
    LogFormat(kStyleWarning, "DEL failed (%s)\n", StatusName(iLastS3Status));
    // Asking the user may change the reply, so it is saved here and put back below for the caller.
    const FtpReply reply = iReply;
    const bool goOn = AskAboutRequestFailure(false);
    ClearCommandParams();
    // The user has seen the failure; a stop ends the command as failed, like any walk's stop.
    iReply = reply;
    iLastError = goOn ? FtpNoErr : FtpReplyErr;
    return false;
}

// ===== Renames and moves ========================================================================

bool CAmazonS3::RenameItem(const XString* from, const XString* to, bool isFolder) {
    if (!from) {
        bool firstIsFolder = false;
        // When the parameters yield no rename, FtpFileExistErr still counts as success and any
        // other error as failure.
        if (!TakeRenameParams(&firstIsFolder)) return iLastError == FtpFileExistErr;
        isFolder = isFolder || firstIsFolder;
    }
    const QDateTime start = NowDate();
    const XString oldPath = from ? *from : iCmdPath;
    const XString newPath = to ? *to : iCmdArg2;
    LogFormat(kStyleCommand, "REN %s to %s\r", oldPath.CStr(), newPath.CStr());

    std::string sourceBucket, sourceKey, targetBucket, targetKey;
    SplitPath(oldPath, &sourceBucket, &sourceKey);
    SplitPath(newPath, &targetBucket, &targetKey);
    const bool folder = isFolder || oldPath.EndsWithSlash();
    // Folder keys keep their closing slash, which the prefix matching of the walks relies on; file
    // keys must lose it to name the object.
    if (!folder) {
        if (!sourceKey.empty()) sourceKey.pop_back();
        if (!targetKey.empty()) targetKey.pop_back();
    }
    // An empty key means that a path names a bucket or the root, and neither can be copied as an
    // object.
    if (sourceBucket.empty() || targetBucket.empty() || sourceKey.empty() || targetKey.empty()) {
        SetReplyText(MLOC("S3RenameBuckets"));
        return false;
    }
    if (!Addressable(sourceKey) || !Addressable(targetKey)) return false;
    // A rename to the item's own name leaves it as it is.
    if (sourceBucket == targetBucket && sourceKey == targetKey) {
        iLastError = FtpNoErr;
        return true;
    }
    // Both keys end in a slash here, so moving "a/" to "a/b/" is refused while "a/" to "ab/" is
    // allowed.
    if (folder && sourceBucket == targetBucket && StartsWith(targetKey, sourceKey)) {
        // Copying a folder into itself would list its own copies again and again.
        SetReplyText(MLOC("S3MoveIntoItself"));
        return false;
    }

    bool ok;
    if (folder) {
        // The folder's own object is copied when there is one; a folder that is only a prefix of
        // keys is moved by its keys alone.
        std::string objectKey = sourceKey;
        // Tells apart the two kinds of folder: "not found" lets the move go on with the keys
        // alone, success copies the object first, and any other status ends the move before a key
        // is touched.
        HeadObject(sourceBucket, objectKey);
        ok = iLastS3Status == S3StatusHttpErrorNotFound ||
             (iLastS3Status == S3StatusOK && CopyKey(sourceBucket, sourceKey, targetBucket, targetKey));
        if (iLastError == FtpDiscErr || iLastError == FtpUserErr) ok = false;
        if (ok) iLastError = FtpNoErr;
        LogFormat(kStyleReply, "%s\r", StatusName(iLastS3Status));
        // The chain stops at the first false, so DeleteTree runs only once CopyTree has copied
        // every page.
        ok = ok && CopyTree(sourceBucket, sourceKey, targetBucket, targetKey) &&
             DeleteTree(sourceBucket, sourceKey, false);
    } else {
        ok = CopyKey(sourceBucket, sourceKey, targetBucket, targetKey);
        LogFormat(kStyleReply, "%s\r", StatusName(iLastS3Status));
        if (ok) {
            const S3BucketContext context = BucketContext(sourceBucket);
            S3_delete_object(&context, sourceKey.c_str(), iRequestContext, &S3Callbacks::kResponse, Tag());
            ok = RunRequests();
        }
    }
    // Both sides are forgotten whatever the result, because a move that failed halfway may already
    // have changed either folder.
    ForgetFolderOf(sourceBucket, sourceKey);
    ForgetFolderOf(targetBucket, targetKey);
    LogHistory(YNMR_CMD_RENAME, JoinedItemPath(CurrentFolderPath(), oldPath), start);
    return ok;
}

// ===== Access control ===========================================================================

void CAmazonS3::QueueGetAcl(const std::string& bucket, AccessListRecord* record) {
    const S3BucketContext context = BucketContext(bucket);
    S3_get_acl(&context, record->key.c_str(), record->ownerId, record->ownerDisplayName, &record->grantCount,
               record->grants, iRequestContext, &S3Callbacks::kResponse, Tag(&record->status, record));
}

// The counterpart of QueueGetAcl under the same rule. It writes the owner and all grants of the
// record, so the record has to be filled by a read first, or the existing list would be replaced
// by an empty one.
void CAmazonS3::QueueSetAcl(const std::string& bucket, AccessListRecord* record) {
    const S3BucketContext context = BucketContext(bucket);
    S3_set_acl(&context, record->key.c_str(), record->ownerId, record->ownerDisplayName, record->grantCount,
               record->grants, iRequestContext, &S3Callbacks::kResponse, Tag(&record->status, record));
}

// Reads the access lists of all keys below a prefix and appends them, so several folders can
// gather into one vector. Nothing is written here: callers change access only after this has
// succeeded, and a failed read leaves the objects as they were.
bool CAmazonS3::CollectAccessLists(const std::string& bucket, const std::string& prefix,
                                   std::vector<std::unique_ptr<AccessListRecord>>* records) {
    iNextMarker.clear();
    bool more = true;
    while (more) {
        if (!ListFlatPage(bucket, prefix, &more)) {
            iWalkEntries.RemoveAll();
            return false;
        }
        FileInfoClass* entry = nullptr;
        for (int index = 0; iWalkEntries.GetNext(entry, index);) {
            if (IsStopping()) break;
            // Each record is allocated on its own because queued requests point into it; records
            // stored directly in the vector would move when it grows.
            auto record = std::make_unique<AccessListRecord>();
            record->key.assign(entry->iName.View());
            QueueGetAcl(bucket, record.get());
            records->push_back(std::move(record));
            if (iTags.size() >= kMaxParallelRequests && !RunRequests()) {
                iWalkEntries.RemoveAll();
                return false;
            }
        }
        // The rest of the page is pumped before the next one is listed, so that its failure ends
        // the walk here and not in the middle of a listing.
        if (IsStopping() || !RunRequests()) {
            iWalkEntries.RemoveAll();
            return false;
        }
    }
    iWalkEntries.RemoveAll();
    return true;
}

// Reads back the lists of those records not marked as answered and compares them with what was
// written. One difference or failed read makes the whole change unconfirmed.
bool CAmazonS3::ConfirmLevels(const std::string& bucket, const std::vector<AccessListRecord*>& written) {
    std::vector<std::pair<AccessListRecord*, std::unique_ptr<AccessListRecord>>> readBack;
    for (AccessListRecord* record : written) {
        if (record->answered) continue;
        auto copy = std::make_unique<AccessListRecord>();
        copy->key = record->key;
        QueueGetAcl(bucket, copy.get());
        readBack.emplace_back(record, std::move(copy));
        // The result can be ignored, as each copy carries its own status, which is checked below.
        if (iTags.size() >= kMaxParallelRequests) RunRequests();
        if (IsStopping()) return false;
    }
    RunRequests();
    if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
    for (const auto& [record, copy] : readBack) {
        // The levels are compared as text and not grant by grant, so a list that comes back in
        // another order or form still passes if it amounts to the same level.
        if (copy->status != S3StatusOK ||
            std::strcmp(S3Access::LevelOf(*copy), S3Access::LevelOf(*record)) != 0) {
            iLastS3Status = S3StatusHttpErrorUnknown;
            SetReplyText(MLOC("S3PutNotConfirmed"));
            LogFormat(kStyleWarning, "%s: %s\r", record->key.c_str(), iReply.GetText());
            return false;
        }
    }
    iLastError = FtpNoErr;
    return true;
}

namespace {

// The pointers do not own the records and are valid only as long as the vector they were taken
// from keeps them.
std::vector<AccessListRecord*> Pointers(const std::vector<std::unique_ptr<AccessListRecord>>& records) {
    std::vector<AccessListRecord*> pointers;
    for (const auto& record : records)
        pointers.push_back(record.get());
    return pointers;
}

// Writes the records' lists with the level, a bounded number at a time.
bool WriteLevels(CAmazonS3& client, std::vector<std::unique_ptr<AccessListRecord>>& records,
                 const char* level, const std::function<void(AccessListRecord*)>& queue,
                 const std::function<bool()>& pump, const std::function<size_t()> queued) {
    bool ok = true;
    for (auto& record : records) {
        if (client.IsStopping()) return false;
        S3Access::ApplyLevel(*record, level);
        queue(record.get());
        // A failed batch does not end the writing; the other records still get the level and the
        // result turns false. With 70 records the pump runs after 32 and 64, and once more for the
        // remaining 6.
        if (queued() >= kMaxParallelRequests && !pump()) ok = false;
    }
    // The pump comes before ok in the test, so the last batch is sent even after an earlier
    // failure.
    return pump() && ok;
}

} // namespace

// Reads or sets the access of one object, or of everything below a folder. Without a file the
// paths and the level come from the command. An empty level means a question, whose answer goes
// into iResult.
bool CAmazonS3::SetPermissions(const XString* file, const XString* mode) {
    XString path = file ? *file : iCmdPath;
    XString access = file ? (mode ? *mode : XString()) : iCmdArg2;
    if (path.IsEmpty()) return false;
    std::string bucket, key;
    SplitPath(path, &bucket, &key);
    if (!path.EndsWithSlash() && !key.empty()) key.pop_back();
    if (bucket.empty() || key.empty()) {
        SetReplyText(MLOC("S3RenameBuckets"));
        return false;
    }
    if (!Addressable(key)) return false;
    const bool recursive = iCmdArg3.View().substr(0, 1) == "Y";
    const std::string level(access.View());
    auto queue = [&](AccessListRecord* record) { QueueSetAcl(bucket, record); };
    auto pump = [this] { return RunRequests(); };
    auto queued = [this] { return iTags.size(); };

    // All three conditions are needed for a walk. A folder without the recursive flag, or one that
    // is only asked about, is handled below as the single object "docs/".
    if (key.back() == '/' && recursive && !level.empty()) {
        std::vector<std::unique_ptr<AccessListRecord>> records;
        if (!CollectAccessLists(bucket, key, &records)) return false;
        return WriteLevels(*this, records, level.c_str(), queue, pump, queued) &&
               ConfirmLevels(bucket, Pointers(records));
    }
    AccessListRecord record;
    record.key = key;
    // The current list is read even when a level is to be set, because ApplyLevel works on it and
    // the write needs its owner.
    QueueGetAcl(bucket, &record);
    if (!RunRequests()) return false;
    if (level.empty()) {
        iResult = XString(S3Access::LevelOf(record));
        return true;
    }
    // An unknown level is refused before anything is queued, so the object keeps its access.
    if (!S3Access::ApplyLevel(record, level.c_str())) {
        SetReplyText(MLOC("S3UnknownAccess"));
        return false;
    }
    QueueSetAcl(bucket, &record);
    return RunRequests() && ConfirmLevels(bucket, {&record});
}

// Applies one level to the given items, or to those of the command, in two phases: all lists are
// read first, then written and confirmed. If reading fails or the user stops in between, no access
// has been changed.
bool CAmazonS3::SetPermissionsRecursive(CFileInfoList* list, bool recurse, int, bool* allApplied) {
    // Set at once so that the early returns below also report that not everything was applied.
    if (allApplied) *allApplied = false;
    // The level is chosen by the low 16 bits of iPermMasks; a selector without a level ends the
    // command before a request is sent.
    const char* level = S3Access::LevelOfSelector(static_cast<int>(iPermMasks & 0xFFFF));
    CFileInfoList* items = list ? list : iCmdItems.get();
    if (!level || !items) return false;
    const std::string bucket = iBucket;
    const std::string prefix = KeyPrefixOfCurrentFolder();
    std::vector<std::unique_ptr<AccessListRecord>> records;
    bool collected = true;
    FileInfoClass* item = nullptr;
    for (int index = 0; items->GetNext(item, index);) {
        if (IsStopping()) break;
        const std::string name(item->iName.View());
        if (name.empty() || name == "." || name == "..") continue;
        // With recurse the walk covers everything below the folder. Without it the folder falls
        // through and only its own object is treated, under its name with a closing slash.
        if (item->IsFolder() && recurse) {
            if (!CollectAccessLists(bucket, prefix + name + "/", &records)) {
                collected = false;
                break;
            }
            continue;
        }
        SendStatusText(kMsgStatusText, item->iDisplayName.IsNull() ? DecodeRemoteName(name.c_str())
                                                                   : item->iDisplayName.Value());
        auto record = std::make_unique<AccessListRecord>();
        record->key = prefix + name + (item->IsFolder() ? "/" : "");
        QueueGetAcl(bucket, record.get());
        records.push_back(std::move(record));
        if (iTags.size() >= kMaxParallelRequests && !RunRequests()) {
            collected = false;
            break;
        }
    }
    // After a failure or stop nothing more is pumped; otherwise this reads the lists of the last,
    // partly filled batch.
    bool ok = collected && !IsStopping() && RunRequests();
    if (ok) {
        auto queue = [&](AccessListRecord* record) { QueueSetAcl(bucket, record); };
        ok = WriteLevels(
                 *this, records, level, queue, [this] { return RunRequests(); },
                 [this] { return iTags.size(); }) &&
             ConfirmLevels(bucket, Pointers(records));
    }
    // Done after failures as well, since some of the lists may have been written before the error.
    ForgetCachedListing(nullptr);
    ClearCommandParams();
    if (allApplied) *allApplied = ok;
    return ok;
}
