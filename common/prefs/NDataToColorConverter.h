// The value transformer through which colour controls edit colours stored as archives.
#pragma once

#include <QVariant>

class NDataToColorConverter {
public:
    // Data in the store, a QColor in the control.
    static QMetaType::Type transformedValueClass() { return QMetaType::QByteArray; }
    static bool allowsReverseTransformation() { return true; }

    // Nothing gives nothing; a value that is no data gives white; data gives its colour (nothing
    // when it holds none).
    QVariant transformedValue(const QVariant& value) const;
    // Nothing gives nothing; a colour gives its archive; anything else empty data.
    QVariant reverseTransformedValue(const QVariant& value) const;
};
