// A channel context that remembers what it was told.
#pragma once

#include "engine/core/PortMessageContext.h"

#include <vector>

namespace testutil {

class RecordingContext : public PortMessageContext {
public:
    void SetHandlerActive(bool active) override { iActiveCalls.push_back(active); }

    std::vector<bool> iActiveCalls;
};

} // namespace testutil
