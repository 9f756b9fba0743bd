/*
 * Implements a byte string held as a std::string plus a null flag, with joining, cutting,
 * searching and path handling on top. A null value has empty text: whatever sets the flag also
 * clears the text, and adding bytes drops it. Parts and joins are built through Make, so they come
 * out non-null even from a null receiver. The path methods work on bytes alone; given kPathGuess,
 * the component and absolute-path checks let GuessPathType choose the form from the separators
 * found in the text.
 */
#include "engine/text/XString.h"

#include <cstring>
#include <utility>

namespace {

size_t TextLength(const char* text) {
    return text ? std::strlen(text) : 0;
}

// The range [start, start + length) of a text of `size` bytes by the constructor's rules.
std::pair<size_t, size_t> ClampRange(size_t size, long start, long length) {
    // The start is clamped before the rest is computed, so the subtraction cannot wrap. For size
    // 5, start 3 and length 10 give {3, 2}; start 9 gives {5, 0}. A negative start does not
    // shorten the length.
    size_t from = start < 0 ? 0 : static_cast<size_t>(start);
    if (from > size) from = size;
    const size_t rest = size - from;
    size_t count = length < 0 ? rest : static_cast<size_t>(length);
    if (count > rest) count = rest;
    return {from, count};
}

} // namespace

XString::XString(const char* text, long start, long length) : fNull(false) {
    if (!text) return;
    const auto [from, count] = ClampRange(std::strlen(text), start, length);
    fText.assign(text + from, count);
}

// A moved-from std::string has unspecified contents, so the source is cleared explicitly and
// becomes null.
XString::XString(XString&& other) noexcept : fText(std::move(other.fText)), fNull(other.fNull) {
    other.fText.clear();
    other.fNull = true;
}

XString& XString::operator=(const XString& other) {
    if (this != &other) {
        fText = other.fText;
        fNull = other.fNull;
    }
    return *this;
}

XString& XString::operator=(XString&& other) noexcept {
    // Without this test a self-move would end by clearing the value's own text and making it null.
    if (this != &other) {
        fText = std::move(other.fText);
        fNull = other.fNull;
        other.fText.clear();
        other.fNull = true;
    }
    return *this;
}

XString XString::Make(std::string text) {
    // A default-constructed value is null, so the flag must be dropped here even when the text is
    // empty.
    XString s;
    s.fText = std::move(text);
    s.fNull = false;
    return s;
}

XString XString::FromBytes(const char* bytes, size_t length) {
    return Make(bytes ? std::string(bytes, length) : std::string());
}

void XString::InitWithCFData(const QByteArray& data) {
    fText.assign(data.constData(), static_cast<size_t>(data.size()));
    fNull = false;
}

void XString::AssignText(const char* text) {
    if (!text) {
        SetNull();
        return;
    }
    fText.assign(text);
    fNull = false;
}

void XString::AssignCFString(const QString& string) {
    const QByteArray utf8 = string.toUtf8();
    fText.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    fNull = false;
}

QByteArray XString::CreateCFData() const {
    return QByteArray(fText.data(), static_cast<qsizetype>(fText.size()));
}

void XString::SetNull() noexcept {
    fText.clear();
    fNull = true;
}

void XString::Append(const char* text) {
    if (!text) return;
    fText.append(text);
    fNull = false;
}

// The flag drops even when no byte is added: appending a null XString to a null one gives "",
// while Append with a null pointer leaves it null.
void XString::AppendBytes(const char* bytes, size_t length) {
    if (bytes) fText.append(bytes, length);
    fNull = false;
}

void XString::AppendChar(char c) {
    fText.push_back(c);
    fNull = false;
}

XString XString::Concat(const XString& other) const {
    std::string s;
    s.reserve(fText.size() + other.fText.size());
    s.append(fText).append(other.fText);
    return Make(std::move(s));
}

XString XString::ConcatText(const char* text) const {
    std::string s;
    s.reserve(fText.size() + TextLength(text));
    s.append(fText);
    if (text) s.append(text);
    return Make(std::move(s));
}

XString XString::TextConcat(const char* text) const {
    std::string s;
    s.reserve(fText.size() + TextLength(text));
    if (text) s.append(text);
    s.append(fText);
    return Make(std::move(s));
}

XString XString::CharConcat(char c) const {
    if (c == '\0') return Make(fText);
    std::string s;
    s.reserve(fText.size() + 1);
    s.push_back(c);
    s.append(fText);
    return Make(std::move(s));
}

XString XString::Left(long n) const {
    // Tested before the cast, since a negative n would turn into a huge size_t and return the
    // whole text.
    if (n <= 0) return Make(std::string());
    return Make(fText.substr(0, static_cast<size_t>(n)));
}

