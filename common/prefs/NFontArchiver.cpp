/*
 * Converts a font to a property map and back. encodeWithCoder writes family, face and size under
 * the keys below, and initWithCoder reads the same keys, falling back step by step when parts are
 * missing. The keys are the storage format, so changing one makes stored fonts unreadable.
 */
#include "common/prefs/NFontArchiver.h"

#include "common/prefs/PrefsDictionary.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QtDebug>

namespace {

const QString kFontAttrs = QStringLiteral("fontAttrs");
const QString kFontSize = QStringLiteral("fontSize");
const QString kFamily = QStringLiteral("NSFontFamilyAttribute");
const QString kFace = QStringLiteral("NSFontFaceAttribute");
const QString kSize = QStringLiteral("NSFontSizeAttribute");

// The font database needs a GUI application; without one a name cannot be checked and is taken
// as it stands.
bool FontInstalled(const QString& family) {
    // The cast also gives null when no application object exists at all.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

} // namespace

NFontArchiver NFontArchiver::FontArchiverWithFont(const QFont& font) {
    NFontArchiver archiver;
    archiver.iFont_ = font;
    return archiver;
}

QVariantMap NFontArchiver::encodeWithCoder() const {
    if (!iFont_) return {};
    // A font sized in pixels reports a point size of -1; it is stored as 0, which the reader takes
    // as "no size".
    const double size = iFont_->pointSizeF() > 0 ? iFont_->pointSizeF() : 0.0;
    QVariantMap attrs{{kFamily, iFont_->family()}, {kSize, size}};
    if (!iFont_->styleName().isEmpty()) attrs.insert(kFace, iFont_->styleName());
    // The size is a 32-bit float in the archive.
    return {{kFontAttrs, attrs}, {kFontSize, double(float(size))}};
}

NFontArchiver NFontArchiver::initWithCoder(const QVariantMap& archive) {
    NFontArchiver archiver;
    const QVariant attrsValue = archive.value(kFontAttrs);
    if (attrsValue.typeId() != QMetaType::QVariantMap) return archiver;
    const QVariantMap attrs = attrsValue.toMap();
    const QString family = PrefsDictionary::GetStringFromPrefsOrSetDef(attrs, kFamily, QString());
    if (family.isEmpty()) return archiver;

    double size = PrefsDictionary::IsNumber(attrs.value(kSize)) ? attrs.value(kSize).toDouble() : 0.0;
    // Written as a negation so that a NaN also falls through to "fontSize".
    if (!(size > 0)) size = PrefsDictionary::GetFloatFromPrefsOrSetDef(archive, kFontSize, 0.0f);
    if (!FontInstalled(family)) {
        qWarning().noquote() << QStringLiteral("Font not found! (%1)").arg(family);
        // Only reached with a GUI application, since FontInstalled accepts every name without one.
        // The stored face and size are dropped here.
        archiver.iFont_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        qWarning().noquote() << QStringLiteral("Replacing by system font");
        return archiver;
    }
    QFont font(family);
    const QString face = PrefsDictionary::GetStringFromPrefsOrSetDef(attrs, kFace, QString());
    if (!face.isEmpty()) font.setStyleName(face);
    // A size outside this range is ignored and the font keeps Qt's default size.
    if (size > 0 && size < 10000) font.setPointSizeF(size);
    archiver.iFont_ = font;
    return archiver;
}
