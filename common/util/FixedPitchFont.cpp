/*
 * Picks a fixed-pitch family and builds a normal-weight font of the asked size from it.
 * FixedPitchFont supplies the system family and a test on the font database; ChooseFixedPitchFont
 * itself sees the database only through that test.
 */
#include "common/util/FixedPitchFont.h"

#include <QFontDatabase>
#include <QStringList>

QFont ChooseFixedPitchFont(const QString& systemFamily, qreal pointSize,
                           const std::function<bool(const QString&)>& fixedPitch) {
    // DejaVu Sans Mono comes with the install script (fonts-dejavu-core); the others with common
    // desktops.
    const QStringList fallbacks = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                   QStringLiteral("Noto Mono"), QStringLiteral("Ubuntu Mono"),
                                   QStringLiteral("Courier New")};
    QString chosen = systemFamily;
    if (systemFamily.isEmpty() || !fixedPitch(systemFamily)) {
        // The list is in order of preference, as the first family to pass ends the search.
        for (const QString& family : fallbacks) {
            if (fixedPitch(family)) {
                chosen = family;
                break;
            }
        }
    }
    QFont font(chosen);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Normal);
    return font;
}

QFont FixedPitchFont(qreal pointSize) {
    const QString system = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return ChooseFixedPitchFont(system, pointSize, [](const QString& family) {
        // A family that is not installed must answer no, so its presence is checked before its
        // pitch.
        return QFontDatabase::hasFamily(family) && QFontDatabase::isFixedPitch(family);
    });
}