XString XString::Right(long n) const {
    if (n <= 0) return Make(std::string());
    const size_t count = static_cast<size_t>(n);
    // Keeps the subtraction below from wrapping when n exceeds the size. For "abcdef" and n = 2
    // the cut starts at 4 and gives "ef".
    if (count >= fText.size()) return Make(fText);
    return Make(fText.substr(fText.size() - count));
}

XString XString::Mid(long start, long length) const {
    const auto [from, count] = ClampRange(fText.size(), start, length);
    return Make(fText.substr(from, count));
}

XString XString::MidToEnd(long start) const {
    return Mid(start, -1);
}

void XString::Truncate(size_t n) {
    // Resizing to a larger n would pad the text with NUL bytes.
    if (n < fText.size()) fText.resize(n);
}

char XString::CharAt(long index) const {
    if (index < 0 || static_cast<size_t>(index) >= fText.size()) return 0;
    return fText[static_cast<size_t>(index)];
}

void XString::SetCharAt(long index, char c) {
    if (index < 0 || static_cast<size_t>(index) >= fText.size()) return;
    // Callers cut texts the C way by writing a NUL; keep that meaning.
    if (c == '\0')
        fText.resize(static_cast<size_t>(index));
    else
        fText[static_cast<size_t>(index)] = c;
}

long XString::Find(const char* text) const {
    // Null and "" differ here: searching for "" finds it at 0 in an empty value but gives -1 in a
    // null one.
    if (fNull) return -1;
    const size_t at = fText.find(text ? text : "");
    return at == std::string::npos ? -1 : static_cast<long>(at);
}

long XString::FindChar(char c) const {
    if (fNull || c == '\0') return -1;
    const size_t at = fText.find(c);
    return at == std::string::npos ? -1 : static_cast<long>(at);
}

long XString::FindLastChar(char c) const {
    if (fNull || c == '\0') return -1;
    const size_t at = fText.rfind(c);
    return at == std::string::npos ? -1 : static_cast<long>(at);
}

bool XString::IsEqual(const char* text) const {
    return fText == std::string_view(text ? text : "");
}

