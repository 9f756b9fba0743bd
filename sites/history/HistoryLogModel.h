// The object model "HistoryLog" of the history store: Log (one event: its item, command code,
// finish status, result text, start and end) and Server_ID (one per user and server, its key
// "user@server"); a Log's parent is the Server_ID it belongs to, so deleting a server record
// deletes its entries with it.
#pragma once

#include "platform/ObjectModel.h"

#include <memory>

class HistoryLogModel {
public:
    static constexpr int kVersion = 1;
    static std::shared_ptr<const ObjectModel> Model();
};
