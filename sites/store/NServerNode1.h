// A site record that lives in memory only (a Bonjour host, a local favourite, a peer's site, a
// dragged site): the attributes of a stored site by name, without a store. Two records are the
// same when their names are, so a set holds one record per name.
#pragma once

#include "sites/store/NServerFields.h"

#include <QDateTime>
#include <QVariantMap>

class NGroupNode;
class NServerNode;

class NServerNode1 : public NServerFields {
public:
    // The names of the record's keyed form, each an attribute's own name.
    static const QStringList& CodingKeys();

    NServerNode1() = default;
    // The keyed form (CodingKeys); other keys are passed over.
    static NServerNode1 FromMap(const QVariantMap& map);
    QVariantMap ToMap() const;

    QVariant Field(const QString& key) const override { return iValues.value(key); }
    void SetField(const QString& key, const QVariant& value) override { iValues.insert(key, value); }

    QString name() const { return iValues.value(QStringLiteral("name")).toString(); }
    void setName(const QString& name) { SetField(QStringLiteral("name"), name); }
    void setAddress(const QString& address) { SetField(QStringLiteral("address"), address); }
    QDateTime date() const { return iValues.value(QStringLiteral("date")).toDateTime(); }

    // A stored site in `group` with every attribute of this record that a site has (never
    // children); its name is the address when this record has none.
    NServerNode* InsertCopyWithParent(NGroupNode* group) const;

    bool canRemove() const { return proxy() < 900; }
    bool operator==(const NServerNode1& other) const { return name() == other.name(); }

private:
    QVariantMap iValues;
};

inline size_t qHash(const NServerNode1& record, size_t seed = 0) {
    return qHash(record.name(), seed);
}
