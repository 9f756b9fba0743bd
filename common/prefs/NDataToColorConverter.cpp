/*
 * Converts between stored colour archives and QColor, leaving the archive format itself to
 * UserDefaultsCollections.
 */
#include "common/prefs/NDataToColorConverter.h"

#include "common/prefs/UserDefaultsCollections.h"

#include <QColor>

QVariant NDataToColorConverter::transformedValue(const QVariant& value) const {
    if (!value.isValid()) return {};
    if (value.typeId() != QMetaType::QByteArray) return QColor(Qt::white);
    // Data that cannot be decoded gives an invalid value, not the white used for a wrong type.
    const std::optional<QColor> color = UserDefaultsCollections::ColorFromArchive(value.toByteArray());
    return color ? QVariant(*color) : QVariant();
}

QVariant NDataToColorConverter::reverseTransformedValue(const QVariant& value) const {
    if (!value.isValid()) return {};
    // The result is empty but not null, so it still counts as data.
    if (value.typeId() != QMetaType::QColor) return QByteArray("");
    return UserDefaultsCollections::ColorArchive(value.value<QColor>());
}
