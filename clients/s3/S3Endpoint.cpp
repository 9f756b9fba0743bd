#include "clients/s3/S3Endpoint.h"

#include "engine/core/AppBridge.h"
#include "platform/AppIdentity.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <libs3.h>
#include <mutex>

namespace {

std::atomic<bool> gLibraryReady{false};
std::once_flag gLibraryOnce;

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// An IPv4 address, an IPv6 one in brackets, or any host with a port.
bool NeedsPathStyle(const std::string& host) {
    if (host.empty()) return false;
    if (host.front() == '[' || host.find(':') != std::string::npos) return true;
    for (char c : host)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
    return true;
}

} // namespace

S3Endpoint S3Endpoint::FromAddress(const std::string& address) {
    S3Endpoint endpoint;
    std::string text = address;
    // Blanks around the address are no part of a host name.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t lead = 0;
    while (lead < text.size() && std::isspace(static_cast<unsigned char>(text[lead])))
        ++lead;
    text.erase(0, lead);
    if (text.size() <= 2) text = DefaultS3Host();
    if (StartsWithNoCase(text, "https://")) {
        text.erase(0, 8);
    } else if (StartsWithNoCase(text, "http://")) {
        text.erase(0, 7);
        endpoint.https = false;
    } else if (StartsWithNoCase(text, "s3://")) {
        text.erase(0, 5);
    }
    const size_t slash = text.find('/');
    if (slash != std::string::npos) text.erase(slash);
    // A user (and password) in front of the host names no part of it: the keys go with each
    // request, never in the host.
    const size_t at = text.rfind('@');
    if (at != std::string::npos) text.erase(0, at + 1);
    if (text.size() > S3_MAX_HOSTNAME_SIZE) text.erase(S3_MAX_HOSTNAME_SIZE);
    endpoint.host = text;
    endpoint.pathStyle = NeedsPathStyle(text);
    return endpoint;
}

namespace S3Library {

void NoteInitialized() {
    gLibraryReady.store(true);
}

std::string UserAgent() {
    // The same text the application starts the library with (the bundle version).
    return std::string("Morlu FTP/") + AppIdentity::kBuildVersion;
}

bool Ensure() {
    if (gLibraryReady.load()) return true;
    std::call_once(gLibraryOnce, [] {
        if (gLibraryReady.load()) return;
        const S3Status status = S3_initialize(UserAgent().c_str(), S3_INIT_ALL, nullptr);
        if (status != S3StatusOK) {
            std::printf("libs3 initialization error: %d - %s\n", static_cast<int>(status),
                        S3_get_status_name(status));
            return;
        }
        gLibraryReady.store(true);
    });
    return gLibraryReady.load();
}

} // namespace S3Library
