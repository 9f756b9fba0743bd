// A group of sites (entity Group). Its sort index tells its kind and place: the special groups
// below 40 live in the store "SpecGroups" (20 Bonjour, 30 recent connections, 33 quick
// connections, 34 local favourites, 35 a separator line), the user's groups in "CloudBookmarks"
// (40 and up; 60 and up are batch groups).
#pragma once

#include "sites/store/NTreeNode.h"

class NGroupNode : public NTreeNode {
    Q_OBJECT
public:
    static constexpr int kBonjour = 20, kRecent = 30, kQuickConnect = 33, kLocalFavourites = 34,
                         kSeparator = 35, kUserGroup = 40, kBatch = 60;

    int sortIndex() const { return Value(QStringLiteral("sortIndex")).toInt(); }
    void setSortIndex(int index) { SetValue(QStringLiteral("sortIndex"), index); }
    bool isSpecialGroup() const { return Value(QStringLiteral("isSpecialGroup")).toBool(); }
    void setIsSpecialGroup(bool special) { SetValue(QStringLiteral("isSpecialGroup"), special); }
    bool isEditable() const { return Value(QStringLiteral("isEditable")).toBool(); }
    void setIsEditable(bool editable) { SetValue(QStringLiteral("isEditable"), editable); }
    bool isExpanded() const { return Value(QStringLiteral("isExpanded")).toBool(); }
    bool IsBatch() const { return sortIndex() >= kBatch; }

    // Whether its entries may be removed: the local favourites yes, Bonjour hosts no, otherwise
    // when the group is not special.
    bool childrenRemovable() const;
    // Whether the group itself may be deleted: the user's groups only.
    bool canDelete() const { return sortIndex() > 39; }

protected:
    void AwakeFromInsert() override;
};
