// libs3's callbacks of the S3 client's requests. Each request's callback data is a RequestTag;
// the callbacks run inside the client's pump, on its worker, and touch only that client.
#pragma once

#include <libs3.h>

struct S3Callbacks {
    // Every request: properties noted for the tag's answer, the completion noted.
    static const S3ResponseHandler kResponse;
    // A put of an empty object (a folder).
    static const S3PutObjectHandler kPutEmpty;
    // A put whose bytes come from the client's open upload file.
    static const S3PutObjectHandler kPutFile;
    // A get whose bytes go to the client's download file.
    static const S3GetObjectHandler kGetFile;
    static const S3ListServiceHandler kListService;
    // Folder listings and flat walks alike: the client's listing page takes the pieces.
    static const S3ListBucketHandler kListBucket;
};
