// The S3 client's frame: addresses and keys, the request pump, connecting and logging in, the
// current folder, and making folders and buckets.
#include "clients/s3/CAmazonS3.h"

#include "clients/s3/S3Callbacks.h"
#include "engine/core/EngineHelpers.h"
#include "engine/records/HistoryLog.h"
#include "platform/Localization.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

// The longest wait of one pump pass: a stop is seen at least this often.
constexpr long kPumpSliceMicroseconds = 50000;

// "host" of "host:port" (a bracketed IPv6 literal keeps its brackets off).
std::string HostPart(const std::string& host, std::string* port) {
    // The brackets come off and only a colon straight after them starts a port: "[::1]:9000" gives
    // "::1" and port "9000". Without a port, *port keeps what the caller put there.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close != std::string::npos) {
            if (port && close + 1 < host.size() && host[close + 1] == ':') *port = host.substr(close + 2);
            return host.substr(1, close - 1);
        }
    }
    const size_t colon = host.find(':');
    // Only a single colon splits off a port. An unbracketed IPv6 literal such as "::1" has several
    // and is returned whole.
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        if (port) *port = host.substr(colon + 1);
        return host.substr(0, colon);
    }
    return host;
}

// Strips blanks at both ends only; blanks inside the text stay. The back goes first, so a text of
// nothing but blanks is already empty when the front is scanned.
std::string Trimmed(const XString& text) {
    std::string value(text.View());
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(static_cast<unsigned char>(value.back())))
        value.pop_back();
    size_t lead = 0;
    while (lead < value.size() && blank(static_cast<unsigned char>(value[lead])))
        ++lead;
    return value.substr(lead);
}

} // namespace

CAmazonS3::CAmazonS3() {
    iIsFtp = false;
    iPathType = kPathUnix;
}

// Destroying the context ends queued requests through callbacks that write to this client, so it
// has to happen in the destructor's body, while the members still exist.
CAmazonS3::~CAmazonS3() {
    // No worker runs any more: the context and what its requests point at can go.
    DestroyRequestContext();
}

int CAmazonS3::GetClientType() {
    return kClientS3;
}

// ===== Paths and keys ==========================================================================

void CAmazonS3::SplitBucketKey(const XString& path, std::string* bucket, std::string* key) {
    // "/photos/2024/trip" gives bucket "photos" and key "2024/trip/"; "/photos" and "/photos/"
    // both give an empty key, and "/" leaves both empty. Either output may be null.
    std::string_view text = path.View();
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    const size_t slash = text.find('/');
    if (bucket) bucket->assign(text.substr(0, slash));
    if (!key) return;
    key->clear();
    if (slash == std::string_view::npos) return;
    key->assign(text.substr(slash + 1));
    // The key always comes back in folder form. A caller that means the object itself has to take
    // the slash off again, as EnterFolder does before its HEAD.
    if (!key->empty() && key->back() != '/') key->push_back('/');
}

void CAmazonS3::SplitPath(const XString& text, std::string* bucket, std::string* key) const {
    if (text.View().substr(0, 1) == "/") {
        SplitBucketKey(text, bucket, key);
        return;
    }
    // In "/photos" the text "a/b" becomes "/photos/a/b". The root already ends with a slash, so
    // none is added there, and an empty text yields the current folder itself.
    XString full = iCurrentPath.IsEmpty() ? XString("/") : iCurrentPath;
    if (full.View() != "/") full.AppendChar('/');
    full.Append(text);
    SplitBucketKey(full, bucket, key);
}

std::string CAmazonS3::KeyPrefixOfCurrentFolder() const {
    std::string_view current = iCurrentPath.View();
    const std::string top = "/" + iBucket;
    // The character after the bucket name must be a slash or the end. Otherwise bucket "photo"
    // would match the path "/photos/x" and cut it in the wrong place.
    if (!iBucket.empty() && current.substr(0, top.size()) == top &&
        (current.size() == top.size() || current[top.size()] == '/')) {
        // Covers "/photos" as well as "/photos/": at a bucket's top the prefix is empty, not "/".
        // Below it, "/photos/2024" gives "2024/".
        if (current.size() <= top.size() + 1) return std::string();
        std::string prefix(current.substr(top.size() + 1));
        if (prefix.back() != '/') prefix.push_back('/');
        return prefix;
    }
    // A path that does not lie under iBucket is used whole as the prefix, with its leading slash,
    // and only gets a closing slash.
    std::string prefix(current);
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    return prefix;
}

