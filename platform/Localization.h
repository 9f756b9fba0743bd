// The application's strings table: localisation keys to English texts.
#pragma once

#include <QString>

// Marks a localisation key in the code, so that the strings-table test finds every key in use.
#define MLOC(key) key

namespace Localization {

// The text behind a key; the key itself when the table has none.
QString Text(const QString& key);

// Whether the table has a text for the key.
bool Has(const QString& key);

} // namespace Localization
