#include "engine/text/ServerUrl.h"

#include "engine/text/TextEncoding.h"

#include <QString>
#include <QUrl>
#include <string>

namespace {

void Put(XString* out, const std::string& bytes) {
    if (out) *out = XString::FromBytes(bytes.data(), bytes.size());
}

void PutDecoded(XString* out, const std::string& bytes) {
    if (!out) return;
    PercentDecode(bytes.c_str(), *out);
}

std::string Utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// For texts the URL parser refuses (blanks, stray characters): cut at the first '@', ':'
// and '/' by hand.
void FallbackParse(const std::string& text, XString* host, XString* user, XString* password, XString* path,
                   XString* portText) {
    size_t start = 0;
    if (text.rfind("ftp://", 0) == 0)
        start = 6;
    else if (text.rfind("sftp://", 0) == 0)
        start = 7;
    std::string rest = text.substr(start);

    const size_t at = rest.find('@');
    if (at != std::string::npos) {
        const std::string userInfo = rest.substr(0, at);
        const size_t colon = userInfo.find(':');
        PutDecoded(user, userInfo.substr(0, colon));
        if (colon != std::string::npos) Put(password, userInfo.substr(colon + 1));
        rest = rest.substr(at + 1);
    }

    const size_t colon = rest.find(':');
    std::string hostPart;
    std::string tail = rest;
    if (colon != std::string::npos) {
        hostPart = rest.substr(0, colon);
        tail = rest.substr(colon + 1);
    }
    const size_t slash = tail.find('/');
    const std::string before = tail.substr(0, slash);
    const std::string after = slash == std::string::npos ? std::string() : tail.substr(slash + 1);
    if (colon != std::string::npos) {
        Put(portText, before);
    } else {
        hostPart = before;
    }
    PutDecoded(host, hostPart);
    PutDecoded(path, after);
}

} // namespace

bool DecomposeServerUrl(const char* address, XString* host, bool* sftp, XString* user, XString* password,
                        XString* path, XString* portText) {
    if (!address) return false;
    if (host) host->AssignText(address);
    for (XString* part : {user, password, path, portText})
        if (part) part->AssignText("");

    QString text = QString::fromUtf8(address);
    // The scheme is matched without regard to case, as URL parsers do.
    if (text.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive)) {
        if (sftp) *sftp = false;
        text.replace(0, 6, QStringLiteral("ftp://"));
    } else if (text.startsWith(QLatin1String("sftp://"), Qt::CaseInsensitive)) {
        if (sftp) *sftp = true;
        text.replace(0, 7, QStringLiteral("sftp://"));
    } else {
        text.prepend(sftp && *sftp ? QStringLiteral("sftp://") : QStringLiteral("ftp://"));
    }

    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        FallbackParse(Utf8(text), host, user, password, path, portText);
        return true;
    }
    if (url.host().isEmpty()) return false;

    Put(host, Utf8(url.host(QUrl::FullyDecoded)));
    Put(user, Utf8(url.userName(QUrl::FullyDecoded)));
    Put(password, Utf8(url.password(QUrl::FullyDecoded)));
    QString urlPath = url.path(QUrl::FullyDecoded);
    if (urlPath.startsWith(QLatin1Char('/'))) urlPath.remove(0, 1);
    Put(path, Utf8(urlPath));
    if (url.port() >= 0) Put(portText, std::to_string(url.port()));
    return true;
}

XString AddressWithoutPassword(const XString& address, XString* password) {
    if (password) password->AssignText("");
    const std::string_view text = address.View();
    const size_t scheme = text.find("://");
    const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The user part ends at the last '@' before the path: a password may hold an '@' of its own.
    const size_t slash = text.find('/', start);
    const std::string_view authority =
        text.substr(start, slash == std::string_view::npos ? slash : slash - start);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return address;
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return address;
    if (password) {
        const std::string secret(authority.substr(colon + 1, at - colon - 1));
        PercentDecode(secret.c_str(), *password);
    }
    std::string kept(text.substr(0, start + colon));
    kept.append(text.substr(start + at));
    return XString::FromBytes(kept.data(), kept.size());
}
