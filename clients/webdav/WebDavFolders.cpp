// The WebDAV client's current folder, which it keeps itself (the server has none), and the
// listings: PROPFIND with depth 1, its redirect and the "/dav" and "/webdav" fall-backs, the
// offline cache.
#include "clients/webdav/WebDav.h"
#include "clients/webdav/WebDavMultistatus.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/text/TextEncoding.h"
#include "platform/Localization.h"

namespace {

// A folder path in its one form: starts and ends with '/', no empty, "." or ".." parts (a
// ".." takes the part before it away, never above the top).
XString NormalisedFolder(const QByteArray& path) {
    // Splitting "/a//b/../c" gives the parts "", "a", "", "b", "..", "c"; the empty ones are
    // dropped and ".." removes "b", so the result is "/a/c/".
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    // Each part brings its own trailing slash, so an empty path, or one whose parts all cancel
    // out, gives "/" and not "//".
    QByteArray out("/");
    for (const QByteArray& part : parts)
        out += part + '/';
    return XString::FromBytes(out.constData(), static_cast<size_t>(out.size()));
}

// The length is passed along instead of relying on the terminator, so a NUL byte inside the text
// survives the copy and ChangeDir can refuse it.
QByteArray Bytes(const XString& text) {
    return QByteArray(text.CStr(), static_cast<qsizetype>(text.Length()));
}

} // namespace

QByteArray WebDav::PropFindBodyText(int n) {
    switch (n) {
    case kPropFindAll:
        return "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>";
    case kPropFindNamed:
        return "<?xml version=\"1.0\"?><D:propfind "
               "xmlns:D=\"DAV:\"><D:prop><D:displayname/><D:getcontenttype/>"
               "<D:getlastmodified/><D:getcontentlength/><D:lockdiscovery/><D:resourcetype/></D:prop>"
               "</D:propfind>";
    // Every other value asks for the property names alone, without their values.
    default:
        return "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:propname/></D:propfind>";
    }
}

// Answers from iDavPath without a request. An empty iDavPath means there is no current folder,
// which is treated as a lost connection: the connected flag is cleared and the abort flag set.
bool WebDav::GetCurrentDir(XString* out) {
    iLastError = FtpNoErr;
    if (iDavPath.IsEmpty()) {
        iConnected.Set(false);
        iAbort.Set(true);
        iLastError = FtpConnErr;
        return false;
    }
    if (out)
        *out = iDavPath;
    else
        iResult = iDavPath;
    iCurrentPath = iDavPath;
    iCurrentPathKnown = true;
    iParentSeen = false;
    return true;
}

// Changes the folder without asking the server, so success says nothing about the folder existing
// there; a missing one shows only when PropFind gets a 404. A null path takes the folder from
// iCmdPath.
bool WebDav::ChangeDir(const XString* path) {
    iLastError = FtpNoErr;
    const XString target = path ? *path : iCmdPath;
    if (target.IsEmpty()) {
        iLastError = FtpCdListErr;
        return false;
    }
    // PropFind returns to this folder when the new one cannot be listed, so it must be stored
    // before iDavPath changes.
    iPreviousPath = iDavPath;
    QByteArray t = Bytes(target);
    if (t.contains('\0')) {
        iLastError = FtpCdListErr;
        return false;
    }
    // An absolute path replaces the folder, a relative one is joined to it: "../c" in "/a/b/"
    // becomes "/a/b//../c" and is normalised to "/a/c/".
    if (t.startsWith('/'))
        iDavPath = NormalisedFolder(t);
    else
        iDavPath = NormalisedFolder(Bytes(iDavPath) + '/' + t);
    // The name is the last part without its slash, "b" for "/a/b/"; the top has no such part and
    // is called "/".
    XString folder = iDavPath;
    folder.RemoveTrailingSeparator(kPathUnix);
    iFolderName = folder.IsEmpty() ? XString("/") : folder.LastPathComponent();
    iParentSeen = false;
    iConnected.Set(true);
    iAbort.Set(false);
    iCurrentPath = iDavPath;
    iCurrentPathKnown = true;
    return true;
}

