/*
 * Reads typed settings out of a preferences map, giving the caller's default when a key is missing
 * or holds a value of the wrong type. The numeric readers accept any stored number type but do not
 * parse strings. Passwords travel as scrambled bytes held one per character, a form that
 * ScrambledPassword() writes and GetPasswordFromPrefsOrSetDef() turns back. No state is kept
 * between calls.
 */
#include "common/prefs/PrefsDictionary.h"

#include "engine/text/SecretScrambler.h"
#include "engine/text/XString.h"

#include <cmath>

namespace {

// The stored number as a 64-bit integer; a real is cut toward zero, one out of range gives no value.
bool NumberAsInteger(const QVariant& value, int64_t* out) {
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        // Casting NaN, infinity or a real beyond 64 bits to an integer is undefined; these limits
        // lie just inside 2^63, about 9.22e18.
        if (!std::isfinite(d) || d <= -9.2e18 || d >= 9.2e18) return false;
        *out = int64_t(d);
        return true;
    }
    *out = value.toLongLong();
    return true;
}

} // namespace

// A bool counts as a number, so a stored true reads as 1 through the integer readers.
bool PrefsDictionary::IsNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

QString PrefsDictionary::GetStringFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                                    const QString& def) {
    // A missing key gives an invalid QVariant, which fails the type test just as a mistyped value
    // does. A stored empty string is returned as it is.
    const QVariant value = prefs.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : def;
}

bool PrefsDictionary::GetBoolFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, bool def) {
    const QVariant value = prefs.value(key);
    if (!IsNumber(value)) return def;
    // Compared as a real so that a fraction counts as true: 0.4 would become 0 as an integer.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return value.toDouble() != 0;
    return value.toLongLong() != 0;
}

int64_t PrefsDictionary::GetIntegerFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                                     int64_t def) {
    const QVariant value = prefs.value(key);
    int64_t n = 0;
    return IsNumber(value) && NumberAsInteger(value, &n) ? n : def;
}

int32_t PrefsDictionary::GetIntFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, int32_t def) {
    const QVariant value = prefs.value(key);
    int64_t n = 0;
    // Keeps the low 32 bits instead of clamping: 4294967295 reads as -1.
    return IsNumber(value) && NumberAsInteger(value, &n) ? int32_t(uint32_t(uint64_t(n))) : def;
}

uint32_t PrefsDictionary::GetUIntFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                                   uint32_t def) {
    const QVariant value = prefs.value(key);
    int64_t n = 0;
    return IsNumber(value) && NumberAsInteger(value, &n) ? uint32_t(uint64_t(n)) : def;
}

float PrefsDictionary::GetFloatFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, float def) {
    const QVariant value = prefs.value(key);
    return IsNumber(value) ? float(value.toDouble()) : def;
}

QString PrefsDictionary::GetPasswordFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                                      const QString& def) {
    const QVariant value = prefs.value(key);
    if (value.typeId() != QMetaType::QString) return def;
    const QString stored = value.toString();
    QByteArray bytes;
    // The first character tells the two stored forms apart. The range test comes before the
    // narrowing, since a character above 0xFF would lose its high bits and might pass for a
    // marker.
    if (!stored.isEmpty() && stored.at(0).unicode() < 0x100 &&
        IsScrambledMarker(char(stored.at(0).unicode()))) {
        bytes.reserve(stored.size());
        for (QChar c : stored)
            bytes.append(char(c.unicode() & 0xFF));
    } else {
        bytes = stored.toUtf8();
    }
    XString secret = XString::FromBytes(bytes.constData(), size_t(bytes.size()));
    UnscrambleSecret(secret);
    return QString::fromUtf8(secret.CStr(), qsizetype(secret.Length()));
}

QString PrefsDictionary::ScrambledPassword(const QString& secret) {
    const QByteArray clear = secret.toUtf8();
    XString text = XString::FromBytes(clear.constData(), size_t(clear.size()));
    ScrambleSecret(text);
    // Latin-1 maps every byte to one character, 0xC3 to U+00C3, and the reader masks it back.
    // Decoding as UTF-8 could replace invalid sequences and lose the secret.
    return QString::fromLatin1(text.CStr(), qsizetype(text.Length()));
}
