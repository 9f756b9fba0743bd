// The common base of the site stores' objects: a name, a date (set when the object is made; the
// last use of a recent or quick connection) and the tree of parent and children (a Server's
// parent is a Group, a Path's parent is a Server).
#pragma once

#include "platform/StoredObject.h"

#include <QDateTime>

class NTreeNode : public StoredObject {
    Q_OBJECT
public:
    // The stored name, or "no name" when none is stored.
    virtual QString name() const;
    virtual void setName(const QString& name);
    QString StoredName() const { return Value(QStringLiteral("name")).toString(); }
    QDateTime date() const { return Value(QStringLiteral("date")).toDateTime(); }
    void setDate(const QDateTime& date) { SetValue(QStringLiteral("date"), date); }

    NTreeNode* parent() const { return qobject_cast<NTreeNode*>(Parent()); }
    QList<NTreeNode*> children() const;

protected:
    void AwakeFromInsert() override;
};