// The empty path that Disconnect leaves is not the root here, although CurrentFolderPath turns it
// into "/".
bool CAmazonS3::IsAtRoot() const {
    return iCurrentPath.View() == "/";
}

XString CAmazonS3::CurrentFolderPath() const {
    return iCurrentPath.IsEmpty() ? XString("/") : iCurrentPath;
}

void CAmazonS3::SetCurrentFolder(const XString& folder) {
    XString path = folder.IsEmpty() ? XString("/") : folder;
    // Trailing slashes go, so "/photos//" is kept as "/photos"; the length test saves the single
    // slash of the root. Code that joins names to the path relies on this form.
    while (path.Length() > 1 && path.View().back() == '/')
        path.Truncate(path.Length() - 1);
    iCurrentPath = path;
    iCurrentPathKnown = true;
    iPwdText = XString("");
    // At the root this empties iBucket. The link state is published last because it copies the
    // folder just set.
    SplitBucketKey(path, &iBucket, nullptr);
    PublishLinkState();
}

// An endpoint with no host yet is derived from iHost on first use, which is why this is not const.
// Once it has a host, a later change of iHost alone has no effect; Connect replaces the endpoint
// outright.
const S3Endpoint& CAmazonS3::Endpoint() {
    if (iEndpoint.host.empty() && !iHost.IsEmpty())
        iEndpoint = S3Endpoint::FromAddress(std::string(iHost.View()));
    return iEndpoint;
}

S3BucketContext CAmazonS3::BucketContext(const std::string& bucket) {
    // The context only borrows its strings from iEndpoint, iUser, iPassword and the caller's
    // bucket, so it must not outlive a change to any of them. Fields not set below stay null.
    S3BucketContext context{};
    context.hostName = Endpoint().host.c_str();
    context.bucketName = bucket.c_str();
    context.protocol = Endpoint().https ? S3ProtocolHTTPS : S3ProtocolHTTP;
    context.uriStyle = Endpoint().pathStyle ? S3UriStylePath : S3UriStyleVirtualHost;
    context.accessKeyId = iUser.CStr();
    context.secretAccessKey = iPassword.CStr();
    return context;
}

// ===== The request pump ========================================================================

bool CAmazonS3::ResetRequestContext() {
    // The old context goes first, and with it every request still queued and every tag. If
    // creation then fails, iRequestContext stays null and the next RunRequests tries again.
    DestroyRequestContext();
    S3RequestContext* context = nullptr;
    const S3Status status = S3_create_request_context(&context);
    if (status != S3StatusOK || !context) {
        std::printf("libs3 context initialization error: %d - %s\n", static_cast<int>(status),
                    S3_get_status_name(status));
        std::fflush(stdout);
        iLastError = FtpConnErr;
        return false;
    }
    iRequestContext = context;
    return true;
}

void CAmazonS3::DestroyRequestContext() {
    // This early return keeps the tags. With a null context libs3 performs a request at once
    // instead of queuing it, so its tag and any failure it noted must survive until RunRequests
    // has created a context and judged them.
    if (!iRequestContext) return;
    // Requests still queued end here with Interrupted, through callbacks that need their tags.
    S3_destroy_request_context(iRequestContext);
    iRequestContext = nullptr;
    iTags.clear();
    // What those callbacks noted belongs to no later pump.
    iPumpFailure = S3StatusOK;
    iPumpMessages.clear();
}

RequestTag* CAmazonS3::Tag(S3Status* status, AccessListRecord* record, RequestAnswer* answer) {
    // The outputs are reset before the request is queued, so a caller never reads the values of an
    // earlier request, even when no answer comes.
    if (status) *status = S3StatusOK;
    if (answer) *answer = RequestAnswer{};
    if (record) record->answered = false;
    // A deque does not move its elements on push_back, so pointers already handed to libs3 stay
    // valid while more requests are queued. A vector would break them when it grows.
    iTags.push_back(RequestTag{this, status, record, answer});
    return &iTags.back();
}

