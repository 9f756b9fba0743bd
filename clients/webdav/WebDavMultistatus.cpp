/*
 * Walks the XML of a PROPFIND reply once with a stack of open element names, so that an element's
 * depth tells its role. Each child of a multistatus root fills one set of raw fields, and its end
 * tag turns them into a list entry or drops it. Hrefs are decoded and compared with the listed
 * folder before a name is accepted, and dates go through the same parser that callers can use
 * alone. A failure empties the list, so a caller gets no partial listing.
 */
#include "clients/webdav/WebDavMultistatus.h"

#include "engine/text/TextEncoding.h"
#include "platform/Localization.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>
#include <vector>

namespace {

constexpr size_t kEncodedNameSize = 4096;

// The raw text of one response; nothing is converted until its end tag, because the properties may
// come in any order around the href.
struct ResponseFields {
    QString href;
    bool hasHref = false;
    bool collection = false;
    QString length;
    QString modified;
};

// Only the first three letters count, so "Sep" and "September" both give 9. 0 means no month, and
// ParseDate refuses it.
int MonthOf(const QString& text) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString lower = text.left(3).toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == QLatin1String(kMonths[i])) return i + 1;
    return 0;
}

// Checks only that there are three whole numbers; their ranges are not looked at here.
bool ReadTime(const QString& text, int* h, int* m, int* s) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3) return false;
    bool a = false, b = false, c = false;
    *h = parts[0].toInt(&a);
    *m = parts[1].toInt(&b);
    *s = parts[2].toInt(&c);
    return a && b && c;
}

// The path part of an href: an absolute URL loses its scheme and authority.
QByteArray HrefPath(const QByteArray& href) {
    const qsizetype scheme = href.indexOf("://");
    if (scheme > 0 && href.indexOf('/') > scheme) {
        const qsizetype slash = href.indexOf('/', scheme + 3);
        return slash < 0 ? QByteArray("/") : href.mid(slash);
    }
    return href;
}

bool EndsWith(QStringView name, const char* ending) {
    return name.endsWith(QLatin1String(ending));
}

} // namespace

bool WebDavMultistatus::ParseDate(const QString& raw, UTCDateTime* out) {
    const QString text = raw.trimmed();
    if (text.isEmpty()) return false;
    // The size test must come first, since text[4] needs it. "2024-05-01" has its hyphen there;
    // "Sun, 06 Nov" has a blank.
    if (text.size() >= 10 && text[4] == QLatin1Char('-') && text[0].isDigit()) {
        QDateTime iso = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!iso.isValid()) iso = QDateTime::fromString(text, Qt::ISODate);
        return iso.isValid() && CFDateToUTCDateTime(iso, *out);
    }
    // The weekday goes: after a comma (RFC 1123, RFC 850), or as the first word (asctime).
    QString rest = text;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    bool asctime = false;
    if (comma >= 0) {
        rest = text.mid(comma + 1);
    } else {
        const qsizetype blank = text.indexOf(QLatin1Char(' '));
        if (blank < 0) return false;
        rest = text.mid(blank + 1);
        asctime = true;
    }
    // Splitting at hyphens too gives "06-Nov-94" and "06 Nov 1994" the same token order. Empty
    // parts are skipped, so the padded day in "Nov  6" makes no extra token.
    static const QRegularExpression kSeparators(QStringLiteral("[\\s-]+"));
    const QStringList t = rest.split(kSeparators, Qt::SkipEmptyParts);
    if (t.size() < 4) return false;
    int day = 0, month = 0, year = 0, h = 0, m = 0, s = 0;
    bool dayOk = false, yearOk = false;
    // The asctime order is month, day, time, year, as in "Nov 6 08:49:37 1994"; the comma forms
    // put the day first and the time last.
    if (asctime) {
        month = MonthOf(t[0]);
        day = t[1].toInt(&dayOk);
        if (!ReadTime(t[2], &h, &m, &s)) return false;
        year = t[3].toInt(&yearOk);
    } else {
        day = t[0].toInt(&dayOk);
        month = MonthOf(t[1]);
        year = t[2].toInt(&yearOk);
        if (!ReadTime(t[3], &h, &m, &s)) return false;
        // Two-digit years turn at 70: 94 becomes 1994 and 69 becomes 2069. The test is on the
        // text's length, so a four-digit year is kept as written.
        if (t[2].size() <= 2) year += year < 70 ? 2000 : 1900;
    }
    if (!dayOk || !yearOk || month == 0) return false;
    // HTTP dates are GMT in every form.
    const QDateTime date(QDate(year, month, day), QTime(h, m, s), Qt::UTC);
    // A day its month does not have, such as 30 February, gets through the number parsing and is
    // caught here.
    return date.isValid() && CFDateToUTCDateTime(date, *out);
}

