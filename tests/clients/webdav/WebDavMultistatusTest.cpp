// The multistatus parser alone: names from hrefs, the folder's own entry, dates of every HTTP
// form, sizes, bounds on nesting and entries, and bodies that are no XML.
#include "clients/webdav/WebDavMultistatus.h"

#include <QDateTime>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Builds small multistatus bodies as text, runs them through WebDavMultistatus::Parse and compares
// the resulting list, so neither server nor client takes part. Response makes one entry, Body
// wraps entries in the root element, In says which folder was asked for, and Names flattens the
// parsed list for comparison. Accepted bodies are checked for names, sizes, folder flags and
// times. Refused ones must leave an error text and an empty list. ParseDate is also called
// directly, because its result tells a refused date from a parsed one.
QByteArray Response(const QByteArray& href, const QByteArray& props) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Bodies are written with the prefix d and rewritten by plain text replacement when another is
// asked for. With "lp1", xmlns:d= becomes xmlns:lp1= and <d:href> becomes <lp1:href>; with an
// empty prefix they become xmlns= and <href>. The second replacement hits any "d:" in the text, so
// an href or value holding those two characters would be changed as well.
QByteArray Body(const QByteArray& responses, const QByteArray& prefix = "d") {
    QByteArray text =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>";
    if (prefix != "d") {
        text.replace("xmlns:d=", prefix.isEmpty() ? QByteArray("xmlns=") : "xmlns:" + prefix + '=');
        text.replace("d:", prefix.isEmpty() ? QByteArray() : prefix + ':');
    }
    return text;
}

// Keeps the order of the list, so comparing the result also checks the order of entries. GetNext
// moves index on by itself, which is why the loop has no step of its own.
QStringList Names(const CFileInfoList& list) {
    QStringList names;
    CFileInfoList copy(list);
    FileInfoClass* entry = nullptr;
    for (int index = 0; copy.GetNext(entry, index);)
        names << entry->iDisplayName.Value();
    return names;
}

// The path must be the one the hrefs in the body are measured against. With top set, the folder's
// own entry is dropped instead of being turned into "..". The entry limit keeps its default until
// a test changes it.
WebDavMultistatus::Options In(const QByteArray& folder, bool top = false) {
    WebDavMultistatus::Options options;
    options.listedPath = folder;
    options.atTop = top;
    return options;
}

TEST(WebDavMultistatusTest, NamesComeFromHrefsOfTheListedFolder) {
    struct Case {
        const char* what;
        QByteArray body;
        WebDavMultistatus::Options options;
        QStringList names;
    };
    const QByteArray folder = "<d:resourcetype><d:collection/></d:resourcetype>";
    // Expected names are in body order. A folder's trailing slash is not part of its name:
    // /dav/Reports%20Q1/ gives "Reports Q1". The ignored hrefs show that names are judged after
    // decoding: %2E is the dot name, a%2Fb would hold a slash and n%00ul a NUL. Such entries are
    // passed over and the parse still succeeds, leaving just "ok".
    const Case cases[] = {
        {"the folder itself becomes ..",
         Body(Response("/dav/docs/", folder) + Response("/dav/docs/a.txt", "")),
         In("/dav/docs/"),
         {"..", "a.txt"}},
        {"at the top it is left out",
         Body(Response("/", folder) + Response("/a.txt", "")),
         In("/", true),
         {"a.txt"}},
        {"a child named like the folder keeps its name",
         Body(Response("/dav/docs/", folder) + Response("/dav/docs/docs/", folder)),
         In("/dav/docs/"),
         {"..", "docs"}},
        {"escapes decoded, UTF-8",
         Body(Response("/dav/Reports%20Q1/", folder) + Response("/dav/%C3%BC.txt", "")),
         In("/dav/"),
         {"Reports Q1", "\u00fc.txt"}},
        {"absolute URLs and relative hrefs",
         Body(Response("http://host:8080/dav/x.txt", "") + Response("y.txt", "")),
         In("/dav/"),
         {"x.txt", "y.txt"}},
        {"outside, nested, dot names and NUL ignored",
         Body(Response("/elsewhere/x", "") + Response("/dav/sub/deeper", "") + Response("/dav/..", "") +
              Response("/dav/%2E", "") + Response("/dav/a%2Fb", "") + Response("/dav/n%00ul", "") +
              Response("/dav/ok", "")),
         In("/dav/"),
         {"ok"}},
        {"no namespace prefix", Body(Response("/a", ""), ""), In("/"), {"a"}},
        {"another prefix", Body(Response("/a", ""), "lp1"), In("/"), {"a"}},
        {"a response without href is no entry",
         Body("<d:response><d:propstat/></d:response>" + Response("/b", "")),
         In("/"),
         {"b"}},
    };
    for (const Case& c : cases) {
        CFileInfoList list;
        QString error;
        EXPECT_TRUE(WebDavMultistatus::Parse(c.body, c.options, list, &error))
            << c.what << ": " << error.toStdString();
        EXPECT_EQ(Names(list), c.names) << c.what;
    }
}

