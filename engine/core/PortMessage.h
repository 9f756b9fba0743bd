// One message of a worker's channel as its receiver gets it on the main thread.
#pragma once

#include <QByteArray>
#include <optional>

class PortMessageContext;

struct PortMessage {
    // The context bound with the receiver: tells the receiver's panes or tasks apart.
    PortMessageContext* context = nullptr;
    // A PortMessageId.
    unsigned id = 0;
    // Absent for messages sent without data.
    std::optional<QByteArray> data;
};
