/*
 * Holds one object's current and committed values and its place in a tree of parents and children.
 * Setters check the change, apply it in memory and then notify the store through NoteValueChanged,
 * so the store finds the new state in place. Both setters refuse an object that has no store or is
 * deleted, while reading still works on it.
 */
#include "platform/StoredObject.h"

#include "platform/ObjectStore.h"

StoredObject::StoredObject() = default;

StoredObject::~StoredObject() = default;

QUrl StoredObject::URI() const {
    return iStore ? iStore->URIFor(iEntity, iId) : QUrl();
}

QVariant StoredObject::Value(const QString& key) const {
    const auto it = iValues.constFind(key);
    return it == iValues.constEnd() ? QVariant() : it.value();
}

QVariant StoredObject::CommittedValue(const QString& key) const {
    const auto it = iCommitted.constFind(key);
    return it == iCommitted.constEnd() ? QVariant() : it.value();
}

bool StoredObject::SetValue(const QString& key, const QVariant& value) {
    if (!iStore || iDeleted) return false;
    const ObjectModel::Entity* entity = iStore->Model().FindEntity(iEntity);
    const ObjectModel::Attribute* attribute = entity ? entity->Find(key) : nullptr;
    if (!attribute) {
        qWarning("Object store: %s has no attribute %s", qPrintable(iEntity), qPrintable(key));
        return false;
    }
    // Coercion comes before the comparison, so a value that differs only in its kind before
    // conversion does not count as a change.
    const QVariant coerced = ObjectModel::Coerced(attribute->type, value);
    const QVariant old = iValues.value(key);
    // Null and missing read alike; a value of the same kind compares by value.
    if (old.isNull() == coerced.isNull() && (coerced.isNull() || old == coerced)) return true;
    iValues.insert(key, coerced);
    iStore->NoteValueChanged(this, key, old);
    return true;
}

// Unknown keys are skipped here without the warning SetValue would give; without a store nothing
// is taken.
void StoredObject::SetValues(const QVariantMap& values) {
    const ObjectModel::Entity* entity = iStore ? iStore->Model().FindEntity(iEntity) : nullptr;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        if (entity && entity->Find(it.key())) SetValue(it.key(), it.value());
}

bool StoredObject::SetParent(StoredObject* parent) {
    if (!iStore || iDeleted) return false;
    if (parent && (parent->iStore != iStore || parent->iDeleted)) return false;
    // Walking up from the new parent refuses the object itself and its descendants, which would
    // close a loop in the tree.
    for (StoredObject* up = parent; up; up = up->iParent)
        if (up == this) return false;
    if (parent == iParent) return true;
    if (iParent) iParent->iChildren.removeAll(this);
    iParent = parent;
    if (parent) {
        // Children stay in the order they were made.
        qsizetype at = 0;
        // Ids give the order: an object with id 5 goes between siblings 3 and 7, at index 1.
        while (at < parent->iChildren.size() && parent->iChildren[at]->iId < iId)
            ++at;
        parent->iChildren.insert(at, this);
    }
    iStore->NoteValueChanged(this, QStringLiteral("parent"), QVariant());
    return true;
}

// The raw list can still hold deleted children, so they are filtered out into a copy on each call.
QList<StoredObject*> StoredObject::Children() const {
    QList<StoredObject*> live;
    for (StoredObject* child : iChildren)
        if (!child->iDeleted) live << child;
    return live;
}
