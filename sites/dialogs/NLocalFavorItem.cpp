/*
 * Compares two favourites by path first, so the archive path counts only while this one's path is
 * null.
 */
#include "sites/dialogs/NLocalFavorItem.h"

bool NSpec::isEqual(const NSpec& other) const {
    if (!iPath.isNull()) return other.iPath == iPath;
    if (!iZipPath.isNull()) return !other.iZipPath.isNull() && other.iZipPath == iZipPath;
    return other.iZipPath.isNull() && other.iPath.isNull();
}
