// The engine's byte string: paths, names, commands and reply fragments in a site's encoding.
// A value may be null; null and "" compare equal and read alike, but some operations keep
// the difference (the copy keeps null, the C-text constructor never makes it).
#pragma once

#include "engine/core/EngineTypes.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

class XString {
public:
    // Null.
    XString() noexcept = default;

    // `length` bytes of `text` from `start`: a negative start counts as 0, one past the end as
    // the end; a negative length, or one longer than what remains, means to the end. Null text
    // gives "" (never null).
    XString(const char* text, long start = 0, long length = -1);

    XString(const XString& other) = default;
    XString(XString&& other) noexcept;
    XString& operator=(const XString& other);
    XString& operator=(XString&& other) noexcept;
    ~XString() = default;

    // `length` bytes as they stand (NUL bytes included); null bytes give "".
    static XString FromBytes(const char* bytes, size_t length);

    // --- Reading -------------------------------------------------------------------------
    // The bytes with their terminating NUL, or nullptr for a null value.
    const char* Value() const noexcept { return fNull ? nullptr : fText.c_str(); }
    // The same, but "" for a null value.
    const char* CStr() const noexcept { return fText.c_str(); }
    size_t Length() const noexcept { return fText.size(); }
    bool IsNull() const noexcept { return fNull; }
    bool IsEmpty() const noexcept { return fText.empty(); }
    std::string_view View() const noexcept { return fText; }

    // --- Construction, assignment, conversion ------------------------------------------
    void InitWithCopy(const XString& other) { *this = other; }
    // The data's bytes (never null).
    void InitWithCFData(const QByteArray& data);
    // Copy of the text; null text makes the value null.
    void AssignText(const char* text);
    void Assign(const XString& other) { *this = other; }
    // The whole UTF-8 form of the string; a null string gives "".
    void AssignCFString(const QString& string);
    // The bytes without the NUL; a null value gives empty data.
    QByteArray CreateCFData() const;
    // Makes the value null.
    void SetNull() noexcept;

    // --- Joining and parts (a null argument text counts as "") --------------------------
    // In place; null text changes nothing, a null value becomes the text.
    void Append(const char* text);
    // Every byte of the other, a NUL too (a listed name is appended whole).
    void Append(const XString& other) { AppendBytes(other.fText.data(), other.fText.size()); }
    void AppendBytes(const char* bytes, size_t length);
    void AppendChar(char c);
    XString Concat(const XString& other) const;
    XString ConcatText(const char* text) const;
    XString TextConcat(const char* text) const;
    // The byte followed by this text; a NUL byte adds nothing.
    XString CharConcat(char c) const;
    XString Left(long n) const;
    XString Right(long n) const;
    XString Mid(long start, long length) const;
    XString MidToEnd(long start) const;
    // Keeps the first n bytes (nothing when n is not shorter).
    void Truncate(size_t n);

    // --- Characters, search, comparison --------------------------------------------------
    // The byte, or 0 outside the text.
    char CharAt(long index) const;
    // Replaces the byte inside the text; a NUL ends the text there, as it would in C.
    void SetCharAt(long index, char c);
    long Find(const char* text) const;
    long FindChar(char c) const;
    long FindLastChar(char c) const;
    bool IsEqual(const char* text) const;
    bool IsNotEqual(const char* text) const { return !IsEqual(text); }
    // Removes leading and trailing bytes 0x01-0x20.
    void Trim();

    friend bool operator==(const XString& a, const XString& b) noexcept { return a.fText == b.fText; }

    // --- Path forms ------------------------------------------------------------------------
    PathType GuessPathType() const;
    bool IsAbsolutePath(PathType type) const;
    bool EndsWithSlash() const;
    void AddTrailingSeparator(const char* separator);
    void RemoveTrailingSeparator(PathType type);
    void AppendPathComponent(const char* component, PathType type, bool isFile);
    void AppendVMSComponent(const char* component, bool isFile);
    // The same with every byte of the component, a NUL too.
    void AppendPathComponent(const XString& component, PathType type, bool isFile);
    // These three may shorten the receiver by one trailing separator.
    XString SuperPath();
    XString LastPathComponent();
    XString PathFileName();
    // 0 outside, 1 the same path, 2 inside (then `remainder` gets the part below the folder).
    int IsSubPathOf(const char* folder, XString* remainder = nullptr) const;

private:
    static XString Make(std::string text);
    void AppendComponent(std::string_view component, PathType type, bool isFile);
    void AppendVMS(std::string_view component, bool isFile);

    std::string fText;
    bool fNull = true;
};
