#include "sites/store/NTreeNode.h"

QString NTreeNode::name() const {
    const QString stored = StoredName();
    return stored.isEmpty() ? QStringLiteral("no name") : stored;
}

void NTreeNode::setName(const QString& name) {
    SetValue(QStringLiteral("name"), name);
}

QList<NTreeNode*> NTreeNode::children() const {
    QList<NTreeNode*> nodes;
    for (StoredObject* child : Children())
        if (auto* node = qobject_cast<NTreeNode*>(child)) nodes << node;
    return nodes;
}

void NTreeNode::AwakeFromInsert() {
    setDate(QDateTime::currentDateTimeUtc());
}
