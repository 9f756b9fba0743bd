#include "sites/store/NServerNode1.h"

#include "platform/ObjectStore.h"
#include "sites/store/AddressBookModel.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NServerNode.h"

const QStringList& NServerNode1::CodingKeys() {
    static const QStringList keys = {
        QStringLiteral("address"),      QStringLiteral("name"),        QStringLiteral("user"),
        QStringLiteral("password"),     QStringLiteral("rfolder"),     QStringLiteral("lfolder"),
        QStringLiteral("protocol"),     QStringLiteral("passive"),     QStringLiteral("proxy"),
        QStringLiteral("proxySet"),     QStringLiteral("proxyVal"),    QStringLiteral("keepAlive"),
        QStringLiteral("keepAliveVal"), QStringLiteral("convertNN"),   QStringLiteral("chmod"),
        QStringLiteral("chmodVal"),     QStringLiteral("osType"),      QStringLiteral("http"),
        QStringLiteral("encoding"),     QStringLiteral("getFilePath"), QStringLiteral("protC"),
        QStringLiteral("date")};
    return keys;
}

NServerNode1 NServerNode1::FromMap(const QVariantMap& map) {
    NServerNode1 record;
    const ObjectModel::Entity* server = AddressBookModel::Model()->FindEntity(QStringLiteral("Server"));
    for (const QString& key : CodingKeys()) {
        if (!map.contains(key)) continue;
        const ObjectModel::Attribute* attribute = server ? server->Find(key) : nullptr;
        // Values of another kind than the attribute's are passed over.
        record.iValues.insert(key, attribute ? ObjectModel::Coerced(attribute->type, map.value(key))
                                             : map.value(key));
    }
    return record;
}

QVariantMap NServerNode1::ToMap() const {
    QVariantMap map;
    for (const QString& key : CodingKeys())
        if (iValues.contains(key)) map.insert(key, iValues.value(key));
    return map;
}

NServerNode* NServerNode1::InsertCopyWithParent(NGroupNode* group) const {
    if (!group || !group->Store()) return nullptr;
    auto* site = qobject_cast<NServerNode*>(group->Store()->Insert(QStringLiteral("Server")));
    if (!site) return nullptr;
    site->SetParent(group);
    site->SetValues(iValues);
    if (site->StoredName().isEmpty()) site->setName(address());
    site->GiveOwnSecrets();
    return site;
}
