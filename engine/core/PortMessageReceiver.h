// The main-thread object that a channel delivers its messages to. A receiver is made, used and
// destroyed on the main thread; a message still queued when it is destroyed is dropped.
#pragma once

#include "engine/core/PortMessage.h"

#include <memory>

class PortMessageReceiver {
public:
    PortMessageReceiver(const PortMessageReceiver&) = delete;
    PortMessageReceiver& operator=(const PortMessageReceiver&) = delete;

    virtual void CocoaResponseHandler(const PortMessage& message) = 0;

    // Expires when the receiver is destroyed.
    std::weak_ptr<const void> ReceiverGuard() const { return iGuard; }

protected:
    PortMessageReceiver() = default;
    virtual ~PortMessageReceiver() = default;

private:
    std::shared_ptr<const int> iGuard = std::make_shared<const int>(0);
};
