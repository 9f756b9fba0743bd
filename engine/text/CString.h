// The engine's holder of one platform string: display names, site names and every text that
// reaches the user. Unlike XString, a null value and "" differ here (only IsEmpty joins them).
#pragma once

#include "engine/text/CTextConverter.h"
#include "engine/core/EngineTypes.h"
#include "engine/text/XString.h"

#include <QString>

class CString {
public:
    // Null.
    CString() = default;
    // The text decoded from `encoding`; null text, an unknown encoding or bytes that are not
    // valid in it give null.
    CString(const char* text, StringEncoding encoding);
    // A copy of the string (null stays null).
    explicit CString(const QString& string) : fValue(string) {}

    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    ~CString() = default;

    const QString& Value() const noexcept { return fValue; }
    bool IsNull() const noexcept { return fValue.isNull(); }

    void InitWithCFString(const QString& string) { fValue = string; }
    void InitWithCopy(const CString& other) { fValue = other.fValue; }
    void Assign(const CString& other) { fValue = other.fValue; }
    // The text read as ASCII; null text, or one with bytes of 0x80 and above, gives null.
    void AssignText(const char* text);
    void AssignCFString(const QString& string) { fValue = string; }
    void SetNull() { fValue = QString(); }

    // A null other changes nothing; a null value becomes a copy of the other.
    void Append(const CString& other);
    // Both texts joined, a null part left out; two null parts give null.
    static CString Concat(const CString& a, const CString& b);
    static CString Concat(const QString& a, const CString& b);
    static CString Concat(const CString& a, const QString& b);

    // Exact, case-sensitive; null equals only null.
    bool IsEqualCFString(const QString& string) const;
    bool IsEqual(const CString& other) const { return IsEqualCFString(other.fValue); }
    bool IsNotEqual(const CString& other) const { return !IsEqual(other); }
    // Length in UTF-16 units; 0 for null.
    long GetLength() const { return static_cast<long>(fValue.size()); }
    bool IsEmpty() const { return fValue.isEmpty(); }
    // The whole UTF-8 form; null gives "".
    XString ToXString() const;
    // Index of the first occurrence; -1 when absent or when the value is null or empty.
    long Find(const QString& string) const;

    // The value becomes the localized text of the key (the key itself when there is none).
    bool SetLocalized(const QString& key);
    // The value is a format whose "%@" or "%s" placeholders take the arguments in turn (or by
    // position, "%1$@"); "%%" is '%' and every other '%' sequence stays as it is. A null
    // argument shows as "?". False, value unchanged, for a null value.
    bool FormatWith1(const QString& a1);
    bool FormatWith2(const QString& a1, const QString& a2);
    bool FormatWith3(const QString& a1, const QString& a2, const QString& a3);
    // The same with one C text (UTF-8; null shows as "?"); false, value unchanged, when the
    // value holds no placeholder.
    bool FormatWithText(const char* text);

    // Path forms and components.
    void RemoveTrailingSeparator(PathType type);
    CString LastPathComponent() const;
    CString DeletingLastPathComponent() const;
    // "name -> target" (a listed symbolic link) becomes "name".
    void CutLinkArrow();

private:
    bool Format(const QString* args, int count);

    QString fValue;
};
