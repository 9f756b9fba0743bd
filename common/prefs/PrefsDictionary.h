// Typed reads of a stored preference dictionary: each gives the stored value only when it has the
// expected kind, else the caller's default. Booleans, integers and reals all count as numbers.
#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>

class PrefsDictionary {
public:
    static QString GetStringFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                              const QString& def);
    static bool GetBoolFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, bool def);
    static int64_t GetIntegerFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, int64_t def);
    // The low 32 bits of the stored number, as a cast would give them.
    static int32_t GetIntFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, int32_t def);
    static uint32_t GetUIntFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, uint32_t def);
    static float GetFloatFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, float def);

    // A secret kept in the scrambled text form (see the engine's scrambler): a string that
    // begins with the current marker is taken one byte per character, any other as UTF-8; the
    // bytes are unscrambled and read as UTF-8. A text without a marker comes back as it is.
    static QString GetPasswordFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                                const QString& def);

    // The stored string form of a secret: scrambled, one character per byte.
    static QString ScrambledPassword(const QString& secret);

    static bool IsNumber(const QVariant& value);
};
