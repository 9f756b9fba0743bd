/*
 * Fills file entries and lets an entry's display name be read from its name instead of being
 * stored. While fFromName is set, reads of the display text go through Owner() to the iName of the
 * enclosing entry; a write puts a text in fValue and clears the flag. The Init methods all run
 * InitWithFields, which resets the whole entry, and then add what their own arguments carry, so
 * anything set before an Init is lost.
 */
#include "engine/records/FileInfoClass.h"

#include <QFile>
#include <QLatin1StringView>
#include <type_traits>

namespace {

// Counted without the closing NUL, so the longest path kept has 2047 bytes.
constexpr qsizetype kMaxPathBytes = 2048;

UTCDateTime TimeOf(const UTCDateTime* time) {
    return time ? *time : UTCDateTime();
}

UTCDateTime TimeOf(const DateRecord* date) {
    UTCDateTime time;
    // A failed conversion may have written part of the time, so it is reset to the default.
    if (date && !DateRecordToUTCDateTime(time, *date)) time = UTCDateTime();
    return time;
}

// The display name finds its entry by its place in it.
static_assert(std::is_standard_layout_v<FileInfoClass>);

// Bytes of 0x80 and above fail whether char is signed or not: they are either negative, so below
// 0x20, or above 0x7E.
bool IsPrintableAscii(std::string_view text) {
    for (const char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

// ===== Display name ===============================================================================

const FileInfoClass& FileDisplayName::Owner() const {
    // Steps back from this member to the entry that holds it, so it works only for a
    // FileDisplayName inside a FileInfoClass; the private constructors keep others from making
    // one. No pointer is stored, so a copied or moved entry reads its own iName, not that of its
    // source.
    return *reinterpret_cast<const FileInfoClass*>(reinterpret_cast<const char*>(this) -
                                                   offsetof(FileInfoClass, iDisplayName));
}

bool FileDisplayName::IsEmpty() const {
    return fFromName ? Owner().iName.IsEmpty() : fValue.IsEmpty();
}

long FileDisplayName::GetLength() const {
    return fFromName ? static_cast<long>(Owner().iName.Length()) : fValue.GetLength();
}

QString FileDisplayName::Value() const {
    if (!fFromName) return fValue.Value();
    const std::string_view name = Owner().iName.View();
    QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    // An empty name reads as an empty text, not as none.
    if (text.isNull()) text = QLatin1String("");
    return text;
}

// Compares against the name's bytes without building a text. A null string never matches a made
// name, not even an empty one, just as a stored "" differs from null.
bool FileDisplayName::IsEqualCFString(const QString& string) const {
    if (!fFromName) return fValue.IsEqualCFString(string);
    const std::string_view name = Owner().iName.View();
    return !string.isNull() && string == QLatin1StringView(name.data(), static_cast<qsizetype>(name.size()));
}

XString FileDisplayName::ToXString() const {
    if (!fFromName) return fValue.ToXString();
    const std::string_view name = Owner().iName.View();
    // ASCII bytes are already their own UTF-8 form, so no conversion is needed.
    return XString::FromBytes(name.data(), name.size());
}

// Both tests come before any change, so a refusal leaves a stored text in place. With a limit of
// 4, "a.txt" is refused for its 5 bytes; an empty name is accepted and reads as "".
bool FileDisplayName::SetFromName(size_t maxLength) {
    const std::string_view name = Owner().iName.View();
    if (name.size() > maxLength || !IsPrintableAscii(name)) return false;
    fValue.SetNull();
    fFromName = true;
    return true;
}

FileDisplayName::operator CString() const {
    // Builds a temporary and leaves the flag alone, so the display name goes on following the
    // name.
    return fFromName ? CString(Value()) : fValue;
}

FileDisplayName::operator CString&() {
    if (fFromName) {
        // The text must be made before the flag is cleared, because Value() reads the name only
        // while the flag is set. From here on a change of iName no longer shows in the display
        // name.
        fValue.AssignCFString(Value());
        fFromName = false;
    }
    return fValue;
}

// ===== Entry ======================================================================================

namespace {

// The default texts, copied rather than read from C text again for every entry of a listing.
const XString& EmptyText() {
    static const XString text("");
    return text;
}

const XString& BlankText() {
    static const XString text(" ");
    return text;
}

} // namespace

FileInfoClass::FileInfoClass()
    : iName(EmptyText()), iUser(BlankText()), iGroup(BlankText()), iPermissions(EmptyText()) {}

void FileInfoClass::SetTexts(const char* name, const char* user, const char* group, const char* permissions) {
    iName = XString(name ? name : "");
    // Only null turns into the blank; an empty user or group stays empty.
    iUser = XString(user ? user : " ");
    iGroup = XString(group ? group : " ");
    iPermissions = XString(permissions ? permissions : "");
}

// The arguments must not point into this entry, as the reset runs before they are read: its own
// iTime would arrive already cleared. For the display name, "a.txt" is taken from the name,
// "a<tab>b" is stored as a text of its own, and a name with a byte such as 0xE9 leaves it null.
void FileInfoClass::InitWithFields(const char* name, uint64_t size, uint32_t attributes,
                                   const UTCDateTime* time, const char* user, const char* group,
                                   const char* permissions) {
    *this = FileInfoClass();
    SetTexts(name, user, group, permissions);
    // Read as ASCII: made from the name when asked for, unless it holds control characters,
    // which are kept in a text of their own as before.
    if (IsAscii(iName.View()) && !iDisplayName.SetFromName(iName.Length()))
        iDisplayName.AssignText(iName.CStr());
    iSize = size;
    iAttributes = attributes;
    iTime = TimeOf(time);
}

void FileInfoClass::InitWithPathAndID(const char* path, const char* name, uint64_t size, uint32_t attributes,
                                      const UTCDateTime* time, const char* permissions, uint64_t itemID) {
    // Has to run first, since it clears the path and the item id set below. The null user and
    // group become " ".
    InitWithFields(name, size, attributes, time, nullptr, nullptr, permissions);
    SetPath(path);
    iItemID = itemID;
}

void FileInfoClass::InitWithDateRecord(const char* name, uint64_t size, uint32_t attributes,
                                       const DateRecord* date, const char* user, const char* group,
                                       const char* permissions) {
    // No time is passed here; the converted date replaces the default afterwards.
    InitWithFields(name, size, attributes, nullptr, user, group, permissions);
    iTime = TimeOf(date);
}

void FileInfoClass::InitWithDisplayName(const char* name, uint64_t size, uint32_t attributes,
                                        const QString& displayName, const DateRecord* date, const char* user,
                                        const char* group) {
    InitWithFields(name, size, attributes, nullptr, user, group, nullptr);
    // Replaces the display name that the call above may have tied to the name. The given text is
    // stored even when it equals the name, and a null one leaves the display name null.
    iDisplayName.AssignCFString(displayName);
    iTime = TimeOf(date);
}

void FileInfoClass::InitWithDisplayNameAndTime(const char* name, uint64_t size, uint32_t attributes,
                                               const QString& displayName, const UTCDateTime* time,
                                               const char* user, const char* group) {
    InitWithFields(name, size, attributes, time, user, group, nullptr);
    iDisplayName.AssignCFString(displayName);
}

void FileInfoClass::SetPath(const char* path) {
    if (!path || !*path)
        iPath.SetNull();
    else
        iPath = XString(path);
}

void FileInfoClass::SetPathCFString(const QString& path) {
    // Cleared first, so each early return below leaves no path.
    iPath.SetNull();
    // A NUL would end the C text early and make it name a different file.
    if (path.isEmpty() || path.contains(QChar(0))) return;
    const QByteArray form = QFile::encodeName(path);
    // The limit applies to encoded bytes, not characters: in UTF-8, 700 characters of three bytes
    // each make 2100 bytes and are refused.
    if (form.isEmpty() || form.size() >= kMaxPathBytes) return;
    iPath = XString::FromBytes(form.constData(), static_cast<size_t>(form.size()));
}
