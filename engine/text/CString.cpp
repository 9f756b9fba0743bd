/*
 * Holds the conversions, comparisons, formatting and path edits of a string in which null means
 * "no value". QString treats null and "" as equal and some calls may return either, so the code
 * restores the difference by hand wherever a result could lose it. The FormatWith methods replace
 * null arguments and pass through Format to Substitute, which scans the format once and builds a
 * new string.
 */
#include "engine/text/CString.h"

#include "platform/Localization.h"
#include "platform/PathRules.h"

#include <QStringDecoder>
#include <cstring>

namespace {

bool IsAscii(const char* text) {
    // The cast matters where char is signed, as bytes of 0x80 and above would be negative and pass
    // the test.
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

// A null argument shows as "?", as the message texts expect something in its place.
QString ArgText(const QString& arg) {
    return arg.isNull() ? QStringLiteral("?") : arg;
}

// Substitutes "%@"/"%s" (in turn or as "%n$@"/"%n$s") and "%%"; leaves every other '%'
// sequence, and placeholders without an argument, as they stand. The format is the user's or a
// translator's text, so it is never handed to a printf-style formatter.
QString Substitute(const QString& format, const QString* args, int count) {
    QString out;
    out.reserve(format.size() + 32);
    // Counts only placeholders taken in turn; positional ones do not advance it. With the
    // arguments a and b, "%2$@ %@" gives "b a".
    int next = 0;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format[i];
        // A '%' at the very end has nothing after it to read and is copied like any other
        // character.
        if (c != QLatin1Char('%') || i + 1 >= n) {
            out.append(c);
            continue;
        }
        const QChar d = format[i + 1];
        if (d == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            ++i;
            continue;
        }
        if (d == QLatin1Char('@') || d == QLatin1Char('s')) {
            if (next < count) {
                // Arguments go straight to the output and are not scanned again, so a "%@" inside
                // a file name stays as it is.
                out.append(args[next++]);
                ++i;
            } else {
                // Only the '%' is written; the next turn of the loop copies the letter.
                out.append(c);
            }
            continue;
        }
        // Positional: '%', digits, '$', then '@' or 's'.
        qsizetype j = i + 1;
        int position = 0;
        // Stopping once the number reaches 100 keeps it below 1000, so a long run of digits cannot
        // overflow. In "%1234$@" it stops at 123, finds '4' instead of '$', and the text stays as
        // written.
        while (j < n && format[j].isDigit() && position < 100)
            position = position * 10 + format[j++].digitValue();
        // The bounds on j keep the read of the letter after '$' inside the text. With two
        // arguments, "%0$@" and "%3$s" fail the position test and are left alone.
        if (j > i + 1 && j + 1 < n && format[j] == QLatin1Char('$') &&
            (format[j + 1] == QLatin1Char('@') || format[j + 1] == QLatin1Char('s')) && position >= 1 &&
            position <= count) {
            out.append(args[position - 1]);
            i = j + 1;
            continue;
        }
        // Not a placeholder: just the '%' is written and scanning goes on after it, so "%5d" comes
        // out unchanged.
        out.append(c);
    }
    return out;
}

// Path rules may hand back a null string for "": a non-null value keeps giving non-null.
QString NotNull(QString s) {
    return s.isNull() ? QString(QLatin1String("")) : s;
}

} // namespace

CString::CString(const char* text, StringEncoding encoding) {
    if (!text) return;
    const size_t length = std::strlen(text);
    switch (encoding) {
    case kStringEncodingUTF8: {
        // Stateless makes a sequence cut off at the end count as an error instead of being held
        // back for a later call.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        // Decoding happens in this conversion to QString, so hasError() has to be asked after it.
        QString decoded = decoder(QByteArrayView(text, static_cast<qsizetype>(length)));
        if (!decoder.hasError()) fValue = decoded.isNull() ? QString(QLatin1String("")) : decoded;
        return;
    }
    case kStringEncodingISOLatin1:
        // Every byte is a valid Latin-1 character, so this case cannot fail.
        fValue = QString::fromLatin1(text, static_cast<qsizetype>(length));
        if (fValue.isNull()) fValue = QLatin1String("");
        return;
    case kStringEncodingASCII:
        AssignText(text);
        return;
    default: {
        // Fail is requested so that invalid bytes are not replaced by substitute characters;
        // without a converter the value stays null.
        const auto decoder =
            CTextConverter::Make(encoding, CTextConverter::Direction::Decode, CTextConverter::Invalid::Fail);
        if (decoder) fValue = decoder->Decode(text, length);
        return;
    }
    }
}

