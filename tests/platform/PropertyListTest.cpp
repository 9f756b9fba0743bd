/*
 * Exercises PropertyList by writing values as XML and binary and reading them back, and by feeding
 * the reader hand-built documents that it must accept or refuse. The tests run for both formats
 * share EveryKind as their sample, and ExpectSame compares kinds as well as values. Binary input
 * is laid out byte by byte with Bplist and its object helpers, and XmlDoc wraps XML bodies in the
 * usual header. Refused input must give an error together with an invalid value, so that half-read
 * data never reaches a caller. The file tests work in folders under ScratchDir, and one test
 * changes the locale of the whole process.
 */
#include "platform/PropertyList.h"

#include "tests/platform/ChildProcess.h"
#include "tests/support/TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>

using Format = PropertyList::Format;

namespace {

QString FormatName(Format format) {
    return format == Format::Xml ? QStringLiteral("XML") : QStringLiteral("binary");
}

// The texts passed in end in Z, which makes the result a UTC time. Text that does not parse would
// give an invalid QDateTime, not a failure here.
QDateTime Utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// One of every kind a property list holds, with the awkward values of each.
QVariantMap EveryKind() {
    QVariantMap nested;
    nested.insert(QStringLiteral("empty array"), QVariantList());
    nested.insert(QStringLiteral("empty dict"), QVariantMap());
    nested.insert(
        QStringLiteral("list"),
        QVariantList{QVariant(qint64(1)), QVariant(QStringLiteral("two")),
                     QVariant(QVariantList{QVariant(true),
                                           QVariant(QVariantMap{{QStringLiteral("k"), QVariant(2.5)}})})});
    QVariantMap map;
    map.insert(QStringLiteral("string"), QStringLiteral("caf\u00e9 <&> \"quoted\" 'single' \U0001F600"));
    // An XML parser turns a raw CR or CR LF into a plain LF, so this value survives only if the
    // writer escapes its carriage returns.
    map.insert(QStringLiteral("line ends"), QStringLiteral("a\r\nb\rc\nd\te"));
    map.insert(QStringLiteral("empty string"), QStringLiteral(""));
    map.insert(QStringLiteral("zero"), QVariant(qint64(0)));
    map.insert(QStringLiteral("minus one"), QVariant(qint64(-1)));
    // The two ends of the range show an integer that passes through a double or a narrower type on
    // the way, since neither can hold both exactly.
    map.insert(QStringLiteral("int64 min"), QVariant(std::numeric_limits<qint64>::min()));
    map.insert(QStringLiteral("int64 max"), QVariant(std::numeric_limits<qint64>::max()));
    map.insert(QStringLiteral("four-character code"), QVariant(qint64(0x74747874)));
    map.insert(QStringLiteral("real"), QVariant(0.1));
    map.insert(QStringLiteral("huge real"), QVariant(-2.5e300));
    // A real without a fraction must come back as a double; a reader that guessed the kind from
    // the digits would return an integer.
    map.insert(QStringLiteral("whole real"), QVariant(3.0));
    map.insert(QStringLiteral("true"), QVariant(true));
    map.insert(QStringLiteral("false"), QVariant(false));
    map.insert(QStringLiteral("date"), Utc("2024-05-06T07:08:09Z"));
    map.insert(QStringLiteral("date before 2001"), Utc("1970-01-01T00:00:00Z"));
    // The explicit length keeps the leading zero byte, at which the array would otherwise end.
    // Four bytes and the six of " plain" make ten, so the eleventh is the literal's own closing
    // NUL, and the data has a zero at both ends.
    map.insert(QStringLiteral("data"), QByteArray("\x00\x01\xfe\xff plain", 11));
    map.insert(QStringLiteral("empty data"), QByteArray(""));
    map.insert(QStringLiteral("nested"), nested);
    map.insert(QStringLiteral("key with <&> and \u00fc"), QStringLiteral("v"));
    return map;
}

// Deep equality that also compares the kinds, which QVariant's == does not always do.
void ExpectSame(const QVariant& expected, const QVariant& actual, const QString& where) {
    // A fatal assertion returns from this call only. After a mismatch in one entry the recursion
    // still goes on to its siblings, and the caller carries on too. The kind is checked first
    // because an integer 1 and a real 1.0 can compare equal as variants.
    ASSERT_EQ(expected.typeId(), actual.typeId())
        << where.toStdString() << ": " << expected.typeName() << " vs " << actual.typeName();
    if (expected.typeId() == QMetaType::QVariantMap) {
        const QVariantMap e = expected.toMap(), a = actual.toMap();
        // A QMap lists its keys in sorted order, so equal key lists mean the same set of keys
        // however they were inserted. The loop below can then look up each key without meeting a
        // missing one.
        ASSERT_EQ(e.keys(), a.keys()) << where.toStdString();
        for (auto it = e.begin(); it != e.end(); ++it)
            ExpectSame(it.value(), a.value(it.key()), where + "/" + it.key());
    } else if (expected.typeId() == QMetaType::QVariantList) {
        const QVariantList e = expected.toList(), a = actual.toList();
        ASSERT_EQ(e.size(), a.size()) << where.toStdString();
        for (qsizetype i = 0; i < e.size(); ++i)
            ExpectSame(e[i], a[i], where + "/" + QString::number(i));
    } else {
        EXPECT_EQ(expected, actual) << where.toStdString();
    }
}

// The depth counts the integer in the middle as well as the arrays: Nested(1) is a bare 1, and
// Nested(3) is [[1]].
QVariant Nested(int depth) {
    QVariant value = QVariant(qint64(1));
    for (int i = 1; i < depth; ++i)
        value = QVariantList{value};
    return value;
}

// A hand-made binary list: "objects" are the object bytes in order; the trailer is made to fit.
QByteArray Bplist(const QList<QByteArray>& objects, int top = 0, int refSize = 1) {
    // The offsets count from the start of the file, so the eight bytes of the header put the first
    // object at 8. Each offset is noted before its object is appended.
    QByteArray out("bplist00");
    QList<int> offsets;
    for (const QByteArray& object : objects) {
        offsets.append(int(out.size()));
        out.append(object);
    }
    // The offset table follows the last object, with one big-endian entry of four bytes per
    // object. A single one-byte object sits at 8, so its table starts at 9, the trailer at 13, and
    // the file has 45 bytes.
    const qint64 table = out.size();
    for (int offset : offsets) {
        out.append(char((offset >> 24) & 0xFF));
        out.append(char((offset >> 16) & 0xFF));
        out.append(char((offset >> 8) & 0xFF));
        out.append(char(offset & 0xFF));
    }
    // The trailer is the last 32 bytes, and a reader starts from it. Byte 6 is the width of a
    // table entry and must match the four bytes written above; byte 7 is the width of a reference
    // inside arrays and dictionaries. Three 64-bit numbers follow: the object count, the index of
    // the root object and the position of the table.
    QByteArray trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = char(refSize);
    // Fills eight bytes from the last to the first, taking the lowest byte each time, which leaves
    // the number in big-endian order.
    auto put64 = [&](int at, quint64 v) {
        for (int i = 7; i >= 0; --i, v >>= 8)
            trailer[at + i] = char(v & 0xFF);
    };
    put64(8, quint64(objects.size()));
    put64(16, quint64(top));
    put64(24, quint64(table));
    return out + trailer;
}

// An array object with one-byte references.
QByteArray Array(std::initializer_list<int> refs) {
    // The low four bits of the marker hold the count, and 15 there means that a separate length
    // follows, so this form serves at most 14 references. Array({1, 1, 2}) gives the bytes A3 01
    // 01 02.
    QByteArray object;
    object.append(char(0xA0 | int(refs.size())));
    for (int r : refs)
        object.append(char(r));
    return object;
}

// An object's length in the form after a 0x?F marker: an integer object of four bytes.
QByteArray Length32(quint32 n) {
    // In marker 0x12 the high digit says integer and the low digit 2 says 2^2 = 4 bytes.
    // Length32(300000) gives 12 00 04 93 E0.
    QByteArray out("\x12");
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((n >> shift) & 0xFF));
    return out;
}

