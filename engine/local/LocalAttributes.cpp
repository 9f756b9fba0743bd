/*
 * Reads a local item's attribute bits from one lstat call and its name, and packs label colours
 * into a 32-bit integer and back. The two jobs share no state. The colour trip is not lossless:
 * packing rounds each component to 8 bits, and unpacking raises the saturation, so a colour
 * packed, unpacked and packed again can give another number.
 */
#include "engine/local/LocalAttributes.h"

#include "engine/records/FileInfoClass.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

// NaN becomes 0 first because clamp would let it through and lround has no defined result for it.
// Halves round up here: 0.5 gives 127.5, stored as 128.
uint32_t Component(double value) {
    const double clamped = std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0);
    return static_cast<uint32_t>(std::lround(clamped * 255.0));
}

} // namespace

uint32_t LocalAttributes::GetAttributes(const QString& path, bool showHidden, const QStringList& zipTypes) {
    if (path.isEmpty()) return 0;
    struct stat st {};
    // With stat, a link would report its target's type and S_ISLNK could never hold; a link whose
    // target is gone would read as 0.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    uint32_t bits = 0;
    if (S_ISDIR(st.st_mode)) bits |= kFileFolder;
    if (S_ISLNK(st.st_mode)) bits |= kFileLink;
    const QString name = QFileInfo(path).fileName();
    if (showHidden && name.startsWith(QLatin1Char('.'))) bits |= kFileHidden;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The dot must have text on both sides: ".zip" and "a." have no extension, and "a.tar.gz" is
    // looked up as "gz". The entries of `zipTypes` therefore carry no dot.
    if (dot > 0 && dot + 1 < name.size() && zipTypes.contains(name.mid(dot + 1), Qt::CaseInsensitive))
        bits |= kFileArchive;
    return bits;
}

uint32_t LocalAttributes::NSColorToInt(const std::optional<LabelColor>& color) {
    if (!color) return 0;
    // The marker in byte 0 keeps black (1) apart from no colour (0). Red 1, green 0.5, blue 0
    // packs to 0x0080FF01.
    return 1u | Component(color->red) << 8 | Component(color->green) << 16 | Component(color->blue) << 24;
}

std::optional<LabelColor> LocalAttributes::IntToNSColor(uint32_t value) {
    if ((value & 0xFF) == 0) return std::nullopt;
    const double r = double((value >> 8) & 0xFF) / 255.0;
    const double g = double((value >> 16) & 0xFF) / 255.0;
    const double b = double((value >> 24) & 0xFF) / 255.0;
    const double brightness = std::max({r, g, b});
    const double lowest = std::min({r, g, b});
    const double range = brightness - lowest;
    // Hue in sixths of the circle; a grey has none and counts as red.
    double hue = 0;
    // A range of 0 would divide by zero below. Red 1, green 0.6, blue 0.2 has range 0.8 and hue
    // 0.5, so x is 0.5 and the result is 1, 0.5, 0. Adding 6 before fmod keeps the hue from going
    // negative when red leads and blue exceeds green.
    if (range > 0) {
        if (brightness == r)
            hue = std::fmod((g - b) / range + 6.0, 6.0);
        else if (brightness == g)
            hue = (b - r) / range + 2.0;
        else
            hue = (r - g) / range + 4.0;
    }
    // Full saturation: the weakest component drops to 0, the middle one keeps its place
    // between the others.
    const double x = brightness * (1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0));
    const double v = brightness;
    // The hue lies in 0 to below 6, so truncation gives the sector and the default is sector 5.
    switch (static_cast<int>(hue)) {
    case 0:
        return LabelColor{v, x, 0};
    case 1:
        return LabelColor{x, v, 0};
    case 2:
        return LabelColor{0, v, x};
    case 3:
        return LabelColor{0, x, v};
    case 4:
        return LabelColor{x, 0, v};
    default:
        return LabelColor{v, 0, x};
    }
}
