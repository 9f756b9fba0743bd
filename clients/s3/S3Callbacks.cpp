/*
 * Passes libs3's events on to the client that made the request, which it finds through the
 * request's tag. Properties mark the tag's record and answer, data goes to the client or its
 * listing page, and completion hands over the final status. A refusal by the client or page
 * becomes an abort status, which ends the request.
 */
#include "clients/s3/S3Callbacks.h"

#include "clients/s3/CAmazonS3.h"

namespace {

CAmazonS3& ClientOf(void* data) {
    return *static_cast<RequestTag*>(data)->client;
}

S3Status AcceptProperties(const S3ResponseProperties* properties, void* data) {
    auto* tag = static_cast<RequestTag*>(data);
    if (tag->record) tag->record->answered = true;
    // StoreFile confirms a put separately when seen is still false after a successful run. A
    // length of -1 means that no properties came.
    if (RequestAnswer* answer = tag->answer) {
        answer->seen = true;
        answer->length = properties ? static_cast<std::int64_t>(properties->contentLength) : -1;
    }
    return S3StatusOK;
}

void Complete(S3Status status, const S3ErrorDetails* details, void* data) {
    auto* tag = static_cast<RequestTag*>(data);
    tag->client->NoteRequestStatus(tag, status, details ? details->message : nullptr);
}

// Zero ends the body at once, which makes the object empty.
int NoData(int, char*, void*) {
    return 0;
}

// The client's result goes back unchanged: a positive byte count, 0 at the end, or -1 to abort the
// put.
int ReadUpload(int size, char* buffer, void* data) {
    return ClientOf(data).ReadUploadChunk(size, buffer);
}

S3Status WriteDownload(int size, const char* buffer, void* data) {
    return ClientOf(data).WriteDownloadChunk(size, buffer) ? S3StatusOK : S3StatusAbortedByCallback;
}

S3Status ServiceEntry(const char*, const char* ownerName, const char* bucket, int64_t created, void* data) {
    return ClientOf(data).iPage.AddBucket(bucket, created, ownerName) ? S3StatusOK
                                                                      : S3StatusAbortedByCallback;
}

// One page may arrive over several calls, so entries add up in the client's page. A stop is
// noticed at the next piece. Skipped names still count as accepted; only a listing problem, such
// as too many entries, aborts.
S3Status BucketEntries(int truncated, const char* nextMarker, int count, const S3ListBucketContent* contents,
                       int prefixCount, const char** prefixes, void* data) {
    CAmazonS3& client = ClientOf(data);
    if (client.IsAborted()) return S3StatusAbortedByCallback;
    S3ListingPage& page = client.iPage;
    page.NotePage(truncated != 0, nextMarker);
    for (int i = 0; i < count; ++i)
        if (!page.AddObject(contents[i].key, contents[i].lastModified, contents[i].size,
                            contents[i].ownerDisplayName))
            return S3StatusAbortedByCallback;
    for (int i = 0; i < prefixCount; ++i)
        if (!page.AddCommonPrefix(prefixes[i])) return S3StatusAbortedByCallback;
    return S3StatusOK;
}

} // namespace

const S3ResponseHandler S3Callbacks::kResponse = {&AcceptProperties, &Complete};
const S3PutObjectHandler S3Callbacks::kPutEmpty = {{&AcceptProperties, &Complete}, &NoData};
const S3PutObjectHandler S3Callbacks::kPutFile = {{&AcceptProperties, &Complete}, &ReadUpload};
const S3GetObjectHandler S3Callbacks::kGetFile = {{&AcceptProperties, &Complete}, &WriteDownload};
const S3ListServiceHandler S3Callbacks::kListService = {{&AcceptProperties, &Complete}, &ServiceEntry};
const S3ListBucketHandler S3Callbacks::kListBucket = {{&AcceptProperties, &Complete}, &BucketEntries};
