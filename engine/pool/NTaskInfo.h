// What a queued task's owner hangs on it (for the transfer queue, the task's row). The task
// only keeps it and hands it back; a row of the queue also tells the task about lost
// connections (NTaskRow).
#pragma once

class NTaskInfo {
public:
    NTaskInfo() = default;
    NTaskInfo(const NTaskInfo&) = delete;
    NTaskInfo& operator=(const NTaskInfo&) = delete;
    virtual ~NTaskInfo() = default;
};
