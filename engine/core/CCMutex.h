// A plain mutex, the base of every locked value.
#pragma once

#include <mutex>

class CCMutex {
public:
    std::mutex iMutex;
};
