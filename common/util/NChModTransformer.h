// A permission number in the site store, three octal digits in the editor (420 shows as "644").
#pragma once

#include <QString>
#include <QVariant>

class NChModTransformer {
public:
    static QString Name() { return QStringLiteral("NChModTransformer"); }
    static QMetaType::Type transformedValueClass() { return QMetaType::Int; }
    static bool allowsReverseTransformation() { return true; }

    // Nothing gives nothing; else the number's low 16 bits written with at least three octal digits.
    QVariant transformedValue(const QVariant& number) const;
    // Nothing gives nothing; else the text read as an octal number (blanks and a sign in front
    // allowed, reading stops at the first other character, nothing readable is 0), cut to 16 bits.
    QVariant reverseTransformedValue(const QVariant& text) const;
};
