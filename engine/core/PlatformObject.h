// An object of the platform side that an engine record carries without knowing its type (a
// site's store id, the details of a video upload). Copies of the record hold the same object;
// it goes away with the last holder.
#pragma once

#include <memory>

using PlatformObject = std::shared_ptr<void>;
