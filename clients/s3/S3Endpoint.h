// Where the S3 requests of a site go: the host (with its port), HTTPS or plain HTTP, and the
// addressing style. The defaults are the real service's: the default host (DefaultS3Host),
// HTTPS and virtual-host addresses ("bucket.host"). A host text written as "http://host:port"
// selects plain HTTP, and path-style addresses ("host/bucket") are a process-wide setting, so
// that a server on this computer can stand in for the service.
#pragma once

#include <string>

struct S3Endpoint {
    std::string host; // "name" or "name:port", no scheme
    bool https = true;
    bool pathStyle = false;

    // The endpoint of a site's address (command string 1 of connect): one of two characters or
    // fewer means the default host. A leading "https://" or "http://" picks the protocol; a
    // path or a trailing "/" after the host is dropped.
    static S3Endpoint FromAddress(const std::string& address);

    // Path-style addresses for every endpoint (off: virtual-host style, the service's default).
    static void SetPathStyleAddresses(bool on);
    static bool PathStyleAddresses();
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