bool WebDav::ChangeDirUp() {
    iLastError = FtpNoErr;
    const XString up("..");
    return ChangeDir(&up);
}

bool WebDav::ChangeDirAndGetCurrent() {
    iLastError = FtpNoErr;
    // The current folder is fetched even after a refused change, so iResult still names the folder
    // the client is in; the return value needs both steps to succeed.
    const bool changed = ChangeDir(&iCmdPath);
    if (iLastError == FtpClosedErr) return false;
    return GetCurrentDir(nullptr) && changed;
}

bool WebDav::ParseMultistatus(const QByteArray& body, CFileInfoList* list) {
    CFileInfoList& target = list ? *list : iListing;
    WebDavMultistatus::Options options;
    // The listed folder as the server names it: the base's own path (a "/dav" fall-back) first.
    QByteArray base;
    {
        const qsizetype scheme = iBaseUrl.indexOf("://");
        const qsizetype slash = scheme >= 0 ? iBaseUrl.indexOf('/', scheme + 3) : -1;
        if (slash >= 0) {
            XString decoded;
            PercentDecode(iBaseUrl.mid(slash).constData(), decoded);
            base = Bytes(decoded);
        }
    }
    options.listedPath = base + Bytes(iDavPath);
    // Compared without the base's own path, so the top folder below "/dav" still counts as the
    // top.
    options.atTop = iDavPath.IsEqual("/");
    options.percentDecode = iPercentDecode;
    options.encoder = iUnicodeToSite.get();
    options.maxEntries = PrefsListingMaxEntries();
    QString error;
    const bool ok = WebDavMultistatus::Parse(body, options, target, &error);
    iParentSeen = false;
    // The parser's message takes the place of the server's reply, so the user sees why the listing
    // could not be read.
    if (!ok) {
        iReply.Clear();
        iReply.SetText(error.toUtf8().constData());
        iLastError = FtpReplyErr;
        Log(XString(iReply.GetText()).ConcatText("\r").CStr(), kStyleWarning);
    }
    return ok;
}

