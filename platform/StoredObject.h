// One object of an object store (ObjectStore): an entity's attribute values, its parent and its
// children. The store makes, owns and frees its objects; classes of an entity derive from this
// one and give their own start values (AwakeFromInsert) and fetch step (AwakeFromFetch).
//
// A changed value is pending until the store saves it or rolls it back. An object deleted from
// the store stays readable until the next turn of the event loop after the save or rollback that
// ended it; hold it through a QPointer (or by its URI) across turns.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

class ObjectStore;

class StoredObject : public QObject {
    Q_OBJECT
public:
    StoredObject();
    ~StoredObject() override;

    ObjectStore* Store() const { return iStore; }
    QString EntityName() const { return iEntity; }
    // Unique in its store and never used again there, also after the object was deleted.
    qint64 Id() const { return iId; }
    // The object's identifier as a URI; it names this object in this store only (see ObjectStore).
    QUrl URI() const;

    bool IsInserted() const { return iInserted; } // not saved yet
    bool IsDeleted() const { return iDeleted; }   // deleted, saved or not
    bool IsUpdated() const { return iUpdated; }   // changed since the last save

    // The attribute's value (null when none); an unknown attribute gives an invalid QVariant.
    QVariant Value(const QString& key) const;
    // Stores the value in the attribute's kind (see ObjectModel::Coerced); an unknown attribute is
    // refused (false). Observers hear of changes only (StoredObject::ValueChanged of the store).
    bool SetValue(const QString& key, const QVariant& value);
    // The value as saved last (the value at insert for a new object).
    QVariant CommittedValue(const QString& key) const;
    QVariantMap Values() const { return iValues; }
    // Takes each of the values whose key is an attribute of this object's entity.
    void SetValues(const QVariantMap& values);

    StoredObject* Parent() const { return iParent; }
    // Null or an object of the same store.
    bool SetParent(StoredObject* parent);
    // Live children (not deleted), in the order they were made.
    QList<StoredObject*> Children() const;

protected:
    // A new object: its attributes hold their initial values.
    virtual void AwakeFromInsert() {}
    // An object read from the file.
    virtual void AwakeFromFetch() {}

private:
    friend class ObjectStore;

    ObjectStore* iStore = nullptr;
    QString iEntity;
    qint64 iId = 0;
    QVariantMap iValues;
    QVariantMap iCommitted;
    StoredObject* iParent = nullptr;
    qint64 iCommittedParent = 0;
    QList<StoredObject*> iChildren;
    bool iInserted = false;
    bool iDeleted = false;
    bool iUpdated = false;
};