bool WebDavMultistatus::Parse(const QByteArray& body, const Options& options, CFileInfoList& list,
                              QString* error) {
    list.RemoveAll();
    auto fail = [&](const QString& why) {
        list.RemoveAll();
        if (error) *error = why;
        return false;
    };

    QXmlStreamReader reader(body);
    std::vector<QString> stack;
    // Decided by the root element alone. A well-formed document with another root therefore
    // succeeds with an empty list.
    bool inMultistatus = false;
    bool selfSeen = false;
    ResponseFields fields;
    QString text;
    std::int64_t entries = 0;

    auto parent = [&](size_t up) -> QStringView {
        return stack.size() > up ? QStringView(stack[stack.size() - 1 - up]) : QStringView();
    };

    // False means only that the entry limit was passed. A response that cannot be used returns
    // true, so the rest of the listing goes on.
    auto finishResponse = [&]() -> bool {
        if (!fields.hasHref) return true;
        QByteArray hrefBytes = fields.href.trimmed().toUtf8();
        // A NUL can name no item.
        if (hrefBytes.contains("%00")) return true;
        XString decoded;
        PercentDecode(HrefPath(hrefBytes).constData(), decoded);
        QByteArray path(decoded.CStr(), static_cast<qsizetype>(decoded.Length()));
        if (path.contains('\0')) return true;
        // A relative href is taken from the listed folder: "a.txt" under "/dav/" becomes
        // "/dav/a.txt".
        if (!path.startsWith('/')) path = options.listedPath + path;
        const QByteArray& folder = options.listedPath;
        QString name;
        bool self = path == folder || path + '/' == folder;
        if (!self) {
            if (!path.startsWith(folder)) return true; // outside the listed folder
            // With the folder "/dav/", "/dav/sub/" leaves "sub", while "/dav/sub/x" still holds a
            // slash and is skipped.
            QByteArray rest = path.mid(folder.size());
            if (rest.endsWith('/')) rest.chop(1);
            if (rest.isEmpty() || rest.contains('/')) return true; // not directly inside
            name = QString::fromUtf8(rest);
            // This second decoding can itself produce "..", a slash or a NUL, so the name checks
            // have to follow it.
            if (options.percentDecode) name = PercentDecodeCFString(name);
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
                name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
                return true;
        } else {
            if (options.atTop || selfSeen) return true;
            selfSeen = true;
            name = QStringLiteral("..");
        }
        // Counted after the skips above, so foreign or repeated responses use up nothing; exactly
        // maxEntries is still accepted.
        if (++entries > options.maxEntries) return false;

        char encoded[kEncodedNameSize];
        QByteArray bytes;
        if (options.encoder && EncodeCFStringToText(name, encoded, sizeof encoded, options.encoder)) {
            bytes = QByteArray(encoded);
        } else {
            bytes = name.toUtf8();
            // Leaves room for a closing NUL within the name size: 4095 bytes pass, 4096 are
            // skipped.
            if (bytes.size() >= static_cast<qsizetype>(kEncodedNameSize)) return true;
        }
        UTCDateTime time;
        const bool hasTime = !self && WebDavMultistatus::ParseDate(fields.modified, &time);
        bool sizeOk = false;
        std::uint64_t size = fields.length.trimmed().toULongLong(&sizeOk);
        if (!sizeOk) size = 0;
        FileInfoClass* entry = list.AddNew();
        entry->InitWithFields(bytes.constData(), size, fields.collection || self ? uint32_t(kFileFolder) : 0u,
                              hasTime ? &time : nullptr, nullptr, nullptr, nullptr);
        // A plain ASCII name shows as it stands; others keep their text.
        if (!entry->iDisplayName.SetFromName(kEncodedNameSize)) entry->iDisplayName.AssignCFString(name);
        return true;
    };

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            // Tested before the push, so 64 open elements are allowed and the 65th ends the parse.
            if (stack.size() >= static_cast<size_t>(kMaxDepth))
                return fail(Localization::Text(QStringLiteral(MLOC("WebDavReplyTooDeep"))));
            const QStringView name = reader.name();
            if (stack.empty()) {
                inMultistatus = EndsWith(name, "multistatus");
            } else if (stack.size() == 1 && inMultistatus) {
                fields = ResponseFields();
            } else if (stack.size() >= 2 && inMultistatus && EndsWith(name, "collection") &&
                       EndsWith(parent(0), "resourcetype")) {
                fields.collection = true;
            }
            stack.emplace_back(name.toString());
            text.clear();
            break;
        }
        case QXmlStreamReader::Characters:
            // The size is tested before appending, so the last piece may carry the text past
            // 65536, but nothing is added after that.
            if (stack.size() >= 3 && inMultistatus && text.size() < 65536) text += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            if (stack.empty()) break;
            const QString name = stack.back();
            stack.pop_back();
            if (!inMultistatus) break;
            // The element is already popped, so a depth of 1 means that a child of the root has
            // just closed.
            if (stack.size() == 1) {
                if (!finishResponse()) {
                    CString limit;
                    limit.SetLocalized(QStringLiteral(MLOC("ListingTooManyEntries")));
                    limit.FormatWith1(QString::number(options.maxEntries));
                    return fail(limit.Value());
                }
            } else if (stack.size() >= 2) {
                // Only an href directly under the response names the item, and the first one wins;
                // hrefs nested inside properties are ignored.
                if (EndsWith(name, "href") && stack.size() == 2 && !fields.hasHref) {
                    fields.href = text;
                    fields.hasHref = true;
                } else if (EndsWith(name, "getlastmodified")) {
                    fields.modified = text;
                } else if (EndsWith(name, "getcontentlength")) {
                    fields.length = text;
                }
            }
            text.clear();
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError()) {
        CString why;
        why.SetLocalized(QStringLiteral(MLOC("WebDavReplyNotXml")));
        why.FormatWith1(reader.errorString());
        return fail(why.Value());
    }
    return true;
}