TEST(WebDavMultistatusTest, SizesFoldersAndDates) {
    // 3000000000 is above 2147483647, the largest signed 32-bit value, so a size read through a
    // plain int would show. The last entry has a length and a date that cannot be read; it must
    // stay in the list with zero for both rather than fail the body.
    const QByteArray body =
        Body(Response("/big.iso",
                      "<d:getcontentlength>3000000000</d:getcontentlength><d:getlastmodified>Sun, 06 Nov "
                      "1994 08:49:37 GMT</d:getlastmodified>") +
             Response("/dir/", "<d:resourcetype><d:collection/></d:resourcetype><d:getcontentlength>4096</"
                               "d:getcontentlength>") +
             Response("/odd", "<d:getcontentlength>lots</d:getcontentlength><d:getlastmodified>yesterday</"
                              "d:getlastmodified>"));
    CFileInfoList list;
    QString error;
    ASSERT_TRUE(WebDavMultistatus::Parse(body, In("/", true), list, &error)) << error.toStdString();
    const FileInfoClass* big = list.FindByName("big.iso");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->iSize, 3000000000u);
    EXPECT_FALSE(big->IsFolder());
    EXPECT_EQ(big->iTime.UnixSeconds(), 784111777) << "HTTP dates are GMT whatever the local zone";
    ASSERT_NE(list.FindByName("dir"), nullptr);
    EXPECT_TRUE(list.FindByName("dir")->IsFolder());
    ASSERT_NE(list.FindByName("odd"), nullptr);
    EXPECT_EQ(list.FindByName("odd")->iSize, 0u);
    EXPECT_EQ(list.FindByName("odd")->iTime.Seconds(), 0);
}

TEST(WebDavMultistatusTest, EveryHttpDateForm) {
    // The first four texts name the same second, so they share one number. The two-digit year 94
    // has to become 1994, and the form without a zone counts as GMT. The last value is 20804 whole
    // days plus 55817 seconds, which is 15:30:17.
    const struct {
        const char* text;
        qint64 unix;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},  {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},       {"1994-11-06T08:49:37Z", 784111777},
        {"Thu, 17 Dec 2026 15:30:17 GMT", 1797521417},
    };
    for (const auto& c : cases) {
        UTCDateTime date;
        ASSERT_TRUE(WebDavMultistatus::ParseDate(QString::fromLatin1(c.text), &date)) << c.text;
        EXPECT_EQ(date.UnixSeconds(), c.unix) << c.text;
    }
    for (const char* bad :
         {"", "Sun,", "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT", "garbage"}) {
        UTCDateTime date;
        EXPECT_FALSE(WebDavMultistatus::ParseDate(QString::fromLatin1(bad), &date)) << bad;
    }
}

TEST(WebDavMultistatusTest, BadBodiesFailWithAnEmptyList) {
    // This body is well formed and holds one response, so nothing but its depth can make it fail:
    // 200 elements inside the response, which itself lies inside the root.
    QByteArray deep =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a</d:href>";
    for (int i = 0; i < 200; ++i)
        deep += "<d:x>";
    for (int i = 0; i < 200; ++i)
        deep += "</d:x>";
    deep += "</d:response></d:multistatus>";
    const QByteArray many = Body(Response("/a", "") + Response("/b", "") + Response("/c", ""));
    // The limit of 100 keeps the entry count out of the other cases, while three entries against 2
    // reach it. The cut at 120 bytes ends in "<d:status", inside the first response, so not even
    // one entry is complete.
    const struct {
        const char* what;
        QByteArray body;
        std::int64_t maxEntries;
    } cases[] = {
        {"no XML", "<html>Service Unavailable", 100},
        {"cut short", Body(Response("/a", "") + Response("/b", "")).left(120), 100},
        {"too deep", deep, 100},
        {"more entries than allowed", many, 2},
        {"an undeclared entity", Body(Response("/a&bomb;", "")), 100},
    };
    for (const auto& c : cases) {
        CFileInfoList list;
        // An entry is there before the call, so an empty list afterwards proves that a failed
        // parse clears what the caller passed in.
        list.AddNew()->InitWithFields("stale", 0, 0, nullptr, nullptr, nullptr, nullptr);
        QString error;
        auto options = In("/", true);
        options.maxEntries = c.maxEntries;
        EXPECT_FALSE(WebDavMultistatus::Parse(c.body, options, list, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_TRUE(list.IsEmpty()) << c.what;
    }
}

} // namespace