void CAmazonS3::NoteRequestStatus(RequestTag* tag, int status, const char* message) {
    // This is the status of whichever request ended last; RunRequests overwrites it with the
    // outcome of the whole pump.
    iLastS3Status = status;
    if (tag && tag->status) *tag->status = static_cast<S3Status>(status);
    // One failure among the requests of a pump is the pump's outcome, whatever ends after it.
    if (status != S3StatusOK && iPumpFailure == S3StatusOK) iPumpFailure = status;
    // emplace keeps the first message for each status and ignores later ones. The text is cut at
    // 512 bytes.
    if (status != S3StatusOK && message && *message)
        iPumpMessages.emplace(status, std::string(message, std::min<size_t>(std::strlen(message), 512)));
}

bool CAmazonS3::RunRequests() {
    // The pump drives everything on the context, not just the request queued last, so one failure
    // makes the result false for all of them.
    if (!iRequestContext && !ResetRequestContext()) return false;
    int final = S3StatusOK;
    // Noted before the loop because a reset inside it clears the tags. Without any tag there is no
    // pump outcome to report, and the last status stands instead.
    bool queued = !iTags.empty();
    for (;;) {
        int remaining = 0;
        const S3Status pass = S3_runonce_request_context(iRequestContext, &remaining);
        if (pass != S3StatusOK) {
            // The context itself failed: what is left in it cannot be trusted to finish.
            final = pass;
            ResetRequestContext();
            break;
        }
        // Checked after every pass, so a stop is noticed between two waits. The reset ends the
        // open requests through their callbacks, which may change iLastS3Status; the interrupted
        // status is therefore written after it.
        if (IsAborted()) {
            iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            ResetRequestContext();
            iLastS3Status = S3StatusInterrupted;
            return false;
        }
        if (remaining == 0) {
            final = queued ? (iPumpFailure != S3StatusOK ? iPumpFailure : S3StatusOK) : iLastS3Status;
            break;
        }
        // Wait for the requests' sockets, or at most one slice.
        fd_set readSet, writeSet, exceptSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        int maxFd = -1;
        long wait = kPumpSliceMicroseconds;
        if (S3_get_request_context_fdsets(iRequestContext, &readSet, &writeSet, &exceptSet, &maxFd) ==
            S3StatusOK) {
            const int64_t limit = S3_get_request_context_timeout(iRequestContext);
            // libs3 gives its limit in milliseconds and -1 for none. A limit of 20 becomes 20000
            // microseconds, 200 is capped at the slice of 50000, and 0 makes select return at
            // once.
            if (limit >= 0) wait = std::min<long>(wait, static_cast<long>(limit) * 1000);
        }
        if (maxFd < 0) {
            // No socket yet (a name being looked up): a short pause.
            wait = std::min<long>(wait, 1000);
            FD_ZERO(&readSet);
            FD_ZERO(&writeSet);
            FD_ZERO(&exceptSet);
        }
        timeval timeout{wait / 1000000, wait % 1000000};
        // The result and the sets are not looked at: select serves only as a wait that socket
        // activity cuts short, and the next pass finds out for itself what is ready.
        select(maxFd + 1, &readSet, &writeSet, &exceptSet, &timeout);
    }
    // The messages move to iLastMessages before any reply is built, because FailureText reads them
    // there. The clear is needed since a moved-from map need not be empty.
    iLastMessages = std::move(iPumpMessages);
    iPumpMessages.clear();
    iPumpFailure = S3StatusOK;
    iTags.clear();
    iLastS3Status = final;
    if (final == S3StatusOK) {
        iLastError = FtpNoErr;
        return true;
    }
    if (final == S3StatusInterrupted) {
        // iLastError is set after the reset, because a reset that fails writes FtpConnErr of its
        // own.
        ResetRequestContext();
        iLastError = IsAborted() ? (StopRequested() ? FtpUserErr : FtpDiscErr) : FtpReplyErr;
        if (iLastError == FtpReplyErr) iReply.SetText(S3_get_status_name(S3StatusInterrupted));
        return false;
    }
    ReplyFailure(final);
    // The transcript has the status name beside the service's words.
    if (iLastMessages.count(final))
        LogFormat(kStyleWarning, "%s: %s\r", S3_get_status_name(static_cast<S3Status>(final)),
                  iLastMessages[final].c_str());
    return false;
}

const char* CAmazonS3::FailureText(int status) const {
    // The returned pointer may point into iLastMessages and is good only until the next pump
    // replaces that map; copy the text before running another request.
    const auto said = iLastMessages.find(status);
    if (said != iLastMessages.end()) return said->second.c_str();
    return S3_get_status_name(static_cast<S3Status>(status));
}

