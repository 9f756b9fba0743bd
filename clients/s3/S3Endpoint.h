// Where the S3 requests of a site go: the host (with its port), HTTPS or plain HTTP, and the
// addressing style. The defaults are the real service's: the default host (DefaultS3Host),
// HTTPS and virtual-host addresses ("bucket.host"). A host text written as "http://host:port"
// selects plain HTTP. A host given by its IP address or with a port gets path-style addresses
// ("host/bucket"): no bucket name can be put in front of an address, and servers of one's own
// (MinIO, Ceph, s3rver) answer on a port of a host that has no name for each bucket.
#pragma once

#include <string>

struct S3Endpoint {
    std::string host; // "name" or "name:port", no scheme
    bool https = true;
    bool pathStyle = false;

    // The endpoint of a site's address (command string 1 of connect): one of two characters or
    // fewer means the default host. A leading "https://" or "http://" picks the protocol ("s3://"
    // names none); a "user@" or "user:password@" before the host, a path and a trailing "/" after
    // it are dropped.
    static S3Endpoint FromAddress(const std::string& address);
};

// libs3 wants one initialisation per process before any request. The application does it at
// start with its user agent and tells us (NoteLibraryInitialized); a process that did not (the
// tests, tools) gets it here the first time a client needs the library.
namespace S3Library {
void NoteInitialized();
// True when the library can be used.
bool Ensure();
// "Morlu FTP/<version>".
std::string UserAgent();
} // namespace S3Library
