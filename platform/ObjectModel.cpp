/*
 * Holds the entity descriptions of a store and converts loose values to the attribute types.
 * AddEntity checks everything before it appends, so a refused entity leaves the model unchanged.
 * Lookups are linear and case-sensitive, and answer null for an unknown name.
 */
#include "platform/ObjectModel.h"

#include <QDateTime>

const ObjectModel::Attribute* ObjectModel::Entity::Find(const QString& attribute) const {
    for (const Attribute& a : attributes)
        if (a.name == attribute) return &a;
    return nullptr;
}

ObjectModel::ObjectModel(const QString& name, int version) : iName(name), iVersion(version) {}

bool ObjectModel::IsIdentifier(const QString& name) {
    // The empty test comes first because name[0] needs a character.
    if (name.isEmpty() || name.size() > 64 || name[0].isDigit()) return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_')) return false;
    return true;
}

bool ObjectModel::AddEntity(const QString& name, const QList<Attribute>& attributes, Factory make) {
    if (!IsIdentifier(name) || FindEntity(name)) return false;
    for (const Attribute& a : attributes) {
        // "id" and "parent" are the store's own columns.
        if (!IsIdentifier(a.name) || a.name == QLatin1String("id") || a.name == QLatin1String("parent"))
            return false;
    }
    iEntities.append({name, attributes, std::move(make)});
    return true;
}

// The pointer leads into the entity list, so a later AddEntity may invalidate it.
const ObjectModel::Entity* ObjectModel::FindEntity(const QString& name) const {
    for (const Entity& e : iEntities)
        if (e.name == name) return &e;
    return nullptr;
}

QVariant ObjectModel::Coerced(Type type, const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QVariant();
    switch (type) {
    case Type::String:
        if (value.typeId() == QMetaType::QByteArray) return QString::fromUtf8(value.toByteArray());
        return value.canConvert<QString>() ? QVariant(value.toString()) : QVariant();
    case Type::Integer: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        if (ok) return number;
        // Second try for texts with a fraction: "3.7" is no whole number, is read as 3.7 and cut
        // to 3. "abc" fails both times and gives null.
        const double real = value.toDouble(&ok);
        return ok ? QVariant(qlonglong(real)) : QVariant();
    }
    case Type::Boolean:
        // QVariant's own rule takes nearly any non-empty text as true. Here only three words do: "
        // Yes " is true, "on" is false.
        if (value.typeId() == QMetaType::QString) {
            const QString text = value.toString().trimmed().toLower();
            return text == QLatin1String("1") || text == QLatin1String("yes") ||
                   text == QLatin1String("true");
        }
        return value.toBool();
    case Type::Double: {
        bool ok = false;
        const double real = value.toDouble(&ok);
        return ok ? QVariant(real) : QVariant();
    }
    case Type::Date:
        // Only real date-times are taken, and turned to UTC; a date written as text gives null.
        if (value.typeId() == QMetaType::QDateTime) return value.toDateTime().toUTC();
        return QVariant();
    case Type::Data:
        if (value.typeId() == QMetaType::QByteArray) return value.toByteArray();
        // Text becomes UTF-8 bytes, the reverse of what the String case does with bytes.
        if (value.typeId() == QMetaType::QString) return value.toString().toUtf8();
        return QVariant();
    }
    return QVariant();
}