void CAmazonS3::ReplyFailure(int status) {
    iLastError = FtpReplyErr;
    iReply.Clear();
    iReply.SetText(FailureText(status));
}

bool CAmazonS3::Addressable(const std::string& key) {
    if (S3ListingPage::IsAddressable(key.c_str())) return true;
    SetReplyText(MLOC("S3KeyNotAddressable"));
    return false;
}

void CAmazonS3::LogRequestFailure(const char* what) {
    LogFormat(kStyleWarning, "%s failed (%s)\n", what,
              S3_get_status_name(static_cast<S3Status>(iLastS3Status)));
}

// ===== Connecting and logging in ================================================================

namespace {

// The first IPv4 address of the host as text; false when the name does not resolve.
bool LookUpHost(const std::string& host, char* text, size_t size) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // No list has been allocated when the lookup fails, so returning here without freeaddrinfo
    // leaks nothing.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    bool done = false;
    for (addrinfo* at = found; at && !done; at = at->ai_next) {
        if (at->ai_family != AF_INET) continue;
        done = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr, text,
                         static_cast<socklen_t>(size)) != nullptr;
    }
    // The empty text still counts as success, so a caller has to go by the result and not by
    // whether an address was written.
    if (!done && size > 0) {
        text[0] = '\0';
        done = true; // an IPv6-only host is reachable too
    }
    freeaddrinfo(found);
    return done;
}

} // namespace

bool CAmazonS3::TestServer() {
    // Works on a local endpoint and leaves the client's own untouched. Only the name is resolved;
    // no connection is made.
    const S3Endpoint endpoint = S3Endpoint::FromAddress(std::string(iCmdPath.View()));
    char address[64] = {};
    if (LookUpHost(HostPart(endpoint.host, nullptr), address, sizeof address)) return true;
    iLastError = FtpConnErr;
    return false;
}

bool CAmazonS3::Connect(int socket) {
    // A reconnect hands in a socket made for FTP; requests make their own connections.
    if (socket >= 0) ::close(socket);
    iBucket.clear();
    iListPrefix.clear();
    iEndpoint = S3Endpoint::FromAddress(std::string(iCmdPath.View()));
    // The host as the site names it: with "http://" when the endpoint is plain HTTP, so that a
    // reconnect with the host alone reaches the same endpoint.
    iHost = XString(((iEndpoint.https ? "" : "http://") + iEndpoint.host).c_str());
    std::string port;
    HostPart(Endpoint().host, &port);
    iPortText = XString(port.empty() ? (Endpoint().https ? "443" : "80") : port.c_str());
    iAbort.Set(false);
    iUploadAccessSet = false;
    iUploadPermMode = -1;
    iLastS3Status = S3StatusOK;
    LogFormat(kStyleConnecting, "%s %s (%s)\r", "Connecting", "Amazon S3", iHost.CStr());

    // The order of the two tests matters: libs3 has to be initialised before a request context can
    // be created.
    if (!S3Library::Ensure() || !ResetRequestContext()) {
        iLastError = FtpConnErr;
        return false;
    }
    iConnected.Set(true);
    char address[64] = {};
    // Name resolution alone decides the result. This method queues no request, so a service that
    // is down shows only later.
    const bool reachable = LookUpHost(HostPart(Endpoint().host, nullptr), address, sizeof address);
    std::snprintf(iAddressText, sizeof iAddressText, "%s", address);
    LogFormat(kStyleSuccess, " - %s\r", S3_get_status_name(static_cast<S3Status>(iLastS3Status)));
    OnConnected();
    PublishLinkState();
    iLastError = reachable ? FtpNoErr : FtpConnErr;
    return reachable;
}

// Takes the access key, the secret and an optional bucket from the command strings and sends
// nothing. Success therefore does not prove the keys; wrong ones show with the first request.
bool CAmazonS3::Login() {
    if (!iCmdPath.IsEmpty()) iUser = iCmdPath;
    if (!AskForCredential(iUser, FtpUserNameErr)) return false;
    iPassword = iCmdArg2;
    // The secret goes into the signature of every request, so a single blank pasted along with it
    // would make the service refuse them all.
    iUser = XString(Trimmed(iUser).c_str());
    iPassword = XString(Trimmed(iPassword).c_str());
    if (!ResolveSecret(&iPassword)) return false;
    iCurrentPath = XString("/");
    iCurrentPathKnown = true;
    iPathType = kPathUnix;
    std::string bucket;
    // Only the bucket part counts: "/photos/2024" gives "photos". The current folder is "/" either
    // way; iListBuckets records whether a bucket was named.
    if (!iCmdArg3.IsEmpty()) SplitBucketKey(iCmdArg3, &bucket, nullptr);
    if (!bucket.empty()) {
        iBucket = bucket;
        iListBuckets = false;
    } else {
        iBucket.clear();
        iListBuckets = true;
    }
    // The bucket argument is used up by this log-in and does not carry over to the next one.
    iCmdArg3 = XString("");
    iLoggedIn.Set(true);
    iHomePath = XString("/");
    PublishLinkState();
    return true;
}