void CString::AssignText(const char* text) {
    if (!text || !IsAscii(text)) {
        fValue = QString();
        return;
    }
    fValue = QString::fromLatin1(text);
    if (fValue.isNull()) fValue = QLatin1String("");
}

void CString::Append(const CString& other) {
    if (other.fValue.isNull()) return;
    if (fValue.isNull())
        fValue = other.fValue;
    else
        fValue.append(other.fValue);
}

CString CString::Concat(const CString& a, const CString& b) {
    CString result(a);
    result.Append(b);
    return result;
}

CString CString::Concat(const QString& a, const CString& b) {
    return Concat(CString(a), b);
}

CString CString::Concat(const CString& a, const QString& b) {
    return Concat(a, CString(b));
}

bool CString::IsEqualCFString(const QString& string) const {
    // QString's == calls null and "" equal, so null is settled before comparing.
    if (fValue.isNull() || string.isNull()) return fValue.isNull() && string.isNull();
    return fValue == string;
}

XString CString::ToXString() const {
    XString out;
    out.AssignCFString(fValue);
    return out;
}

long CString::Find(const QString& string) const {
    // Without this test, looking for "" in an empty value would give 0 instead of -1.
    if (fValue.isEmpty()) return -1;
    return static_cast<long>(fValue.indexOf(string));
}

bool CString::SetLocalized(const QString& key) {
    // An empty key leaves the current value as it was.
    if (key.isEmpty()) return false;
    fValue = Localization::Text(key);
    return !fValue.isNull();
}

bool CString::Format(const QString* args, int count) {
    if (fValue.isNull()) return false;
    // Null arguments are expected to be replaced by now; Format does not do it.
    fValue = Substitute(fValue, args, count);
    return true;
}

bool CString::FormatWith1(const QString& a1) {
    // The arguments are copied before the value is replaced, so this string's own Value() may be
    // passed.
    const QString args[] = {ArgText(a1)};
    return Format(args, 1);
}

bool CString::FormatWith2(const QString& a1, const QString& a2) {
    const QString args[] = {ArgText(a1), ArgText(a2)};
    return Format(args, 2);
}

bool CString::FormatWith3(const QString& a1, const QString& a2, const QString& a3) {
    const QString args[] = {ArgText(a1), ArgText(a2), ArgText(a3)};
    return Format(args, 3);
}

bool CString::FormatWithText(const char* text) {
    if (fValue.isNull()) return false;
    // Tested here because Format returns true even when it substitutes nothing.
    if (!fValue.contains(QLatin1String("%s")) && !fValue.contains(QLatin1String("%@"))) return false;
    const QString args[] = {text ? QString::fromUtf8(text) : QStringLiteral("?")};
    return Format(args, 1);
}

void CString::RemoveTrailingSeparator(PathType type) {
    const qsizetype n = fValue.size();
    // Takes off one separator at most. The minimum lengths protect roots: "/" has 1 character and
    // "C:\" has 3, so both stay, while "/a/" becomes "/a". A guessed type tries '/' first and then
    // '\'.
    if ((type == kPathGuess || type == kPathUnix) && n >= 2 && fValue.endsWith(QLatin1Char('/'))) {
        fValue.chop(1);
        return;
    }
    if ((type == kPathGuess || type == kPathDos) && n >= 4 && fValue.endsWith(QLatin1Char('\\')))
        fValue.chop(1);
}

CString CString::LastPathComponent() const {
    if (fValue.isNull()) return CString();
    return CString(NotNull(PathRules::LastComponent(fValue)));
}

CString CString::DeletingLastPathComponent() const {
    if (fValue.isNull()) return CString();
    return CString(NotNull(PathRules::DeletingLastComponent(fValue)));
}

void CString::CutLinkArrow() {
    const qsizetype arrow = fValue.indexOf(QLatin1Char('>'));
    // Covers a missing arrow (-1) as well as one too near the start to have a name before it.
    if (arrow < 2) return;
    qsizetype start = arrow;
    // Walks back over the blanks and dashes before the arrow. In "name -> target" the '>' is at 6
    // and the walk stops at 4, which leaves "name".
    while (start > 0) {
        const QChar c = fValue[start - 1];
        if (c != QLatin1Char(' ') && c != QLatin1Char('-') && c != QLatin1Char('>')) break;
        --start;
    }
    // When nothing but arrow characters comes before, one character is kept so that the result is
    // not empty: "-->x" becomes "-".
    fValue.truncate(start > 0 ? start : 1);
}
