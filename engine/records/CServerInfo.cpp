/*
 * Converts a connection record to and from a map of named values, and packs the proxy's text and
 * method. Numbers and flags travel as little-endian bytes, some texts as strings and the others as
 * raw bytes. Reading starts from a default record and goes through helpers that check each value's
 * type and leave the member alone when it does not fit, so a partial map still gives a complete
 * record. A member survives the round trip only if both the writer and the reader handle its key.
 */
#include "engine/records/CServerInfo.h"

#include "engine/text/SecretScrambler.h"

#include <QByteArray>
#include <QMetaType>
#include <type_traits>

namespace {

// The key texts are part of the stored form. If one changes, entries written under the old text
// are no longer found and their members keep the default.
const QString kName = QStringLiteral("name");
const QString kAddr = QStringLiteral("addr");
const QString kUser = QStringLiteral("user");
const QString kPass = QStringLiteral("pass");
const QString kAcc = QStringLiteral("acc");
const QString kRemote = QStringLiteral("remote");
const QString kLocal = QStringLiteral("localN");
const QString kPassive = QStringLiteral("passive");
const QString kFire = QStringLiteral("fire");
const QString kRemember = QStringLiteral("remember");
const QString kUnicode = QStringLiteral("unicode");
const QString kPercent = QStringLiteral("percent");
const QString kAlive = QStringLiteral("alive");
const QString kKeepSec = QStringLiteral("keepsec");
const QString kListLa = QStringLiteral("listla");
const QString kProxy = QStringLiteral("proxy");
const QString kFavorId = QStringLiteral("favorid");
const QString kGetFile = QStringLiteral("getfile");
const QString kIcon = QStringLiteral("icon");
const QString kIndex = QStringLiteral("index");
const QString kLocalSet = QStringLiteral("localset");
const QString kProtocol = QStringLiteral("protocol");
const QString kSetPerm = QStringLiteral("setperm");
const QString kPermVal = QStringLiteral("permval");
const QString kShortName = QStringLiteral("shortname");
const QString kProtC = QStringLiteral("protc");
const QString kHttpUrl = QStringLiteral("HttpUrl");
const QString kOSType = QStringLiteral("OSType");
const QString kIntValue = QStringLiteral("intValue");

// --- Writing ---------------------------------------------------------------------------------

QByteArray LittleEndian(uint64_t value, int width) {
    QByteArray bytes(width, '\0');
    // Low byte first, whatever the machine's own order: 90 in two bytes becomes 5A 00. Bytes of
    // the value beyond the width are dropped.
    for (int i = 0; i < width; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

template <typename T>
QByteArray NumberData(T value, int width = sizeof(T)) {
    using U = std::make_unsigned_t<T>;
    // Going through the unsigned type of the same size makes a larger width pad with zeros instead
    // of sign bits; an int16_t of -1 gives FF FF.
    return LittleEndian(static_cast<uint64_t>(static_cast<U>(value)), width);
}

QByteArray FlagData(bool value) {
    return LittleEndian(value ? 1 : 0, 1);
}

void PutText(QVariantMap& map, const QString& key, const CString& text) {
    // A null text leaves its key out, so the reader keeps its default, while an empty one is
    // written.
    if (!text.IsNull()) map.insert(key, text.Value());
}

// --- Reading ---------------------------------------------------------------------------------

const QVariant* Entry(const QVariantMap& map, const QString& key, QMetaType::Type type) {
    const auto it = map.constFind(key);
    // A value of another type counts as missing; no conversion is tried.
    if (it == map.constEnd() || it->typeId() != type) return nullptr;
    // Points into the map, so it is good only while the map lives and stays unchanged.
    return &*it;
}

void GetText(const QVariantMap& map, const QString& key, CString& member) {
    if (const QVariant* value = Entry(map, key, QMetaType::QString)) member.AssignCFString(value->toString());
}

void GetBytes(const QVariantMap& map, const QString& key, XString& member) {
    if (const QVariant* value = Entry(map, key, QMetaType::QByteArray))
        member.InitWithCFData(value->toByteArray());
}

// The data's bytes replace the member's from the lowest one up; what is shorter than the member
// leaves its other bytes as they were.
template <typename T>
void GetNumber(const QVariantMap& map, const QString& key, T& member) {
    const QVariant* value = Entry(map, key, QMetaType::QByteArray);
    if (!value) return;
    const QByteArray bytes = value->toByteArray();
    using U = std::make_unsigned_t<T>;
    // Starts from the current value, so short data changes only the low bytes: the default
    // 0x08000100 and the single byte 04 give 0x08000104. Data longer than the member has its extra
    // bytes ignored.
    uint64_t result = static_cast<U>(member);
    const qsizetype count = std::min<qsizetype>(bytes.size(), sizeof(T));
    for (qsizetype i = 0; i < count; ++i) {
        result &= ~(uint64_t(0xFF) << (8 * i));
        result |= uint64_t(static_cast<uint8_t>(bytes[i])) << (8 * i);
    }
    member = static_cast<T>(static_cast<U>(result));
}

void GetFlag(const QVariantMap& map, const QString& key, bool& member) {
    const QVariant* value = Entry(map, key, QMetaType::QByteArray);
    if (!value) return;
    const QByteArray bytes = value->toByteArray();
    // Only the first byte counts, and any value but 0 is true. Empty data keeps the default.
    if (!bytes.isEmpty()) member = bytes[0] != 0;
}

} // namespace

uint16_t MakeProxyMethodValue(uint8_t method, uint8_t extra) {
    // Method 0xFF with an extra of 3 gives 0x03FF; GetProxyMethod takes it apart again.
    return uint16_t(uint16_t(extra) << 8 | method);
}

// These texts start out empty, not null. The difference matters to PutText, which writes an empty
// text but skips a null one.
CServerInfo::CServerInfo()
    : iAddr(""), iUser(""), iPass(""), iAcct(""), iRemote(QLatin1String("")), iProxy(""),
      iGetFile(QLatin1String("")), iIcon(QLatin1String("")), iHttpUrl("") {}

// The reset also clears what the map never supplies: the store object, the trusted fingerprint,
// iListLa and the consent to plain http.
void CServerInfo::InitWithDictionary(const QVariant& dictionary) {
    *this = CServerInfo();
    if (dictionary.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap map = dictionary.toMap();

    GetText(map, kName, iName);
    GetBytes(map, kAddr, iAddr);
    GetBytes(map, kUser, iUser);
    GetBytes(map, kPass, iPass);
    // Read into a temporary first, so that unscrambling runs only on bytes that came from the map
    // and a missing key keeps the default account.
    XString account;
    GetBytes(map, kAcc, account);
    if (!account.IsNull()) {
        UnscrambleSecret(account);
        iAcct = account;
    }
    GetText(map, kRemote, iRemote);
    GetBytes(map, kLocal, iLocal);
    GetFlag(map, kPassive, iPassive);
    GetNumber(map, kFire, iFire);
    GetFlag(map, kRemember, iRemember);
    GetNumber(map, kUnicode, iUnicode);
    GetFlag(map, kPercent, iPercent);
    GetFlag(map, kAlive, iKeepAlive);
    GetNumber(map, kKeepSec, iKeepSec);
    GetBytes(map, kProxy, iProxy);
    GetText(map, kGetFile, iGetFile);
    GetText(map, kIcon, iIcon);
    GetNumber(map, kIndex, iIndex);
    GetFlag(map, kLocalSet, iLocalSet);
    GetNumber(map, kProtocol, iProtocol);
    GetFlag(map, kSetPerm, iSetPerm);
    GetNumber(map, kPermVal, iPermVal);
    GetText(map, kShortName, iShortName);
    GetFlag(map, kProtC, iProtC);
    GetBytes(map, kHttpUrl, iHttpUrl);
    GetNumber(map, kOSType, iOSType);
    GetNumber(map, kIntValue, iIntValue);
}

QVariantMap CServerInfo::CreateDictionary() const {
    QVariantMap map;
    PutText(map, kName, iName);
    map.insert(kAddr, iAddr.CreateCFData());
    map.insert(kUser, iUser.CreateCFData());
    map.insert(kPass, iPass.CreateCFData());
    // The account travels scrambled; the record itself keeps it clear.
    XString account = iAcct;
    ScrambleSecret(account);
    map.insert(kAcc, account.CreateCFData());
    PutText(map, kRemote, iRemote);
    map.insert(kLocal, iLocal.CreateCFData());
    map.insert(kPassive, FlagData(iPassive));
    // One byte only, so the method found last is not kept: 0x03FF is written as FF and read back
    // as 0x00FF.
    map.insert(kFire, NumberData(iFire, 1));
    map.insert(kRemember, FlagData(iRemember));
    // The width follows the member's type, four bytes here, so giving a member another type
    // changes the stored form.
    map.insert(kUnicode, NumberData(iUnicode));
    map.insert(kPercent, FlagData(iPercent));
    map.insert(kAlive, FlagData(iKeepAlive));
    map.insert(kKeepSec, NumberData(iKeepSec));
    map.insert(kListLa, FlagData(iListLa));
    map.insert(kProxy, iProxy.CreateCFData());
    // Eight zero bytes in every dictionary; no member stands behind this key.
    map.insert(kFavorId, QByteArray(8, '\0'));
    PutText(map, kGetFile, iGetFile);
    PutText(map, kIcon, iIcon);
    map.insert(kIndex, NumberData(iIndex));
    map.insert(kLocalSet, FlagData(iLocalSet));
    map.insert(kProtocol, NumberData(iProtocol));
    map.insert(kSetPerm, FlagData(iSetPerm));
    map.insert(kPermVal, NumberData(iPermVal));
    PutText(map, kShortName, iShortName);
    map.insert(kProtC, FlagData(iProtC));
    map.insert(kHttpUrl, iHttpUrl.CreateCFData());
    map.insert(kOSType, NumberData(iOSType));
    map.insert(kIntValue, NumberData(iIntValue));
    return map;
}

// The parts are joined as they are, without escaping. GetProxy can split them again as long as the
// host has no '@' and the user no ':'; the password may contain both.
bool CServerInfo::SetProxy(const char* host, const char* user, const char* password) {
    XString proxy(host ? host : "");
    proxy.AppendChar('@');
    proxy.Append(user);
    proxy.AppendChar(':');
    proxy.Append(password);
    iProxy = proxy;
    return true;
}

bool CServerInfo::GetProxy(XString& host, XString& user, XString& password) const {
    const std::string_view text = iProxy.View();
    // For "h@u:p:w" the '@' is at 1 and the ':' at 3, so the user has 3 - 1 - 1 = 1 byte and the
    // password 7 - 3 - 1 = 3, which is "p:w".
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return false;
    host = XString::FromBytes(text.data(), at);
    // Searching behind the '@' keeps a port in the host, as in "h:21@u:p", from being taken for
    // the separator.
    const size_t colon = text.find(':', at + 1);
    if (colon == std::string_view::npos) return false;
    user = XString::FromBytes(text.data() + at + 1, colon - at - 1);
    password = XString::FromBytes(text.data() + colon + 1, text.size() - colon - 1);
    return true;
}

uint8_t CServerInfo::GetProxyMethod(uint8_t* extra) const {
    const uint8_t method = static_cast<uint8_t>(iFire & 0xFF);
    // With any other method `extra` is left untouched, so a caller that reads it regardless has to
    // set it first. A value of 0x03FF answers 0xFF and puts 3 there.
    if (method == kAutomaticProxyMethod && extra) *extra = static_cast<uint8_t>(iFire >> 8);
    return method;
}