bool CAmazonS3::Disconnect(bool wait) {
    // Read before the frame's Disconnect, which may change the flag, so that the notice appears
    // only if there was a connection to end.
    const bool wasConnected = iConnected.Get();
    // The frame raises the abort flag, waits for a running command as asked, and leaves the
    // connection's end to the worker while one runs.
    CFtpClient::Disconnect(wait);
    // A worker may still be inside RunRequests with this context, so it is destroyed here only
    // when none is active.
    if (!WorkerActive()) {
        DestroyRequestContext();
        iConnected.Set(false);
        if (wasConnected) Log("Disconnected\r", kStyleNotice);
    }
    iCurrentPath = XString("");
    iLoggedIn.Set(false);
    return true;
}

void CAmazonS3::SetUploadPermissions(int mode) {
    CFtpClient::SetUploadPermissions(mode);
    // A negative mode means that no permissions are set, matching the -1 that Connect starts with.
    iUploadAccessSet = mode >= 0;
}

void CAmazonS3::PublishLinkState() {
    // The owner's thread reads these copies under the same lock and so gets an endpoint, keys and
    // folder that belong together. The mutex is not recursive: nothing called below may publish
    // again.
    std::lock_guard lock(iLinkLock);
    iLinkEndpoint = Endpoint();
    iLinkAccessKey.assign(iUser.View());
    iLinkSecret.assign(iPassword.View());
    iLinkFolder = CurrentFolderPath();
}

// ===== The current folder =======================================================================

bool CAmazonS3::GetCurrentDir(XString* out) {
    // Answered from the client's own state without a request. With a null `out` the folder goes to
    // iResult, which is what ChangeDirAndGetCurrent uses.
    const XString folder = CurrentFolderPath();
    if (out)
        *out = folder;
    else
        iResult = folder;
    return true;
}

bool CAmazonS3::EnterFolder(const XString* path, bool check) {
    const XString given = path ? *path : iCmdPath;
    XString folder;
    if (given.View().substr(0, 1) == "/") {
        folder = given;
    } else if (given.View() == "..") {
        // Only a text that is exactly ".." goes up; anything else without a leading slash is
        // appended to the current folder as it stands.
        XString current = CurrentFolderPath();
        folder = current.SuperPath();
    } else {
        folder = CurrentFolderPath();
        if (folder.View() != "/") folder.AppendChar('/');
        folder.Append(given);
    }
    if (folder.IsEmpty()) folder = XString("/");
    SetCurrentFolder(folder);
    iLastError = FtpNoErr;
    LogFormat(kStyleCommand, "CWD %s\n", iCurrentPath.CStr());

    std::string key;
    SplitBucketKey(iCurrentPath, nullptr, &key);
    // A bucket's top is a folder; only a key can turn out to be a file.
    if (check && !given.IsEmpty() && !key.empty() && !iBucket.empty()) {
        // Without its closing slash the key names a file: for "/photos/a/b" the HEAD asks for
        // "a/b", not for the folder's own object "a/b/".
        key.pop_back();
        HeadObject(iBucket, key);
        // Not found is the good answer here, as no file has this name. A found object is refused,
        // and so is any other failure, since it leaves the question open.
        if (iLastS3Status != S3StatusHttpErrorNotFound) {
            LogFormat(kStyleWarning, "CWD failed (%s)\n",
                      S3_get_status_name(static_cast<S3Status>(iLastS3Status)));
            // A HEAD that found the object has left FtpNoErr, so the refusal needs an error of its
            // own; a failed HEAD already has one.
            if (iLastError == FtpNoErr) ReplyFailure(iLastS3Status);
            return false;
        }
        // The expected not-found made RunRequests record an error, which must not remain after a
        // successful change.
        iLastError = FtpNoErr;
    }
    Log("CWD OK\n", kStyleReply);
    return true;
}

