// Small helpers shared by the fuzz targets: taking leading bytes of the input as switches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The input left after the switch bytes taken from its front.
struct Input {
    const uint8_t* data;
    size_t size;

    // The next byte as a switch (0 when the input is used up).
    uint8_t Take() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
};

} // namespace fuzz
