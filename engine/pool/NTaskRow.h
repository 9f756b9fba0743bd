// A row of the transfer queue as a task sees it: the row was queued again because its
// connection was lost. Such a row waits for a client that is already connected instead of
// opening one more connection to a server that just dropped one.
#pragma once

#include "engine/pool/NTaskInfo.h"

class NTaskRow : public NTaskInfo {
public:
    virtual bool iConnClosed() const = 0;
    virtual void setIConnClosed(bool closed) = 0;
};