// Each round builds the request anew from iDavPath, because a redirect or a fall-back changes the
// address and then continues the loop. The variable next holds the fall-back still to be tried:
// "/dav", then "/webdav", then null.
bool WebDav::PropFind(CFileInfoList* list, int body) {
    CFileInfoList& target = list ? *list : iListing;
    const char* next = "/dav";
    int redirects = 0;
    long status = 0;
    for (;;) {
        Request q;
        q.method = "PROPFIND";
        q.path = iDavPath;
        q.depth = "1";
        q.body = PropFindBodyText(body);
        q.bodyLimit = PrefsListingMaxBytes();
        Response r;
        if (!SendRequest(q, &r)) {
            if (iLastError == FtpNoErr) iLastError = FtpReplyErr;
            return false;
        }
        iStatusLine.clear();
        status = r.status;
        if (CheckStatus(status)) {
            // A body that is no multistatus is a failed listing, not an empty folder.
            return ParseMultistatus(r.body, &target);
        }
        // Redirects are counted over the whole call, which ends a loop between two addresses: the
        // sixth is not followed and is handled like the other refusals below.
        if ((status == 301 || status == 302 || status == 307 || status == 308) && !r.location.isEmpty() &&
            ++redirects <= 5) {
            // Only to a path on the same server: credentials never follow a redirect elsewhere.
            QByteArray location = r.location;
            const qsizetype scheme = location.indexOf("://");
            if (scheme >= 0) {
                const qsizetype slash = location.indexOf('/', scheme + 3);
                const QByteArray origin = slash >= 0 ? location.left(slash) : location;
                const qsizetype baseSlash = iBaseUrl.indexOf('/', iBaseUrl.indexOf("://") + 3);
                const QByteArray baseOrigin = baseSlash >= 0 ? iBaseUrl.left(baseSlash) : iBaseUrl;
                if (origin.compare(baseOrigin, Qt::CaseInsensitive) != 0) {
                    SetReplyText(MLOC("WebDavRedirectElsewhere"));
                    return false;
                }
                location = slash >= 0 ? location.mid(slash) : QByteArray("/");
                // The location holds the full path from the server's root, so the base loses its
                // own path; otherwise a "/dav" in it would be counted twice.
                iBaseUrl = baseOrigin;
            }
            XString decoded;
            // Decoding comes before normalising, so dots that arrive percent-encoded are resolved
            // like plain ones.
            PercentDecode(location.constData(), decoded);
            iDavPath = NormalisedFolder(Bytes(decoded));
            iRootPath = iDavPath;
            XString folder = iDavPath;
            folder.RemoveTrailingSeparator(kPathUnix);
            iFolderName = folder.IsEmpty() ? XString("/") : folder.LastPathComponent();
            iCurrentPath = iDavPath;
            continue;
        }
        // A missing folder ends the call here, without trying the fall-backs; they are for other
        // refusals, such as 405.
        if (status == 404) {
            // Back to the folder the listing came from (the top when there is none).
            iDavPath = iPreviousPath.IsEmpty() ? XString("/") : iPreviousPath;
            iCurrentPath = iDavPath;
            CheckStatus(404);
            return false;
        }
        // A refused login is not a matter of the path, so no other one is tried.
        if (status == 401 || status == 407) break;
        const qsizetype scheme = iBaseUrl.indexOf("://");
        const qsizetype slash = iBaseUrl.indexOf('/', scheme + 3);
        const QByteArray component = slash >= 0 ? iBaseUrl.mid(iBaseUrl.lastIndexOf('/') + 1) : QByteArray();
        if (next && std::strcmp(next, "/dav") == 0 && slash < 0) {
            iBaseUrl += "/dav";
            iRootPath = XString("/dav");
            iFolderName = XString("dav");
            next = "/webdav";
            continue;
        }
        if (next && std::strcmp(next, "/webdav") == 0 && component == "dav") {
            // Four characters are "/dav" with its slash.
            iBaseUrl.chop(4);
            iBaseUrl += "/webdav";
            iRootPath = XString("/webdav");
            iFolderName = XString("webdav");
            next = nullptr;
            continue;
        }
        // next is null only after this call has put "/webdav" there itself, so a base that was set
        // up with that path keeps it.
        if (iBaseUrl.endsWith("/webdav") && next == nullptr) iBaseUrl.chop(7);
        break;
    }
    // Given up: back to the previous folder.
    const FtpReply refusal = iReply;
    if (!iPreviousPath.IsEmpty()) iDavPath = iPreviousPath;
    iCurrentPath = iDavPath;
    // With no folder to return to, or with a status from 401 up, the client counts as
    // disconnected. What remains, such as a 400, shows the previous folder again.
    if (iPreviousPath.IsEmpty() || status >= 401) {
        iConnected.Set(false);
        iAbort.Set(true);
        Log(XString(refusal.GetText()).ConcatText("\r").CStr(), kStyleWarning);
        iLastError = FtpConnErr;
        return false;
    }
    XString folder = iDavPath;
    folder.RemoveTrailingSeparator(kPathUnix);
    iFolderName = folder.IsEmpty() ? XString("/") : folder.LastPathComponent();
    // Must be empty before the nested call: if that one is refused as well, it takes the
    // disconnecting branch above instead of calling itself again.
    iPreviousPath = XString();
    // The result is ignored on purpose: the list is filled with the previous folder, but the
    // caller still gets false and the first refusal.
    PropFind(&target, kPropFindNamed);
    iStatusLine.clear();
    iReply = refusal;
    iLastError = FtpReplyErr;
    return false;
}

