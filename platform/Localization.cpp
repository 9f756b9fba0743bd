#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Each area of the program keeps its texts in a table of its own; together they are one table.
QHash<QString, QString> LoadTable() {
    QHash<QString, QString> table;
    const QDir dir(QStringLiteral(":/strings"));
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            table.insert(it.key(), it.value().toString());
    }
    return table;
}

// Loaded once, on first use, from any thread (static initialisation is thread-safe).
const QHash<QString, QString>& Table() {
    static const QHash<QString, QString> table = LoadTable();
    return table;
}

} // namespace

namespace Localization {

QString Text(const QString& key) {
    const auto& table = Table();
    auto it = table.constFind(key);
    return it == table.constEnd() ? key : *it;
}

bool Has(const QString& key) {
    return Table().contains(key);
}

} // namespace Localization