void XString::Trim() {
    if (fText.empty()) return;
    auto blank = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x01 && u <= 0x20;
    };
    size_t end = fText.size();
    while (end > 0 && blank(fText[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && blank(fText[begin]))
        ++begin;
    // The tail goes first, while `end` still indexes the unshifted text. "  ab " has end 4 and
    // begin 2, so it becomes "  ab" and then "ab".
    fText.erase(end);
    fText.erase(0, begin);
}

// --- Path forms ------------------------------------------------------------------------------

PathType XString::GuessPathType() const {
    if (fNull) return kPathGuess;
    // The order decides mixed texts: one slash anywhere makes "[a]/b" a Unix path. A text with no
    // separator and no bracket pair stays kPathGuess, which callers must handle.
    if (fText.find('/') != std::string::npos) return kPathUnix;
    if (fText.find('\\') != std::string::npos) return kPathDos;
    const size_t open = fText.find('[');
    if (open != std::string::npos && fText.find(']', open + 1) != std::string::npos) return kPathVms;
    return kPathGuess;
}

bool XString::IsAbsolutePath(PathType type) const {
    if (fText.empty()) return false;
    if (type == kPathVms && fText[0] == '/') type = kPathUnix;
    if (type == kPathGuess) type = GuessPathType();
    switch (type) {
    case kPathDos:
        // "C:\x" is absolute, "C:x" is not; the size test comes first so that the indexing stays
        // inside the text.
        return fText[0] == '\\' || (fText.size() >= 3 && fText[1] == ':' && fText[2] == '\\');
    case kPathVms: {
        const size_t open = fText.find('[');
        // "DISK:[DIR]" is absolute, while a dot after the bracket, as in "[.SUB]", marks a
        // relative directory.
        if (open == std::string::npos || open + 1 >= fText.size() || fText[open + 1] == '.') return false;
        return fText.find(']', open + 1) != std::string::npos;
    }
    default:
        return fText[0] == '/';
    }
}

bool XString::EndsWithSlash() const {
    return !fText.empty() && fText.back() == '/';
}

// The separator already present in the text, slash before backslash, decides whether it ends in
// one, so "C:\dir\" gains nothing even when "/" is passed. The argument counts for that test only
// if the text has neither.
void XString::AddTrailingSeparator(const char* separator) {
    if (fText.empty()) return;
    char inUse;
    if (fText.find('/') != std::string::npos)
        inUse = '/';
    else if (fText.find('\\') != std::string::npos)
        inUse = '\\';
    else
        inUse = separator ? separator[0] : '\0';
    if (fText.back() == inUse) return;
    if (separator) fText.append(separator);
}

void XString::RemoveTrailingSeparator(PathType type) {
    if (fNull) return;
    const size_t n = fText.size();
    // The length test keeps the root "/" intact. One separator goes per call, so "/a//" becomes
    // "/a/".
    if ((type == kPathGuess || type == kPathUnix) && n >= 2 && fText.back() == '/') {
        fText.pop_back();
        return;
    }
    // A drive root such as "C:\" keeps its backslash.
    if ((type == kPathGuess || type == kPathDos) && n >= 4 && fText.back() == '\\') fText.pop_back();
}

void XString::AppendPathComponent(const char* component, PathType type, bool isFile) {
    AppendComponent(component ? std::string_view(component) : std::string_view(), type, isFile);
}

void XString::AppendPathComponent(const XString& component, PathType type, bool isFile) {
    AppendComponent(component.fText, type, isFile);
}

// Chooses between bracket syntax and plain joining; `isFile` matters only for the former. A text
// starting with '/' is joined the Unix way even when the caller says VMS. A guess that stays
// undecided joins with "/", so "dir" and "x" give "dir/x". An empty component still adds the
// separator, turning "/a" into "/a/".
void XString::AppendComponent(std::string_view component, PathType type, bool isFile) {
    if (type == kPathVms) {
        if (fText.empty() || fText[0] != '/') {
            AppendVMS(component, isFile);
            return;
        }
        type = kPathUnix;
    } else if (type == kPathGuess) {
        type = GuessPathType();
        if (type == kPathVms) {
            AppendVMS(component, isFile);
            return;
        }
    }
    if (!fText.empty()) AddTrailingSeparator(type == kPathDos ? "\\" : "/");
    fText.append(component);
    fNull = false;
}

void XString::AppendVMSComponent(const char* component, bool isFile) {
    AppendVMS(component ? std::string_view(component) : std::string_view(), isFile);
}

// A folder goes inside the closing bracket and a file after it: "D:[A]" with "B" gives "D:[A.B]",
// or "D:[A]B" for a file. Without a closing bracket at the end the parts are joined by a dot.
// Unlike the plain joining, a null receiver stays null.
void XString::AppendVMS(std::string_view component, bool isFile) {
    if (component.empty() || fNull) return;
    if (!fText.empty() && fText.back() == ']') {
        fText.pop_back();
        if (isFile) {
            fText.push_back(']');
            fText.append(component);
        } else {
            fText.push_back('.');
            fText.append(component);
            fText.push_back(']');
        }
        return;
    }
    if (!fText.empty()) fText.push_back('.');
    fText.append(component);
}

// For "/a/b/" the receiver becomes "/a/b" and the result is "/a"; for "/a" the result is "/". A
// text without a slash is its own parent, so a loop climbing upwards must also stop when the
// result no longer changes.
XString XString::SuperPath() {
    if (fNull || fText.size() <= 1) return *this;
    RemoveTrailingSeparator(kPathGuess);
    const size_t slash = fText.rfind('/');
    if (slash == std::string::npos) return *this;
    if (slash == 0) return Make("/");
    return Make(fText.substr(0, slash));
}

XString XString::LastPathComponent() {
    // This early return makes "/" its own last component and keeps a null value null; PathFileName
    // gives "" for both.
    if (fText.size() < 2) return *this;
    RemoveTrailingSeparator(kPathGuess);
    const size_t slash = fText.rfind('/');
    if (slash == std::string::npos) return Make(fText);
    return Make(fText.substr(slash + 1));
}

XString XString::PathFileName() {
    RemoveTrailingSeparator(kPathGuess);
    const size_t slash = fText.rfind('/');
    if (slash == std::string::npos) return Make(fText);
    return Make(fText.substr(slash + 1));
}

int XString::IsSubPathOf(const char* folder, XString* remainder) const {
    if (remainder) *remainder = Make(std::string());
    if (fText.empty() || !folder || !*folder) return 0;
    const std::string_view dir(folder);
    const std::string_view path(fText);
    // With equal sizes settled here and shorter paths rejected next, path[dir.size()] below is
    // always in range.
    if (path.size() == dir.size()) return path == dir ? 1 : 0;
    if (path.size() < dir.size() || path.substr(0, dir.size()) != dir) return 0;
    // The byte after the prefix must be a slash, so "/ab" is outside "/a", while "/a/b" is inside
    // with remainder "b". A folder other than "/" has to be passed without its trailing slash to
    // match what lies below it.
    if (path[dir.size()] == '/') {
        if (remainder) *remainder = Make(std::string(path.substr(dir.size() + 1)));
        return 2;
    }
    // Only the root folder "/" reaches here with a match whose next byte is not '/'.
    if (dir == "/" && path[0] == '/') {
        if (remainder) *remainder = Make(std::string(path.substr(1)));
        return 2;
    }
    return 0;
}