// Takes over cacheFile and closes it on every path, so the caller must not use it afterwards. A
// cached listing that reads whole answers without a request; otherwise the server is asked.
bool WebDav::ReadListing(bool fromCache, CFileInfoList* list, FILE* cacheFile, const char*, const char*) {
    CFileInfoList& target = list ? *list : iListing;
    iConnected.Set(true);
    iAbort.Set(false);
    if (cacheFile && fromCache) {
        const bool whole = ReadListingFile(target, cacheFile);
        if (iOfflineCache)
            iOfflineCache->CommitListing(cacheFile);
        else
            std::fclose(cacheFile);
        if (whole) return true;
        // Entries from a cached file that broke off are dropped, or they would mix with those the
        // server sends.
        target.RemoveAll();
    } else if (cacheFile) {
        if (iOfflineCache)
            iOfflineCache->CommitListing(cacheFile);
        else
            std::fclose(cacheFile);
    }
    FILE* file = iOfflineCache ? iOfflineCache->CreateListingFile() : nullptr;
    const bool ok = PropFind(&target, kPropFindNamed);
    // The new cache file is kept only when both the listing and the writing succeeded, so a failed
    // or partial listing does not become the cached one.
    if (file) {
        if (ok && WriteListingFile(target, file))
            iOfflineCache->CommitListing(file);
        else
            iOfflineCache->DiscardListing(file);
    }
    return ok;
}

bool WebDav::ListCurrentDir(CFileInfoList* list, const char*, bool useCache) {
    const bool own = list == nullptr || list == &iListing;
    CFileInfoList& target = own ? iListing : *list;
    // Emptied before anything can fail, so old entries are not taken for the result.
    target.RemoveAll();
    // GetCurrentDir also sets iCurrentPath, by which the cache is searched below; with "P" the
    // value already there is used as it stands.
    if (!iCmdPath.IsEqual("P")) {
        XString folder;
        iResult = GetCurrentDir(&folder) ? folder : XString("");
    } else {
        iResult = iCurrentPath;
    }
    const bool mayUseCache = (own && iCmdPath.IsEqual("O")) || useCache;
    FILE* cached = nullptr;
    if (iOfflineCache) {
        cached = iOfflineCache->OpenListingForRead(CacheSite(), iCurrentPath.CStr());
        // When the cache may not be used, the file is given back and the folder's cached listing
        // invalidated, and the server is asked.
        if (cached && !mayUseCache) {
            iOfflineCache->DiscardListing(cached);
            iOfflineCache->InvalidateFolder(CacheSite(), iCurrentPath.CStr());
            cached = nullptr;
        }
    }
    bool ok;
    if (cached) {
        ok = ReadListing(true, &target, cached, nullptr, nullptr);
    } else {
        ok = ReadListing(false, &target, nullptr, nullptr, nullptr);
    }
    // Set only for the client's own list: a listing made for a caller's list leaves iListing, and
    // so the folder it belongs to, unchanged.
    if (ok && own) iListedPath = iCurrentPath;
    return ok;
}

// Lists the folder in iCmdPath, or the current one when that is empty, and then returns to where
// the client was.
bool WebDav::ListDir(CFileInfoList* list, bool useCache) {
    CFileInfoList& target = list ? *list : iListing;
    target.RemoveAll();
    const XString back = iCurrentPath.IsEmpty() ? iDavPath : iCurrentPath;
    if (!iCmdPath.IsEmpty() && !ChangeDir(&iCmdPath)) return false;
    FILE* cached = nullptr;
    if (iOfflineCache) {
        cached = iOfflineCache->OpenListingForRead(CacheSite(), iDavPath.CStr());
        if (cached && !useCache) {
            iOfflineCache->DiscardListing(cached);
            cached = nullptr;
        }
    }
    const bool ok = ReadListing(cached != nullptr, &target, cached, nullptr, nullptr);
    // The outcome is saved because ChangeDir below resets iLastError.
    const int error = iLastError;
    const FtpReply reply = iReply;
    // Set before ChangeDir, which copies iDavPath to iPreviousPath; otherwise the folder just
    // listed would become the one PropFind falls back to.
    iDavPath = back;
    ChangeDir(&back);
    iLastError = error;
    iReply = reply;
    iResult = back;
    return ok;
}

// The numbers are ignored: the listing is tried once.
bool WebDav::ListCurrentDirRetrying(CFileInfoList* list, int, int, int, const char*, bool useCache) {
    return ListCurrentDir(list, nullptr, useCache);
}
