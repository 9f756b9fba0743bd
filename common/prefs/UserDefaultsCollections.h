// Colours and fonts kept in the user defaults as data: a binary property list of our own.
// A colour: {"NSColorSpace": 1, "NSRGB": "red green blue alpha"} (calibrated RGB, 0 to 1).
// A font: the archive of an NFontArchiver holding it.
#pragma once

#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <optional>

class UserDefaultsCollections {
public:
    // Stores the colour's archive under the key; an invalid colour leaves the key as it was.
    static void SetColor(UserDefaults& defaults, const QColor& color, const QString& key);
    // Nothing when the key holds no data or data that is no colour archive.
    static std::optional<QColor> ColorForKey(const UserDefaults& defaults, const QString& key);

    static void SetFont(UserDefaults& defaults, const QFont& font, const QString& key);
    // The font of a stored wrapper; nothing for a wrapper without a font or for other data.
    static std::optional<QFont> FontForKey(const UserDefaults& defaults, const QString& key);

    // Empty data for an invalid colour.
    static QByteArray ColorArchive(const QColor& color);
    static std::optional<QColor> ColorFromArchive(const QByteArray& archive);
    static QByteArray FontArchive(const QFont& font);
};
