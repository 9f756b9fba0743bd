/*
 * Checks how a server record turns into a dictionary and back, and how it copies itself. Most
 * tests build a record, call CreateDictionary, look at the raw entries, then feed the map to
 * InitWithDictionary on another record and compare the members. Numbers and flags travel as
 * little-endian bytes, so both the byte count and the order belong to the stored format. The
 * remaining tests cover damaged or short entries, the packed proxy method, the joined proxy text,
 * and the store object that copies share but the dictionary leaves out.
 */
#include "engine/records/CServerInfo.h"

#include "engine/text/SecretScrambler.h"

#include <QByteArray>
#include <QMetaType>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <gtest/gtest.h>
#include <string>

namespace {

// Has no marker for null, so tests that care about null ask IsNull themselves.
std::string Text(const XString& s) {
    return std::string(s.View());
}

// Runs the real scrambler to get the expected bytes, so the tests check that the account passes
// through it without fixing what its output looks like.
QByteArray Scrambled(const char* text) {
    XString s(text);
    ScrambleSecret(s);
    return s.CreateCFData();
}

class CServerInfoTest : public ::testing::Test {};

// Every member that the dictionary carries (not the store object, not iListLa).
void ExpectSameRecord(const CServerInfo& a, const CServerInfo& b) {
    // EXPECT rather than ASSERT lets one run report each member that differs. Failures point in
    // here and not at the caller, so loops over cases need a SCOPED_TRACE.
    EXPECT_TRUE(a.iName.IsEqual(b.iName));
    EXPECT_EQ(Text(a.iAddr), Text(b.iAddr));
    EXPECT_EQ(Text(a.iUser), Text(b.iUser));
    EXPECT_EQ(Text(a.iPass), Text(b.iPass));
    EXPECT_EQ(Text(a.iAcct), Text(b.iAcct));
    EXPECT_TRUE(a.iRemote.IsEqual(b.iRemote));
    EXPECT_EQ(Text(a.iLocal), Text(b.iLocal));
    EXPECT_EQ(a.iPassive, b.iPassive);
    EXPECT_EQ(a.iFire, b.iFire);
    EXPECT_EQ(a.iRemember, b.iRemember);
    EXPECT_EQ(a.iUnicode, b.iUnicode);
    EXPECT_EQ(a.iPercent, b.iPercent);
    EXPECT_EQ(a.iKeepAlive, b.iKeepAlive);
    EXPECT_EQ(a.iKeepSec, b.iKeepSec);
    EXPECT_EQ(Text(a.iProxy), Text(b.iProxy));
    EXPECT_EQ(a.iIntValue, b.iIntValue);
    EXPECT_TRUE(a.iGetFile.IsEqual(b.iGetFile));
    EXPECT_TRUE(a.iIcon.IsEqual(b.iIcon));
    EXPECT_EQ(a.iIndex, b.iIndex);
    EXPECT_EQ(a.iLocalSet, b.iLocalSet);
    EXPECT_EQ(a.iProtocol, b.iProtocol);
    EXPECT_EQ(a.iSetPerm, b.iSetPerm);
    EXPECT_EQ(a.iPermVal, b.iPermVal);
    EXPECT_TRUE(a.iShortName.IsEqual(b.iShortName));
    EXPECT_EQ(a.iProtC, b.iProtC);
    EXPECT_EQ(Text(a.iHttpUrl), Text(b.iHttpUrl));
    EXPECT_EQ(a.iOSType, b.iOSType);
}

// Bytes in the order they are stored: Hex("0506") is 05 then 06, which reads as the number 0x0605.
QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// Each value set here differs from the member's default, so an entry lost on the way shows up as a
// mismatch. Keep that true when adding a member, and extend ExpectSameRecord with it.
CServerInfo FullRecord() {
    CServerInfo s;
    s.iName = CString(QStringLiteral("My site"));
    s.iAddr = XString("ftp.example.org:2121");
    s.iUser = XString("bob");
    // The two bytes c3 a9 are one UTF-8 letter; they show that text outside ASCII survives byte
    // for byte.
    s.iPass = XString("s3cr\xc3\xa9t");
    s.iAcct = XString("acct");
    s.iRemote = CString(QStringLiteral("/pub"));
    s.iLocal = XString("/home/bob/site");
    s.iPassive = false;
    s.iFire = 7;
    s.iRemember = true;
    s.iUnicode = 0x0201;
    s.iPercent = true;
    s.iKeepAlive = true;
    // Negative on purpose, like iIntValue and iIndex below, to exercise the sign bits of the two-,
    // eight- and four-byte forms.
    s.iKeepSec = -300;
    s.iListLa = true;
    // Stored as one text, "gate@pu:pp", in the form that GetProxy splits again.
    s.SetProxy("gate", "pu", "pp");
    s.iIntValue = -0x123456789ALL;
    s.iGetFile = CString(QStringLiteral("/home/bob/Downloads"));
    s.iIcon = CString(QStringLiteral("server"));
    s.iIndex = -70000;
    s.iLocalSet = true;
    s.iProtocol = 13;
    s.iSetPerm = true;
    s.iPermVal = 0644;
    s.iShortName = CString(QStringLiteral("site"));
    s.iProtC = true;
    s.iHttpUrl = XString("https://example.org/files");
    s.iOSType = 10;
    return s;
}

} // namespace

