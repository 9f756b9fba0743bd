/*
 * Gives a new folder entry its start values and copies an entry to another site, possibly in
 * another store.
 */
#include "sites/store/NPathNode.h"

#include "platform/ObjectStore.h"
#include "sites/store/NServerNode.h"

void NPathNode::AwakeFromInsert() {
    NTreeNode::AwakeFromInsert();
    setType(QStringLiteral("D"));
    setName(QStringLiteral("shortcut"));
    setPath(QStringLiteral(""));
}

NPathNode* NPathNode::InsertCopyWithParent(NServerNode* parent) const {
    // A parent without a store has nowhere to insert into, so the caller gets null.
    if (!parent || !parent->Store()) return nullptr;
    auto* copy = qobject_cast<NPathNode*>(parent->Store()->Insert(QStringLiteral("Path")));
    if (!copy) return nullptr;
    copy->SetParent(parent);
    copy->SetValues(Values());
    return copy;
}
