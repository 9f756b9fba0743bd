/*
 * Turns colours and fonts into binary property lists and back, and keeps those bytes under keys of
 * the user defaults. Writing goes from value to archive to SetValue, and an empty archive is not
 * stored. Reading passes the bytes through ReadArchive, which gives a dictionary or nothing, and
 * then checks what the dictionary holds.
 */
#include "common/prefs/UserDefaultsCollections.h"

#include "common/prefs/NFontArchiver.h"
#include "common/prefs/PrefsDictionary.h"
#include "platform/PropertyList.h"

#include <QStringList>

namespace {

const QString kColorSpace = QStringLiteral("NSColorSpace");
const QString kRgb = QStringLiteral("NSRGB");
constexpr int kCalibratedRgb = 1;

// Empty bytes, a failed parse and a root that is no dictionary all give nullopt, so callers have
// one test to make before they look at keys.
std::optional<QVariantMap> ReadArchive(const QByteArray& archive) {
    if (archive.isEmpty()) return std::nullopt;
    const PropertyList::ReadResult read = PropertyList::Read(archive);
    if (!read.Ok() || read.value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return read.value.toMap();
}

} // namespace

QByteArray UserDefaultsCollections::ColorArchive(const QColor& color) {
    if (!color.isValid()) return {};
    // A colour held as HSV or CMYK is converted first, since the archive has only red, green, blue
    // and alpha.
    const QColor rgb = color.toRgb();
    // Nine significant digits bring a float back unchanged. Opaque red is written as "1 0 0 1".
    const QString components = QStringLiteral("%1 %2 %3 %4")
                                   .arg(rgb.redF(), 0, 'g', 9)
                                   .arg(rgb.greenF(), 0, 'g', 9)
                                   .arg(rgb.blueF(), 0, 'g', 9)
                                   .arg(rgb.alphaF(), 0, 'g', 9);
    return PropertyList::Write(QVariantMap{{kColorSpace, kCalibratedRgb}, {kRgb, components}},
                               PropertyList::Format::Binary)
        .bytes;
}

std::optional<QColor> UserDefaultsCollections::ColorFromArchive(const QByteArray& archive) {
    const std::optional<QVariantMap> map = ReadArchive(archive);
    if (!map) return std::nullopt;
    // A missing or non-numeric colour space reads as 0 and so is refused.
    if (PrefsDictionary::GetIntFromPrefsOrSetDef(*map, kColorSpace, 0) != kCalibratedRgb) return std::nullopt;
    const QStringList parts = PrefsDictionary::GetStringFromPrefsOrSetDef(*map, kRgb, QString())
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Three parts mean a colour without alpha, which then keeps the 1 preset in c[3].
    if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
    double c[4] = {0, 0, 0, 1};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        c[i] = parts[i].toDouble(&ok);
        // The test is put as a negated range so that NaN fails it too.
        if (!ok || !(c[i] >= 0.0 && c[i] <= 1.0)) return std::nullopt;
    }
    return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
}

QByteArray UserDefaultsCollections::FontArchive(const QFont& font) {
    return PropertyList::Write(NFontArchiver::FontArchiverWithFont(font).encodeWithCoder(),
                               PropertyList::Format::Binary)
        .bytes;
}

void UserDefaultsCollections::SetColor(UserDefaults& defaults, const QColor& color, const QString& key) {
    const QByteArray archive = ColorArchive(color);
    if (!archive.isEmpty()) defaults.SetValue(key, archive);
}

std::optional<QColor> UserDefaultsCollections::ColorForKey(const UserDefaults& defaults, const QString& key) {
    return ColorFromArchive(defaults.Data(key));
}

void UserDefaultsCollections::SetFont(UserDefaults& defaults, const QFont& font, const QString& key) {
    const QByteArray archive = FontArchive(font);
    if (!archive.isEmpty()) defaults.SetValue(key, archive);
}

std::optional<QFont> UserDefaultsCollections::FontForKey(const UserDefaults& defaults, const QString& key) {
    const std::optional<QVariantMap> map = ReadArchive(defaults.Data(key));
    if (!map) return std::nullopt;
    return NFontArchiver::initWithCoder(*map).iFont();
}
