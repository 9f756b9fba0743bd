// A saved folder of a site (entity Path): its name, the folder and its kind ("D").
#pragma once

#include "sites/store/NTreeNode.h"

class NServerNode;

class NPathNode : public NTreeNode {
    Q_OBJECT
public:
    QString path() const { return Value(QStringLiteral("path")).toString(); }
    void setPath(const QString& path) { SetValue(QStringLiteral("path"), path); }
    QString type() const { return Value(QStringLiteral("type")).toString(); }
    void setType(const QString& type) { SetValue(QStringLiteral("type"), type); }

    // A copy of this folder under `parent`, in the parent's store.
    NPathNode* InsertCopyWithParent(NServerNode* parent) const;

protected:
    void AwakeFromInsert() override;
};