// Enters without asking the service, so a folder that does not exist is accepted too and shows
// only when it is used.
bool CAmazonS3::ChangeDir(const XString* path) {
    return EnterFolder(path, false);
}

bool CAmazonS3::ChangeDirAndGetCurrent() {
    return ChangeDir(nullptr) && GetCurrentDir(nullptr);
}

bool CAmazonS3::ChangeDirUp() {
    XString current = CurrentFolderPath();
    XString parent = current.SuperPath();
    SetCurrentFolder(parent.IsEmpty() ? XString("/") : parent);
    iLastError = FtpNoErr;
    return true;
}

bool CAmazonS3::HeadObject(const std::string& bucket, const std::string& key, RequestAnswer* answer) {
    const S3BucketContext context = BucketContext(bucket);
    S3_head_object(&context, key.c_str(), iRequestContext, &S3Callbacks::kResponse,
                   Tag(nullptr, nullptr, answer));
    return RunRequests();
}

bool CAmazonS3::ConfirmPut(const std::string& bucket, const std::string& key, std::int64_t length) {
    // A service may show a new item a moment after it answered the write (s3rver under load
    // answers a HEAD with no item, or a shorter one, for a short while): a read-back that
    // disagrees is asked again a few times before the write counts as lost.
    static constexpr double kPauses[] = {0.0, 0.05, 0.15, 0.3, 0.5, 1.0, 2.0};
    // Seven tries with pauses that add up to 4 seconds, apart from the time of the requests. The
    // first follows at once, so a service that is up to date costs no delay.
    for (const double pause : kPauses) {
        if (pause > 0 && SleepWithStopChecks(pause) != 0) return false;
        RequestAnswer found;
        bool there;
        if (key.empty()) {
            // A bucket: its location can be read.
            char location[64] = {};
            S3_test_bucket(Endpoint().https ? S3ProtocolHTTPS : S3ProtocolHTTP,
                           Endpoint().pathStyle ? S3UriStylePath : S3UriStyleVirtualHost, iUser.CStr(),
                           iPassword.CStr(), Endpoint().host.c_str(), bucket.c_str(), sizeof location,
                           location, iRequestContext, &S3Callbacks::kResponse, Tag(nullptr, nullptr, &found));
            there = RunRequests();
            // A bucket has no length. Setting the expected one makes the comparison below pass, so
            // the request's outcome alone decides.
            found.length = length;
        } else {
            there = HeadObject(bucket, key, &found);
        }
        // After a stop or a lost connection more tries are pointless, and the error already set
        // has to reach the caller unchanged.
        if (iLastError == FtpDiscErr || iLastError == FtpUserErr) return false;
        // A HEAD's own status is sure (its answer never has a body), but libs3 does not always
        // hand over the properties of a found item; the length is compared only when it did.
        if (there && (!found.seen || length < 0 || found.length == length)) return true;
    }
    // The last read-back may have succeeded with the wrong length and left an OK status. It is
    // replaced by a failure because LogHistory and MakeAndEnterDir read it afterwards.
    iLastS3Status = S3StatusHttpErrorUnknown;
    SetReplyText(MLOC("S3PutNotConfirmed"));
    LogFormat(kStyleWarning, "%s: %s\r", key.c_str(), iReply.GetText());
    return false;
}

bool CAmazonS3::GetFileSize() {
    // Sends no request: the answer is "0" whatever item is meant.
    iResult = XString("0");
    return true;
}

// ===== Folders and buckets ======================================================================

void CAmazonS3::LogHistory(int code, const XString& item, const QDateTime& start) {
    // Records the status of the last pump, so it has to be called before another request runs.
    const char* name = S3_get_status_name(static_cast<S3Status>(iLastS3Status));
    LogHistoryEventCStrings(iHost.CStr(), iUser.CStr(), item.CStr(), code, iLastS3Status, name, start,
                            NowDate());
}