TEST_F(CServerInfoTest, DefaultRecordDictionaryKeysAndBytes) {
    const QVariantMap dict = CServerInfo().CreateDictionary();

    const QStringList expectedKeys = {
        "addr",    "user",     "pass",     "acc",     "remote",  "localN", "passive", "fire",    "remember",
        "unicode", "percent",  "alive",    "keepsec", "listla",  "proxy",  "favorid", "getfile", "icon",
        "index",   "localset", "protocol", "setperm", "permval", "protc",  "HttpUrl", "OSType",  "intValue"};
    EXPECT_EQ(dict.size(), 27) << "\"name\" and \"shortname\" are absent while null";
    // Compared as sets because a QVariantMap yields its keys sorted, while the list above is in no
    // such order.
    EXPECT_EQ(QSet<QString>(dict.keyBegin(), dict.keyEnd()),
              QSet<QString>(expectedKeys.begin(), expectedKeys.end()));

    // Numbers and flags: little-endian data of the fixed widths.
    struct Bytes {
        // The length of the hex text fixes the width: two digits for a flag or the proxy method,
        // four for a 16-bit number, eight for 32 bits, sixteen for 64. The low byte comes first,
        // so "5a00" is 0x005a, a default iKeepSec of 90, and "00010008" is 0x08000100. An empty
        // hex text stands for an entry that is present but holds no bytes.
        const char* key;
        const char* hex;
    } numbers[] = {
        {"passive", "01"},
        {"fire", "00"},
        {"remember", "00"},
        {"unicode", "00010008"},
        {"percent", "00"},
        {"alive", "00"},
        {"keepsec", "5a00"},
        {"listla", "00"},
        {"index", "00000000"},
        {"localset", "00"},
        {"protocol", "0000"},
        {"setperm", "00"},
        {"permval", "1200"},
        {"protc", "00"},
        {"OSType", "0100"},
        {"intValue", "0000000000000000"},
        {"favorid", "0000000000000000"},
        {"addr", ""},
        {"user", ""},
        {"pass", ""},
        {"localN", ""},
        {"proxy", ""},
        {"HttpUrl", ""},
    };
    for (const auto& n : numbers) {
        const QVariant value = dict.value(QString::fromLatin1(n.key));
        // The type needs its own check: toByteArray also converts strings and numbers, and gives
        // an empty array for a missing key, which would match the empty texts above.
        EXPECT_EQ(value.typeId(), QMetaType::QByteArray) << n.key;
        EXPECT_EQ(value.toByteArray().toHex(), QByteArray(n.hex)) << n.key;
    }
    // These are stored as QString, not as bytes. The type check also tells an empty string from a
    // missing key.
    for (const char* key : {"remote", "getfile", "icon"}) {
        const QVariant value = dict.value(QString::fromLatin1(key));
        EXPECT_EQ(value.typeId(), QMetaType::QString) << key;
        EXPECT_TRUE(value.toString().isEmpty()) << key;
    }
    EXPECT_EQ(dict.value("acc").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(dict.value("acc").toByteArray(), Scrambled("")) << "even an empty account is scrambled";

    CServerInfo back;
    // Stale content in the target shows that reading replaces the old address instead of leaving
    // it in place.
    back.iAddr = XString("garbage");
    back.InitWithDictionary(dict);
    ExpectSameRecord(back, CServerInfo());
    EXPECT_TRUE(back.iName.IsNull());
    EXPECT_TRUE(back.iShortName.IsNull());
}

TEST_F(CServerInfoTest, FullRecordRoundTrip) {
    const CServerInfo full = FullRecord();
    const QVariantMap dict = full.CreateDictionary();
    // The 27 keys of a default record plus "name" and "shortname", which are set here.
    EXPECT_EQ(dict.size(), 29);
    // -300 in 16-bit two's complement is 0xfed4, stored low byte first as d4 fe.
    EXPECT_EQ(dict.value("keepsec").toByteArray().toHex(), QByteArray("d4fe"));
    // -70000 is 0xfffeee90 in 32 bits, hence 90 ee fe ff.
    EXPECT_EQ(dict.value("index").toByteArray().toHex(), QByteArray("90eefeff"));
    // -0x123456789a is 0xffffffedcba98766 in 64 bits, again written from the low end.
    EXPECT_EQ(dict.value("intValue").toByteArray().toHex(), QByteArray("6687a9cbedffffff"));
    // Octal 0644 is 0x01a4.
    EXPECT_EQ(dict.value("permval").toByteArray().toHex(), QByteArray("a401"));
    EXPECT_EQ(dict.value("pass").toByteArray(), QByteArray("s3cr\xc3\xa9t"));
    EXPECT_EQ(dict.value("listla").toByteArray().toHex(), QByteArray("01"));

    CServerInfo back;
    back.InitWithDictionary(dict);
    ExpectSameRecord(back, full);
    EXPECT_FALSE(back.iListLa) << "listla is written but never read";
    EXPECT_EQ(back.GetABObject(), nullptr);
}

TEST_F(CServerInfoTest, AccountIsScrambledInTheDictionaryOnly) {
    CServerInfo s;
    s.iAcct = XString("12345");
    // Two writes from one record: if CreateDictionary scrambled the member itself and not a copy,
    // the second write would start from scrambled text and differ from the first.
    const QVariantMap first = s.CreateDictionary();
    const QVariantMap second = s.CreateDictionary();
    EXPECT_EQ(Text(s.iAcct), "12345") << "the record keeps its clear account";
    EXPECT_NE(first.value("acc").toByteArray(), QByteArray("12345"));
    EXPECT_EQ(first.value("acc").toByteArray(), Scrambled("12345"));
    EXPECT_EQ(second.value("acc").toByteArray(), Scrambled("12345"))
        << "scrambled once per write, never twice";

    CServerInfo back;
    back.InitWithDictionary(second);
    EXPECT_EQ(Text(back.iAcct), "12345");

    // The target still holds "12345" from the read above, so an empty result shows that a missing
    // entry resets the member.
    QVariantMap noAccount = second;
    noAccount.remove("acc");
    back.InitWithDictionary(noAccount);
    EXPECT_EQ(Text(back.iAcct), "");
}

// Entries are matched by type, without conversion. The int 7 under "fire" equals the number in the
// full record, yet it is refused because it is not a byte array, and iFire falls back to 0. In the
// same way "name" expects a QString and refuses bytes. An empty byte array has the right type but
// supplies no bytes, so the default stands there too.
TEST_F(CServerInfoTest, MissingOrWronglyTypedEntriesKeepTheDefaults) {
    const QVariantMap good = FullRecord().CreateDictionary();
    const CServerInfo defaults;

    // One entry replaced by a value of another form (or removed): that member keeps its default
    // and every other entry reads as before.
    using Reset = void (*)(CServerInfo&, const CServerInfo&);
    // The reset function puts the default back into the one member the case spoils, which turns a
    // full record into the expected result. The lambdas capture nothing, so they convert to this
    // plain function pointer.
    struct Case {
        const char* key;
        QVariant value; // invalid: the key is removed
        Reset reset;
    } cases[] = {
        {"name", QByteArray("My site"), [](CServerInfo& s, const CServerInfo& d) { s.iName = d.iName; }},
        {"addr", QStringLiteral("ftp.example.org"),
         [](CServerInfo& s, const CServerInfo& d) { s.iAddr = d.iAddr; }},
        {"user", 42, [](CServerInfo& s, const CServerInfo& d) { s.iUser = d.iUser; }},
        {"pass", QVariant(), [](CServerInfo& s, const CServerInfo& d) { s.iPass = d.iPass; }},
        {"acc", QStringLiteral("acct"), [](CServerInfo& s, const CServerInfo& d) { s.iAcct = d.iAcct; }},
        {"remote", QByteArray("/pub"), [](CServerInfo& s, const CServerInfo& d) { s.iRemote = d.iRemote; }},
        {"localN", QVariantList{1, 2}, [](CServerInfo& s, const CServerInfo& d) { s.iLocal = d.iLocal; }},
        {"passive", false, [](CServerInfo& s, const CServerInfo& d) { s.iPassive = d.iPassive; }},
        {"fire", 7, [](CServerInfo& s, const CServerInfo& d) { s.iFire = d.iFire; }},
        {"remember", QStringLiteral("1"),
         [](CServerInfo& s, const CServerInfo& d) { s.iRemember = d.iRemember; }},
        {"unicode", qint64(0x0201), [](CServerInfo& s, const CServerInfo& d) { s.iUnicode = d.iUnicode; }},
        {"percent", QByteArray(), [](CServerInfo& s, const CServerInfo& d) { s.iPercent = d.iPercent; }},
        {"alive", QVariant(), [](CServerInfo& s, const CServerInfo& d) { s.iKeepAlive = d.iKeepAlive; }},
        {"keepsec", -300, [](CServerInfo& s, const CServerInfo& d) { s.iKeepSec = d.iKeepSec; }},
        {"proxy", QStringLiteral("gate@pu:pp"),
         [](CServerInfo& s, const CServerInfo& d) { s.iProxy = d.iProxy; }},
        {"intValue", qint64(5), [](CServerInfo& s, const CServerInfo& d) { s.iIntValue = d.iIntValue; }},
        {"getfile", QVariantMap(), [](CServerInfo& s, const CServerInfo& d) { s.iGetFile = d.iGetFile; }},
        {"icon", QVariant(), [](CServerInfo& s, const CServerInfo& d) { s.iIcon = d.iIcon; }},
        {"index", 1.5, [](CServerInfo& s, const CServerInfo& d) { s.iIndex = d.iIndex; }},
        {"localset", true, [](CServerInfo& s, const CServerInfo& d) { s.iLocalSet = d.iLocalSet; }},
        {"protocol", QStringLiteral("13"),
         [](CServerInfo& s, const CServerInfo& d) { s.iProtocol = d.iProtocol; }},
        {"setperm", QVariant(), [](CServerInfo& s, const CServerInfo& d) { s.iSetPerm = d.iSetPerm; }},
        {"permval", 0644, [](CServerInfo& s, const CServerInfo& d) { s.iPermVal = d.iPermVal; }},
        {"shortname", QByteArray("site"),
         [](CServerInfo& s, const CServerInfo& d) { s.iShortName = d.iShortName; }},
        {"protc", 1, [](CServerInfo& s, const CServerInfo& d) { s.iProtC = d.iProtC; }},
        {"HttpUrl", QUrl(), [](CServerInfo& s, const CServerInfo& d) { s.iHttpUrl = d.iHttpUrl; }},
        {"OSType", QByteArray(), [](CServerInfo& s, const CServerInfo& d) { s.iOSType = d.iOSType; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Each case starts from an undamaged copy, so exactly one entry is wrong at a time.
        QVariantMap dict = good;
        if (c.value.isValid())
            dict.insert(QString::fromLatin1(c.key), c.value);
        else
            dict.remove(QString::fromLatin1(c.key));
        CServerInfo read;
        read.InitWithDictionary(dict);
        // Comparing the whole record, not just the spoilt member, also catches a bad entry that
        // stops the reading of those after it.
        CServerInfo expected = FullRecord();
        c.reset(expected, defaults);
        ExpectSameRecord(read, expected);
    }
}

// Data is laid over the default from the low byte up. With the default iUnicode of 0x08000100, the
// byte 05 gives 0x08000105 and the bytes 05 06 give 0x08000605. Five bytes fill all four and the
// fifth is ignored. An empty array changes nothing, so iPassive stays 1, and a flag byte of 02
// reads as true.
TEST_F(CServerInfoTest, ShortNumberDataReplacesOnlyLowBytes) {
    struct Case {
        const char* key;
        QByteArray data;
        uint64_t expected;
        // Widens the member for one common comparison. Signed 16-bit members go through uint16_t
        // first, so that a negative value would not spread its sign over the upper bits.
        uint64_t (*member)(const CServerInfo&);
    } cases[] = {
        {"unicode", Hex("05"), 0x08000105, [](const CServerInfo& s) -> uint64_t { return s.iUnicode; }},
        {"unicode", Hex("0506"), 0x08000605, [](const CServerInfo& s) -> uint64_t { return s.iUnicode; }},
        {"unicode", Hex("0102030405"), 0x04030201,
         [](const CServerInfo& s) -> uint64_t { return s.iUnicode; }},
        {"keepsec", Hex("01"), 0x01, [](const CServerInfo& s) -> uint64_t { return uint16_t(s.iKeepSec); }},
        {"permval", Hex("ff"), 0xff, [](const CServerInfo& s) -> uint64_t { return s.iPermVal; }},
        {"OSType", Hex("02"), 2, [](const CServerInfo& s) -> uint64_t { return uint16_t(s.iOSType); }},
        {"fire", Hex("ff"), 0x00ff, [](const CServerInfo& s) -> uint64_t { return s.iFire; }},
        {"fire", Hex("ff03"), 0x03ff, [](const CServerInfo& s) -> uint64_t { return s.iFire; }},
        {"intValue", Hex("010203040506070809"), 0x0807060504030201,
         [](const CServerInfo& s) -> uint64_t { return uint64_t(s.iIntValue); }},
        {"passive", Hex("00"), 0, [](const CServerInfo& s) -> uint64_t { return s.iPassive; }},
        {"passive", Hex(""), 1, [](const CServerInfo& s) -> uint64_t { return s.iPassive; }},
        {"remember", Hex("02"), 1, [](const CServerInfo& s) -> uint64_t { return s.iRemember; }},
    };
    for (const auto& c : cases) {
        CServerInfo s;
        // The map holds a single key, so the bytes not supplied can come from nothing but the
        // defaults.
        s.InitWithDictionary(QVariantMap{{QString::fromLatin1(c.key), c.data}});
        EXPECT_EQ(c.member(s), c.expected) << c.key << " " << c.data.toHex().constData();
    }
}

TEST_F(CServerInfoTest, AutomaticProxyMethodKeepsOnlyItsLowByte) {
    CServerInfo s;
    // The method sits in the low byte and the extra value in the high byte: 0xff with 3 gives
    // 0x03ff.
    s.SetProxyMethodValue(MakeProxyMethodValue(CServerInfo::kAutomaticProxyMethod, 3));
    EXPECT_EQ(s.iFire, 0x03FF);
    uint8_t extra = 0;
    EXPECT_EQ(s.GetProxyMethod(&extra), 0xFF);
    EXPECT_EQ(extra, 3);

    // Just the low byte is written, so the extra 3 is lost in the dictionary and comes back as 0.
    // Reading would accept two bytes, as the "ff03" case above shows.
    const QVariantMap dict = s.CreateDictionary();
    EXPECT_EQ(dict.value("fire").toByteArray().toHex(), QByteArray("ff"));
    CServerInfo back;
    back.InitWithDictionary(dict);
    // The 9 is a marker: finding 0 afterwards proves that GetProxyMethod wrote the value and did
    // not merely leave it alone.
    extra = 9;
    EXPECT_EQ(back.GetProxyMethod(&extra), 0xFF);
    EXPECT_EQ(extra, 0);

    s.SetProxyMethodValue(MakeProxyMethodValue(4, 3));
    extra = 9;
    EXPECT_EQ(s.GetProxyMethod(&extra), 4);
    EXPECT_EQ(extra, 9) << "only the automatic method reports the extra byte";
    // The pointer for the extra byte may be omitted.
    EXPECT_EQ(s.GetProxyMethod(), 4);
}

TEST_F(CServerInfoTest, ListlaIsNeverRead) {
    CServerInfo s;
    // The default is false as well, so the data has to say true for the test to tell "ignored"
    // from "read".
    s.InitWithDictionary(QVariantMap{{"listla", Hex("01")}});
    EXPECT_FALSE(s.iListLa);
}

TEST_F(CServerInfoTest, NoDictionaryGivesDefaults) {
    // Covers an invalid value, three values that are not maps, and an empty map; they must all end
    // in the same state.
    for (const QVariant& value : {QVariant(), QVariant(QStringLiteral("x")), QVariant(QVariantList{1}),
                                  QVariant(QByteArray("addr")), QVariant(QVariantMap())}) {
        // Starting from a full record with a store object shows that InitWithDictionary clears old
        // content even when there is nothing to read.
        CServerInfo s = FullRecord();
        s.SetABObject(std::make_shared<int>(1));
        s.InitWithDictionary(value);
        ExpectSameRecord(s, CServerInfo());
        EXPECT_EQ(s.GetABObject(), nullptr);
    }
}

// The host ends at the first '@' and the user at the first ':' after it; the rest is the password,
// whatever it contains. So "gate:8080@bob:p@ss:w:rd" gives "gate:8080", "bob" and "p@ss:w:rd".
// Without an '@' the call fails and leaves all three outputs alone. With an '@' but no later ':'
// it also fails, but the host has already been written, so a caller must not take the outputs as
// unchanged after false.
TEST_F(CServerInfoTest, ProxyTextSplitting) {
    struct Case {
        const char* proxy;
        bool ok;
        const char* host;
        const char* user;
        const char* password;
    } cases[] = {
        {"gate:8080@bob:p@ss:w:rd", true, "gate:8080", "bob", "p@ss:w:rd"},
        {"@bob:pw", true, "", "bob", "pw"},
        {"host@:pw@x", true, "host", "", "pw@x"},
        {"h@u:", true, "h", "u", ""},
        {"@:", true, "", "", ""},
        {"host@user", false, "host", "<untouched>", "<untouched>"},
        {"host:1@", false, "host:1", "<untouched>", "<untouched>"},
        {"no-at-sign:x", false, "<untouched>", "<untouched>", "<untouched>"},
        {"", false, "<untouched>", "<untouched>", "<untouched>"},
    };
    for (const auto& c : cases) {
        CServerInfo s;
        s.iProxy = XString(c.proxy);
        // The marker text separates an output that was set to empty from one that was not written.
        XString host("<untouched>"), user("<untouched>"), password("<untouched>");
        EXPECT_EQ(s.GetProxy(host, user, password), c.ok) << c.proxy;
        EXPECT_EQ(Text(host), c.host) << c.proxy;
        EXPECT_EQ(Text(user), c.user) << c.proxy;
        EXPECT_EQ(Text(password), c.password) << c.proxy;
    }

    CServerInfo s;
    // Null parts count as empty, and both separators are still written, which keeps the text
    // splittable.
    EXPECT_TRUE(s.SetProxy(nullptr, nullptr, nullptr));
    EXPECT_EQ(Text(s.iProxy), "@:");
    EXPECT_TRUE(s.SetProxy("gate:8080", "bob", "p@ss:word"));
    XString host, user, password;
    ASSERT_TRUE(s.GetProxy(host, user, password));
    EXPECT_EQ(Text(host), "gate:8080");
    EXPECT_EQ(Text(user), "bob");
    EXPECT_EQ(Text(password), "p@ss:word");
}

// The counts below include the local pointer, so each one is the number of records holding the
// object plus one.
TEST_F(CServerInfoTest, CopiesShareTheStoreObjectAndOwnTheRest) {
    auto object = std::make_shared<int>(11);
    auto original = std::make_unique<CServerInfo>(FullRecord());
    original->SetABObject(object);

    auto copy = std::make_unique<CServerInfo>();
    copy->InitWithCopy(*original);
    EXPECT_EQ(copy->GetABObject(), object);
    // The local pointer, the original and the copy.
    EXPECT_EQ(object.use_count(), 3);
    ExpectSameRecord(*copy, *original);

    CServerInfo assigned;
    // Assign shares the object in the same way as InitWithCopy.
    assigned.Assign(*copy);
    EXPECT_EQ(object.use_count(), 4);

    // Changes the original after copying; text shared between the two would show the added port in
    // the copy.
    original->iAddr.Append(":21");
    EXPECT_EQ(Text(copy->iAddr), "ftp.example.org:2121");

    // Destroying the original releases one hold, and the object lives on through the others.
    original.reset();
    EXPECT_EQ(object.use_count(), 3);
    EXPECT_EQ(copy->GetABObject(), object);
    // Clearing the object in one record must not take it from the rest: the local pointer and the
    // assigned record still hold it.
    copy->SetABObject(nullptr);
    EXPECT_EQ(object.use_count(), 2);
}
