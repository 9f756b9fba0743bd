// The object model "AddressBook" of both site stores ("CloudBookmarks" and "SpecGroups"): the
// entities Group (NGroupNode), Server (NServerNode) and Path (NPathNode) with their attributes and
// the values new objects start with. Version 1 is the first of this program.
#pragma once

#include "platform/ObjectModel.h"

#include <memory>

class AddressBookModel {
public:
    static constexpr int kVersion = 1;
    static std::shared_ptr<const ObjectModel> Model();
};
