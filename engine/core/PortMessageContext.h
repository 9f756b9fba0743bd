// The object a channel puts first in every message (a pane, a task, a search window). Made,
// used and destroyed on the main thread; a message still queued when it is destroyed is dropped.
#pragma once

#include <memory>

class PortMessageContext {
public:
    PortMessageContext(const PortMessageContext&) = delete;
    PortMessageContext& operator=(const PortMessageContext&) = delete;

    // Told true when a channel is bound with this context; contexts that keep no such mark
    // leave it alone.
    virtual void SetHandlerActive(bool active) { (void)active; }

    // Expires when the context is destroyed.
    std::weak_ptr<const void> ContextGuard() const { return iGuard; }

protected:
    PortMessageContext() = default;
    virtual ~PortMessageContext() = default;

private:
    std::shared_ptr<const int> iGuard = std::make_shared<const int>(0);
};