bool CAmazonS3::MakeDir(const XString* name) {
    const XString given = name ? *name : iCmdPath;
    const QDateTime start = NowDate();
    // At the root the whole text is taken as a bucket name, so "photos/a" fails the name check
    // instead of making a folder in a bucket.
    if (IsAtRoot()) {
        const std::string bucket(given.View());
        const S3Status valid = S3_validate_bucket_name(
            bucket.c_str(), Endpoint().pathStyle ? S3UriStylePath : S3UriStyleVirtualHost);
        bool ok = false;
        if (valid != S3StatusOK) {
            // No request has run to set the status, yet the name hint below and MakeAndEnterDir
            // both go by it.
            iLastS3Status = valid;
            ReplyFailure(valid);
        } else {
            RequestAnswer answer;
            S3_create_bucket(Endpoint().https ? S3ProtocolHTTPS : S3ProtocolHTTP, iUser.CStr(),
                             iPassword.CStr(), Endpoint().host.c_str(), bucket.c_str(), S3CannedAclPrivate,
                             nullptr, iRequestContext, &S3Callbacks::kResponse,
                             Tag(nullptr, nullptr, &answer));
            ok = RunRequests();
            if (ok && !answer.seen) ok = ConfirmPut(bucket, std::string(), 0);
        }
        // The test relies on libs3 numbering its bucket name errors in one run between these two.
        // The hint is added to the reply already made for the failure.
        if (!ok && iLastS3Status >= S3StatusInvalidBucketNameTooLong &&
            iLastS3Status <= S3StatusInvalidBucketNameDotQuadNotation) {
            iReply.AddText("\n");
            iReply.AddText(LocalizedXString(MLOC("S3BucketShort2")).CStr());
        }
        return ok;
    }
    std::string bucket, key;
    SplitPath(given, &bucket, &key);
    // Below the root a path that names only a bucket, such as "/photos", is refused: buckets are
    // made only while the root is current.
    if (bucket.empty() || key.empty()) {
        SetReplyText(MLOC("S3NoFolderName"));
        return false;
    }
    if (!Addressable(key)) return false;
    const S3BucketContext context = BucketContext(bucket);
    RequestAnswer answer;
    // The folder is an empty object: "trip" made in "/photos/2024" puts the key "2024/trip/" into
    // bucket "photos".
    S3_put_object(&context, key.c_str(), 0, nullptr, iRequestContext, &S3Callbacks::kPutEmpty,
                  Tag(nullptr, nullptr, &answer));
    bool ok = RunRequests();
    if (ok && !answer.seen) ok = ConfirmPut(bucket, key, 0);
    // Logged after the confirmation so that the entry carries the final status; failed attempts
    // are recorded as well.
    LogHistory(YNMR_CMD_MKD, JoinedItemPath(CurrentFolderPath(), given), start);
    if (ok) {
        LogFormat(kStyleCommand, "MKD %s\n", key.c_str());
        ForgetFolderOf(bucket, key);
    }
    return ok;
}

bool CAmazonS3::MakeAndEnterDir(bool* createFirst, const XString& remoteName, QString* errorText) {
    std::string bucket, key;
    SplitPath(remoteName, &bucket, &key);
    bool ok = false;
    bool created = false;
    if (!bucket.empty() && !key.empty()) HeadObject(bucket, key);
    // Without a bucket or key no HEAD was sent and the status is an old one, so the empty tests
    // come first. A folder that exists only as a prefix of other keys has no object of its own;
    // the HEAD misses it, and MakeDir adds one and reports it as created.
    if (bucket.empty() || key.empty() || iLastS3Status != S3StatusOK) {
        ok = MakeDir(&remoteName);
        created = ok;
    } else {
        ok = true;
    }
    // This is purely an output: true only when this call made the folder, false when it was there
    // already or could not be made.
    if (createFirst) *createFirst = created;
    // A folder that was not made is not entered: the walk goes on with the next item in the
    // folder it is in, and those items must not land below the failed one.
    if (ok) ok = ChangeDir(&remoteName);
    if (errorText) *errorText = QString::fromUtf8(FailureText(iLastS3Status));
    return ok;
}

void CAmazonS3::ForgetFolderOf(const std::string& bucket, const std::string& key) {
    if (!iOfflineCache) return;
    std::string folder = "/" + bucket;
    std::string parent = key;
    // The closing slash goes first, or rfind would find it and name the folder itself. For bucket
    // "photos", key "2024/trip/" drops the listing of "/photos/2024", and "2024/" that of
    // "/photos".
    if (!parent.empty() && parent.back() == '/') parent.pop_back();
    const size_t slash = parent.rfind('/');
    if (slash != std::string::npos) folder += "/" + parent.substr(0, slash);
    const XString path(folder.c_str());
    ForgetCachedListing(&path);
}
