// The stored form of a font: a wrapper whose archive holds the font's descriptor attributes
// ("fontAttrs") and its point size ("fontSize").
#pragma once

#include <QFont>
#include <QVariantMap>
#include <optional>

class NFontArchiver {
public:
    NFontArchiver() = default;
    static NFontArchiver FontArchiverWithFont(const QFont& font);

    const std::optional<QFont>& iFont() const { return iFont_; }
    void setIFont(const std::optional<QFont>& font) { iFont_ = font; }

    // {"fontAttrs": {"NSFontFamilyAttribute", "NSFontFaceAttribute", "NSFontSizeAttribute"},
    //  "fontSize": point size}; empty without a font.
    QVariantMap encodeWithCoder() const;

    // Without usable "fontAttrs" the wrapper holds no font. The font takes the descriptor's size,
    // or "fontSize" when that is 0. A family that is not installed gives the system font at the
    // system size, with two lines in the log.
    static NFontArchiver initWithCoder(const QVariantMap& archive);

private:
    std::optional<QFont> iFont_;
};
