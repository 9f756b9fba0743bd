// The description of what an object store keeps: named entities, each with typed attributes and
// the value a new object starts with, and the class that stands for its objects. Every object may
// have one parent object in the same store; its children are the inverse of that.
//
// A model has a name and a version. A store remembers both: a store of another model is refused,
// one of a newer version too; one of an older version is brought up to this one when it opens
// (missing entities and attributes are added, then the model's upgrade step runs).
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

class ObjectStore;
class StoredObject;

class ObjectModel {
public:
    enum class Type { String, Integer, Boolean, Double, Date, Data };

    struct Attribute {
        QString name;
        Type type = Type::String;
        QVariant initial; // the value of a new object; invalid: none
    };

    using Factory = std::function<StoredObject*()>;

    struct Entity {
        QString name;
        QList<Attribute> attributes;
        Factory make; // empty: a plain StoredObject
        const Attribute* Find(const QString& attribute) const;
    };

    // Runs once when a store of an older version has been opened and its objects loaded;
    // whatever it changes is saved with the new version.
    using Upgrade = std::function<void(ObjectStore& store, int fromVersion)>;

    ObjectModel(const QString& name, int version);

    QString Name() const { return iName; }
    int Version() const { return iVersion; }

    // Entity and attribute names are identifiers of our own (letters, digits, '_'); others are
    // refused (false), since they name the tables and columns of the store.
    bool AddEntity(const QString& name, const QList<Attribute>& attributes, Factory make = {});
    const Entity* FindEntity(const QString& name) const;
    const QList<Entity>& Entities() const { return iEntities; }

    void SetUpgrade(Upgrade upgrade) { iUpgrade = std::move(upgrade); }
    const Upgrade& UpgradeStep() const { return iUpgrade; }

    // A value in the attribute's kind: numbers and texts of another kind are converted, anything
    // that does not convert is null.
    static QVariant Coerced(Type type, const QVariant& value);
    static bool IsIdentifier(const QString& name);

private:
    QString iName;
    int iVersion;
    QList<Entity> iEntities;
    Upgrade iUpgrade;
};
