// The attribute bits and colour labels that local items give to file entries. This system has
// no packages and no Finder aliases: a symbolic link takes the alias bit, and no folder is a
// package.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// A label colour, each component 0-1. The interface turns it into its own colour type.
struct LabelColor {
    double red = 0;
    double green = 0;
    double blue = 0;
};

class LocalAttributes {
public:
    // The FileInfoAttrib bits of a local item: folder (never for a link, whose target is not
    // looked at), link, hidden (a name starting with '.', only when hidden items are asked
    // for) and archive (an extension among `zipTypes`, in any case). 0 when it cannot be read.
    static uint32_t GetAttributes(const QString& path, bool showHidden, const QStringList& zipTypes);

    // 0 for no colour; otherwise byte 0 is 1 and bytes 1, 2 and 3 hold red, green and blue.
    static uint32_t NSColorToInt(const std::optional<LabelColor>& color);
    // None when byte 0 is 0; else the colour of the same hue and brightness at full saturation.
    static std::optional<LabelColor> IntToNSColor(uint32_t value);
};