// Reads on a thread of its own, so that a read that takes far too long fails the test instead of
// holding the whole run; nothing when it did not end in time (the thread is left to finish).
std::optional<PropertyList::ReadResult> ReadWithin(const QByteArray& bytes, std::chrono::seconds limit) {
    // The result is a plain field guarded by the flag: the thread writes it before setting the
    // flag, and the waiting side reads it only after seeing the flag set.
    struct Shared {
        PropertyList::ReadResult result;
        std::atomic<bool> done{false};
    };
    // Both sides own the state. If the wait gives up first, the detached thread still has
    // somewhere valid to write, which a local variable would not offer. The bytes are captured by
    // value for the same reason.
    auto shared = std::make_shared<Shared>();
    std::thread([shared, bytes] {
        shared->result = PropertyList::Read(bytes);
        // The release store pairs with the acquire load in the loop, so whoever sees true also
        // sees the finished result.
        shared->done.store(true, std::memory_order_release);
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!shared->done.load(std::memory_order_acquire)) {
        // The flag is tested before the clock, so a read that ended during the last sleep still
        // counts even if the limit has passed by then.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return shared->result;
}

// The body goes in unescaped, so that tests can pass broken markup as well as good. Its bytes have
// to be UTF-8, as the header declares.
QByteArray XmlDoc(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" +
           body + "</plist>\n";
}

} // namespace

class PropertyListFormats : public ::testing::TestWithParam<Format> {};

TEST_P(PropertyListFormats, RoundTripKeepsEveryKindAndValue) {
    const QVariantMap map = EveryKind();
    const PropertyList::WriteResult written = PropertyList::Write(map, GetParam());
    ASSERT_TRUE(written.Ok()) << written.error.toStdString();
    const PropertyList::ReadResult read = PropertyList::Read(written.bytes);
    ASSERT_TRUE(read.Ok()) << read.error.toStdString();
    ExpectSame(map, read.value, FormatName(GetParam()));
}

// A property list need not have a container at its root. These values take the path where the
// first object is also the last.
TEST_P(PropertyListFormats, ScalarRootsRoundTrip) {
    for (const QVariant& value :
         {QVariant(QStringLiteral("just a string")), QVariant(qint64(-42)), QVariant(false),
          QVariant(QByteArray("abc")), QVariant(Utc("2010-02-03T04:05:06Z"))}) {
        const auto written = PropertyList::Write(value, GetParam());
        ASSERT_TRUE(written.Ok()) << written.error.toStdString();
        const auto read = PropertyList::Read(written.bytes);
        ASSERT_TRUE(read.Ok()) << read.error.toStdString();
        ExpectSame(value, read.value, QString::fromLatin1(value.typeName()));
    }
}

// Kinds that have no list form of their own come back as the nearest one that has: every integer
// as qint64, a float as double, a string list as a variant list and a hash as a map. That is why
// the expected map differs from the input.
TEST_P(PropertyListFormats, OtherQtKindsAreWrittenInTheirListForm) {
    QVariantHash hash;
    hash.insert(QStringLiteral("h"), QVariant(int(7)));
    // 4000000000 does not fit a signed 32-bit integer and would come back as -294967296 if it were
    // narrowed. 1.5 is exact in both float and double, so the comparison needs no tolerance.
    const QVariantMap in{{QStringLiteral("strings"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
                         {QStringLiteral("hash"), hash},
                         {QStringLiteral("uint"), QVariant(uint(4000000000u))},
                         {QStringLiteral("float"), QVariant(float(1.5f))}};
    const auto read = PropertyList::Read(PropertyList::Write(in, GetParam()).bytes);
    ASSERT_TRUE(read.Ok()) << read.error.toStdString();
    const QVariantMap expected{
        {QStringLiteral("strings"), QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("hash"), QVariantMap{{QStringLiteral("h"), QVariant(qint64(7))}}},
        {QStringLiteral("uint"), QVariant(qint64(4000000000LL))},
        {QStringLiteral("float"), QVariant(1.5)}};
    ExpectSame(expected, read.value, FormatName(GetParam()));
}

// Writer and reader must agree on the limit: if the reader stopped one level earlier, a list that
// was written without error could not be read back.
TEST_P(PropertyListFormats, NestingUpToTheLimitIsKeptBeyondItRefused) {
    const auto atLimit = PropertyList::Write(Nested(PropertyList::kMaxDepth), GetParam());
    ASSERT_TRUE(atLimit.Ok()) << atLimit.error.toStdString();
    const auto read = PropertyList::Read(atLimit.bytes);
    ASSERT_TRUE(read.Ok()) << read.error.toStdString();
    ExpectSame(Nested(PropertyList::kMaxDepth), read.value, QStringLiteral("deep"));

    // One level more has to fail with no bytes at all, so that a caller who overlooks the error
    // has no partial list to store.
    const auto beyond = PropertyList::Write(Nested(PropertyList::kMaxDepth + 1), GetParam());
    EXPECT_FALSE(beyond.Ok());
    EXPECT_TRUE(beyond.bytes.isEmpty());
}

TEST_P(PropertyListFormats, ValuesNoListCanHoldAreRefusedWithAReason) {
    struct Case {
        const char* what;
        QVariant value;
    };
    // The unsigned case is the int64 maximum plus one, which would wrap to the minimum if it were
    // cast. A lone surrogate has no valid UTF-8 form. The last case starts with a good entry, so
    // the check has to look at every entry of a list and not just the first.
    const Case cases[] = {
        {"invalid", QVariant()},
        {"url", QVariant(QUrl(QStringLiteral("ftp://example.org/")))},
        {"unsigned above int64", QVariant(qulonglong(std::numeric_limits<qint64>::max()) + 1)},
        {"NUL in string", QVariant(QString(QChar(0)) + QStringLiteral("x"))},
        {"lone surrogate", QVariant(QString(QChar(0xD800)))},
        {"NUL in key", QVariant(QVariantMap{{QString(QChar(0)), QVariant(true)}})},
        {"date after 2069", QVariant(Utc("2100-01-01T00:00:00Z"))},
        {"date before 1932", QVariant(Utc("1900-01-01T00:00:00Z"))},
        {"invalid date", QVariant(QDateTime())},
        {"unsupported inside a list", QVariant(QVariantList{QVariant(1), QVariant(QUrl())})},
    };
    for (const Case& c : cases) {
        QString error;
        // Check and Write get the same value and must both refuse it, so that a caller can ask
        // beforehand and rely on the answer.
        EXPECT_FALSE(PropertyList::Check(c.value, GetParam(), &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        const auto written = PropertyList::Write(c.value, GetParam());
        EXPECT_FALSE(written.Ok()) << c.what;
    }
}

TEST_P(PropertyListFormats, EveryTruncationIsAnErrorNeverACrash) {
    const QByteArray whole = PropertyList::Write(EveryKind(), GetParam()).bytes;
    ASSERT_FALSE(whole.isEmpty());
    // The XML writer ends with a line break that may go without harm.
    const qsizetype last = GetParam() == Format::Xml ? whole.trimmed().size() : whole.size();
    // Starts with the empty prefix and stops one byte short of the whole. For XML the longest
    // prefix lacks only the final ">" of the closing tag; for binary it lacks one trailer byte,
    // which shifts the fields that are found from the end of the file.
    for (qsizetype n = 0; n < last; ++n) {
        const auto read = PropertyList::Read(whole.left(n));
        EXPECT_FALSE(read.Ok()) << "prefix of " << n << " bytes read as a value";
        EXPECT_FALSE(read.value.isValid());
    }
}

TEST_P(PropertyListFormats, RandomDamageNeverCrashes) {
    const QByteArray whole = PropertyList::Write(EveryKind(), GetParam()).bytes;
    // A fixed seed for each format repeats the same damage on every run, so a failing round can be
    // reproduced.
    QRandomGenerator random(GetParam() == Format::Xml ? 17 : 23);
    int errors = 0;
    for (int round = 0; round < 3000; ++round) {
        // Each round starts from the undamaged bytes; otherwise the damage would pile up, and
        // later rounds would test little but rubbish.
        QByteArray bytes = whole;
        const int changes = 1 + int(random.bounded(4));
        for (int c = 0; c < changes; ++c) {
            const qsizetype at = random.bounded(bytes.size());
            switch (random.bounded(3)) {
            case 0:
                bytes[at] = char(random.bounded(256));
                break;
            case 1:
                bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
                break;
            default:
                // Keeps at least one byte, because a later change in the same round picks its
                // position from what is left and needs a range that is not empty.
                bytes.truncate(at + 1);
                break;
            }
        }
        const auto read = PropertyList::Read(bytes);
        // Damage may hit text or a number and leave a readable list, so a successful read is no
        // failure here. Only the failed reads have a rule to meet: no value.
        if (!read.Ok()) {
            ++errors;
            EXPECT_FALSE(read.value.isValid());
        }
    }
    // Guards the test itself: if no round gave an error, the damage would not be reaching the
    // parser.
    EXPECT_GT(errors, 0);
}

// The name generator ends the test names in Xml or Binary instead of an index, so a failure shows
// its format at once.
INSTANTIATE_TEST_SUITE_P(Both, PropertyListFormats, ::testing::Values(Format::Xml, Format::Binary),
                         [](const ::testing::TestParamInfo<Format>& param) {
                             return param.param == Format::Xml ? "Xml" : "Binary";
                         });

TEST(PropertyList, DatesKeepSecondsInXmlAndMillisecondsInBinary) {
    for (const char* iso :
         {"2024-05-06T07:08:09.123Z", "1999-12-31T23:59:58.250Z", "2000-12-31T23:59:59.500Z"}) {
        const QDateTime date = Utc(iso);
        const auto binary = PropertyList::Read(PropertyList::Write(date, Format::Binary).bytes);
        ASSERT_TRUE(binary.Ok()) << iso;
        // libplist cannot tell the sign of a date within the second before 2001; that one is whole.
        const QDateTime expectedBinary =
            QByteArray(iso).startsWith("2000-12-31T23:59:59") ? Utc("2000-12-31T23:59:59Z") : date;
        EXPECT_EQ(binary.value.toDateTime(), expectedBinary) << iso;
        // QDateTime's equality compares moments, not time zones, so a local time for the same
        // moment would pass the check above.
        EXPECT_EQ(binary.value.toDateTime().timeSpec(), Qt::UTC);

        const auto xml = PropertyList::Read(PropertyList::Write(date, Format::Xml).bytes);
        ASSERT_TRUE(xml.Ok()) << iso;
        // Rounds down to the whole second: a time ending in .123 loses 123 ms. Adding 1000 before
        // the second remainder matters for moments before 1970, where % gives a negative result:
        // -250 becomes -1000 and not 0.
        const qint64 ms = date.toMSecsSinceEpoch();
        EXPECT_EQ(xml.value.toDateTime().toMSecsSinceEpoch(), ms - ((ms % 1000) + 1000) % 1000) << iso;
    }
}

TEST(PropertyList, XmlCarriesNoControlCharactersButBinaryDoes) {
    // XML 1.0 has no way to write U+0007, not even as a character reference, so refusing it is the
    // only alternative to losing it. The binary form stores the text by length and has no such
    // limit.
    const QString text = QStringLiteral("bell\u0007");
    EXPECT_FALSE(PropertyList::Write(text, Format::Xml).Ok());
    const auto read = PropertyList::Read(PropertyList::Write(text, Format::Binary).bytes);
    ASSERT_TRUE(read.Ok());
    EXPECT_EQ(read.value.toString(), text);
}

TEST(PropertyList, WritesRealsWithAPointWhateverTheLocale) {
    // Build a locale whose decimal separator is a comma; skip where the tools to make one are missing.
    const QString dir = testutil::ScratchDir() + QStringLiteral("/locales");
    QDir().mkpath(dir);
    testutil::ChildProcess localedef;
    const bool made = localedef.Start(QStringLiteral("localedef"),
                                      {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                       QStringLiteral("UTF-8"), dir + QStringLiteral("/de_DE.UTF-8")}) &&
                      localedef.Finish(std::chrono::seconds(60)) != -1;
    // The exit status alone does not settle it: any result but -1 is accepted, and the
    // number-format file must then be there.
    if (!made || !QFileInfo::exists(dir + QStringLiteral("/de_DE.UTF-8/LC_NUMERIC")))
        GTEST_SKIP() << "localedef cannot make a de_DE locale here";
    // The C library looks for locales in LOCPATH, so it has to be set before setlocale is asked
    // for the new one.
    setenv("LOCPATH", QFile::encodeName(dir).constData(), 1);
    // Copied into a string because the next setlocale call may overwrite the text that the
    // returned pointer refers to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "the de_DE locale cannot be used";
    char probe[16];
    // Shows that the locale really is in force. With a decimal point still in use, the checks
    // below would pass without proving anything.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    const bool comma = std::strchr(probe, ',') != nullptr;

    const auto written = PropertyList::Write(QVariantList{QVariant(2.5)}, Format::Xml);
    // A conversion that follows the locale would stop at the point in 0.75 and give 0.
    const auto read = PropertyList::Read(XmlDoc("<real>0.75</real>"));
    // The locale is put back before the first assertion, because a failed ASSERT leaves the test
    // and would pass the comma on to whatever runs next.
    std::setlocale(LC_NUMERIC, previous.c_str());
    unsetenv("LOCPATH");

    ASSERT_TRUE(comma) << "the locale has no decimal comma";
    ASSERT_TRUE(written.Ok());
    EXPECT_TRUE(written.bytes.contains("<real>2.5</real>")) << written.bytes.constData();
    ASSERT_TRUE(read.Ok()) << read.error.toStdString();
    EXPECT_EQ(read.value.toDouble(), 0.75);
}

TEST(PropertyList, MalformedXmlIsRefusedWithAReason) {
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // A reader that called itself for each level could use up its stack on these 100,000 arrays.
    // The tags are balanced, so depth is the only thing wrong with the document.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<array>";
    for (int i = 0; i < 100000; ++i)
        deep += "</array>";
    // Most cases break one rule in an otherwise sound document, so that another error cannot hide
    // the one meant. The binary garbage needs its length of 5 because it starts with a zero byte.
    // The integer 9223372036854775808 is one above the int64 maximum. The declared entities would
    // expand to just 4 x 10 = 40 letters, so they are refused for being declared, not for their
    // size.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("this is not a property list at all")},
        {"binary garbage", QByteArray("\x00\x01\x02\xff\xfe", 5)},
        {"no plist element", "<?xml version=\"1.0\"?><dict/>"},
        {"empty plist", XmlDoc("")},
        {"two roots", XmlDoc("<array/><array/>")},
        {"unclosed array", XmlDoc("<array><string>a</string>")},
        {"key without value", XmlDoc("<dict><key>a</key></dict>")},
        {"value without key", XmlDoc("<dict><string>x</string></dict>")},
        {"key in array", XmlDoc("<array><key>a</key></array>")},
        {"unknown element", XmlDoc("<foo/>")},
        {"element inside string", XmlDoc("<string>a<b/>c</string>")},
        {"text inside true", XmlDoc("<true>yes</true>")},
        // The long name moves the reader's storage of element names while the text is read.
        {"text and a long element inside true", XmlDoc("<true>x<" + QByteArray(3000, 'n') + "/></true>")},
        {"stray text", XmlDoc("<array>loose<true/></array>")},
        {"integer letters", XmlDoc("<integer>abc</integer>")},
        {"integer hex", XmlDoc("<integer>0x10</integer>")},
        {"integer empty", XmlDoc("<integer></integer>")},
        {"integer above int64", XmlDoc("<integer>9223372036854775808</integer>")},
        {"real letters", XmlDoc("<real>one</real>")},
        {"date garbage", XmlDoc("<date>yesterday</date>")},
        {"date far future", XmlDoc("<date>2200-01-01T00:00:00Z</date>")},
        {"data not base64", XmlDoc("<data>!!!</data>")},
        {"undeclared entity", XmlDoc("<string>&nope;</string>")},
        {"declared entities",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<plist><string>&b;</string></plist>"},
        {"other encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>x</string></plist>"},
        {"too deep", XmlDoc(deep)},
    };
    for (const Case& c : cases) {
        const auto read = PropertyList::Read(c.bytes);
        EXPECT_FALSE(read.Ok()) << c.what;
        EXPECT_FALSE(read.value.isValid()) << c.what;
    }
}

TEST(PropertyList, WellFormedXmlVariantsAreRead) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QVariant expected;
    };
    // These are forms that a writer other than this one may use. Spaces around an integer are
    // ignored, and so are line breaks and tabs within base64: YWJj and ZGVm decode to "abc" and
    // "def". The comment holds an opening tag that must not be counted as an element.
    const Case cases[] = {
        {"no declaration", "<plist><integer>5</integer></plist>", QVariant(qint64(5))},
        {"signed integer", XmlDoc("<integer> -12 </integer>"), QVariant(qint64(-12))},
        {"exponent real", XmlDoc("<real>1e3</real>"), QVariant(1000.0)},
        {"CDATA", XmlDoc("<string><![CDATA[<x>&]]></string>"), QVariant(QStringLiteral("<x>&"))},
        {"character reference", XmlDoc("<string>&#xE9;&amp;</string>"), QVariant(QStringLiteral("\u00e9&"))},
        {"comment", XmlDoc("<!-- <array> --><true/>"), QVariant(true)},
        {"data with line breaks", XmlDoc("<data>\n\tYWJj\n\tZGVm\n</data>"), QVariant(QByteArray("abcdef"))},
        {"byte-order mark", "\xEF\xBB\xBF" + XmlDoc("<string>caf\xC3\xA9</string>"),
         QVariant(QStringLiteral("caf\u00e9"))},
        {"duplicate keys, last wins", XmlDoc("<dict><key>a</key><true/><key>a</key><false/></dict>"),
         QVariant(QVariantMap{{QStringLiteral("a"), QVariant(false)}})},
    };
    for (const Case& c : cases) {
        const auto read = PropertyList::Read(c.bytes);
        ASSERT_TRUE(read.Ok()) << c.what << ": " << read.error.toStdString();
        ExpectSame(c.expected, read.value, QString::fromLatin1(c.what));
    }
}

TEST(PropertyList, HostileBinaryListsAreRefused) {
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Thirty levels, each referring to the next twice: a billion values once expanded.
    QList<QByteArray> doubling;
    // Array i refers to i + 1 twice, and array 29 refers to object 30, the true appended below.
    // The file has only 255 bytes and no cycle, so neither a size limit nor a cycle check would
    // stop the 2^30 values.
    for (int i = 0; i < 30; ++i)
        doubling.append(Array({i + 1, i + 1}));
    doubling.append(QByteArray("\x09"));
    // A deep chain: array i holds array i + 1 (two-byte references).
    QList<QByteArray> chain;
    // The indexes go up to 5000, past what one byte holds, so each reference takes two bytes, high
    // byte first: array 4999 is A1 13 88. Bplist must be told of this width through refSize.
    for (int i = 0; i < 5000; ++i) {
        QByteArray object("\xA1");
        object.append(char((i + 1) >> 8));
        object.append(char((i + 1) & 0xFF));
        chain.append(object);
    }
    // An empty array ends the chain, so depth is the only reason to refuse it.
    chain.append(QByteArray("\xA0"));
    // One string of 4,000 bytes behind 200 x 100 shared references: a small file that would
    // become 80 MB of strings, though with few values.
    QByteArray fanOut("\xAF\x10\xC8"); // an array of 200 references to the next
    // Each byte is a reference to object 1, so the order in which these objects are passed to
    // Bplist matters: fanOut is 0, the second container 1 and the string 2.
    fanOut.append(QByteArray(200, char(1)));
    QByteArray fanIn("\xAF\x10\x64"); // an array of 100 references to the string
    fanIn.append(QByteArray(100, char(2)));
    // Marker 5F says that a length follows, 11 that it takes two bytes, and 0F A0 is 4000.
    // Expanded, that makes 200 x 100 x 4000 = 80,000,000 bytes from about 20,000 values, so
    // counting values alone would not catch it.
    const QByteArray bigString = QByteArray("\x5F\x11\x0F\xA0") + QByteArray(4000, 'x');
    QByteArray badTrailer = Bplist({QByteArray("\x09")});
    badTrailer[badTrailer.size() - 32 + 6] = 0; // offset size 0
    QByteArray tableOutside = Bplist({QByteArray("\x09")});
    // The last byte of the file is the low byte of the table position. It changes from 9 to 127,
    // beyond the end of a file of 45 bytes.
    tableOutside[tableOutside.size() - 1] = char(0x7F);
    // Arrays given an explicit length of 9 hold zero bytes that would otherwise cut them short.
    // The far date is 2^49 seconds, some 17.8 million years. The sixteen-byte integer has a zero
    // upper half and is 2^64 - 1, not -1. In the shared-key case all 100 keys are the same string,
    // so a finished dictionary would keep one entry, yet the list must be refused all the same.
    const Case cases[] = {
        {"magic only", QByteArray("bplist00")},
        {"newer version", QByteArray("bplist15") + QByteArray(40, '\0')},
        {"cycle", Bplist({Array({0})})},
        {"cycle through two", Bplist({Array({1}), Array({0})})},
        {"missing object", Bplist({Array({5})})},
        {"key that is no string",
         Bplist({QByteArray("\xD1\x01\x02"), QByteArray("\x10\x05"), QByteArray("\x09")})},
        {"keyed-archive reference", Bplist({QByteArray("\x80\x01")})},
        {"set", Bplist({QByteArray("\xC0")})},
        {"unknown marker", Bplist({QByteArray("\x70")})},
        {"string longer than the file", Bplist({QByteArray("\x5F\x10\x7F") + "abc"})},
        {"integer of 32 bytes", Bplist({QByteArray("\x15") + QByteArray(32, '\1')})},
        {"integer above int64", Bplist({QByteArray("\x14") + QByteArray(8, '\0') + QByteArray(8, '\xff')})},
        {"date far future", Bplist({QByteArray("\x33\x43\x00\x00\x00\x00\x00\x00\x00", 9)})},
        {"date not a number", Bplist({QByteArray("\x33\x7f\xf8\x00\x00\x00\x00\x00\x00", 9)})},
        {"bad trailer", badTrailer},
        {"offset table outside", tableOutside},
        {"exponential sharing", Bplist(doubling)},
        {"deep chain", Bplist(chain, 0, 2)},
        {"shared string past the byte budget", Bplist({fanOut, fanIn, bigString})},
        {"shared key past the byte budget",
         Bplist({fanOut, QByteArray("\xDF\x10\x64") + QByteArray(100, char(2)) + QByteArray(100, char(3)),
                 bigString, QByteArray("\x09")})},
    };
    for (const Case& c : cases) {
        const auto read = PropertyList::Read(c.bytes);
        EXPECT_FALSE(read.Ok()) << c.what;
        EXPECT_FALSE(read.value.isValid()) << c.what;
    }
}

// The counterpart to the refusals above: sharing is normal as long as the expanded result stays
// small, and sixteen ff bytes are a signed -1 that fits an int64.
TEST(PropertyList, SharedBinaryObjectsAndSignedSixteenByteIntegersAreRead) {
    // Two array entries refer to one string, as Apple's writer does for equal values.
    const QByteArray shared = Bplist({Array({1, 1, 2}), QByteArray("\x52hi"),
                                      QByteArray("\x14") + QByteArray(8, '\xff') + QByteArray(8, '\xff')});
    const auto read = PropertyList::Read(shared);
    ASSERT_TRUE(read.Ok()) << read.error.toStdString();
    ExpectSame(QVariantList{QStringLiteral("hi"), QStringLiteral("hi"), QVariant(qint64(-1))}, read.value,
               QStringLiteral("shared"));
}

TEST(PropertyList, LongArraysAreReadInLinearTime) {
    // 300,000 entries sharing one value: read item by item from libplist's list this takes hours.
    const quint32 count = 300000;
    // The count is far above 14, so marker AF hands it over to the length object that follows.
    // Every reference is the byte 1, which points to the single true value.
    QByteArray array("\xAF");
    array.append(Length32(count));
    array.append(QByteArray(qsizetype(count), char(1)));
    const QByteArray bytes = Bplist({array, QByteArray("\x09")});
    // The limit is wide enough for a slow machine and far below the hours that a quadratic read
    // would need, so it tells the two apart without depending on exact speed.
    const auto read = ReadWithin(bytes, std::chrono::seconds(60));
    ASSERT_TRUE(read.has_value()) << "reading " << count << " entries took more than a minute";
    ASSERT_TRUE(read->Ok()) << read->error.toStdString();
    const QVariantList list = read->value.toList();
    ASSERT_EQ(list.size(), qsizetype(count));
    EXPECT_EQ(list.front(), QVariant(true));
    EXPECT_EQ(list.back(), QVariant(true));
}

TEST(PropertyList, XmlTextPastTheByteBudgetIsRefused) {
    // Binary lists past the budget are among the hostile ones above.
    const QByteArray overXml =
        XmlDoc("<string>" + QByteArray(PropertyList::kMaxBytes + 1, 'a') + "</string>");
    const auto read = PropertyList::Read(overXml);
    EXPECT_FALSE(read.Ok());
    EXPECT_FALSE(read.value.isValid());
}

TEST(PropertyList, WriteFileReplacesAtomicallyAndPrivately) {
    // The test never creates the "sub" folder, so the first write has to make it. The second write
    // then finds a file in place and must replace its content.
    const QString dir = testutil::ScratchDir() + QStringLiteral("/write-file");
    const QString path = dir + QStringLiteral("/sub/list.plist");
    QString error;
    ASSERT_TRUE(PropertyList::WriteFile(path, QVariantMap{{QStringLiteral("a"), 1}}, Format::Xml, &error))
        << error.toStdString();
    ASSERT_TRUE(PropertyList::WriteFile(path, QVariantMap{{QStringLiteral("a"), 2}}, Format::Xml, &error))
        << error.toStdString();
    const auto read = PropertyList::ReadFile(path);
    ASSERT_TRUE(read.Ok()) << read.error.toStdString();
    EXPECT_EQ(read.value.toMap().value(QStringLiteral("a")), QVariant(qint64(2)));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions: reading and writing for the
    // owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(dir + QStringLiteral("/sub")).entryList(QDir::Files),
              QStringList{QStringLiteral("list.plist")});
}

TEST(PropertyList, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    const QString dir = testutil::ScratchDir() + QStringLiteral("/failed-write");
    // The inner folder is what makes the target impossible to replace, as a rename cannot put a
    // file over a folder.
    QDir().mkpath(dir + QStringLiteral("/target.plist/inside"));
    QString error;
    // The target is a folder that is not empty: the final rename must fail.
    EXPECT_FALSE(
        PropertyList::WriteFile(dir + QStringLiteral("/target.plist"), QVariantMap(), Format::Xml, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("target.plist")});

    // A value that cannot be written touches nothing either.
    const QString path = dir + QStringLiteral("/kept.plist");
    ASSERT_TRUE(PropertyList::WriteFile(path, QVariantMap{{QStringLiteral("k"), true}}, Format::Binary));
    // An empty QUrl is still a kind that no list can hold. The value is refused while the good
    // file from the line above is in place, and reading that file again shows that it was not
    // emptied or replaced.
    EXPECT_FALSE(PropertyList::WriteFile(path, QVariant(QUrl()), Format::Binary, &error));
    EXPECT_EQ(PropertyList::ReadFile(path).value.toMap().value(QStringLiteral("k")), QVariant(true));
}

TEST(PropertyList, ReadFileReportsAMissingFile) {
    const auto read = PropertyList::ReadFile(testutil::ScratchDir() + QStringLiteral("/no-such.plist"));
    EXPECT_FALSE(read.Ok());
    // The message has to name the file, since a caller that handles several lists could not
    // otherwise tell which one is missing.
    EXPECT_TRUE(read.error.contains(QStringLiteral("no-such.plist")));
}

TEST(PropertyList, InfinitiesAndNotANumberRoundTrip) {
    const double inf = std::numeric_limits<double>::infinity();
    // XML has to spell these values as words and binary stores their bits, so the two formats take
    // different routes to the same result.
    for (Format format : {Format::Xml, Format::Binary}) {
        const auto read = PropertyList::Read(
            PropertyList::Write(QVariantList{inf, -inf, std::numeric_limits<double>::quiet_NaN()}, format)
                .bytes);
        ASSERT_TRUE(read.Ok()) << FormatName(format).toStdString() << ": " << read.error.toStdString();
        const QVariantList list = read.value.toList();
        ASSERT_EQ(list.size(), 3);
        EXPECT_EQ(list[0].toDouble(), inf);
        EXPECT_EQ(list[1].toDouble(), -inf);
        // NaN is not equal to anything, itself included, so a plain comparison would fail even
        // after a perfect round trip.
        EXPECT_TRUE(std::isnan(list[2].toDouble()));
    }
}
