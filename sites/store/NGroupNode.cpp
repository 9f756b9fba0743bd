/*
 * Decides which groups give up their entries and makes newly inserted groups editable.
 */
#include "sites/store/NGroupNode.h"

bool NGroupNode::childrenRemovable() const {
    if (sortIndex() == kLocalFavourites) return true;
    if (sortIndex() == kBonjour) return false;
    return !isSpecialGroup();
}

void NGroupNode::AwakeFromInsert() {
    NTreeNode::AwakeFromInsert();
    setIsEditable(true);
}
