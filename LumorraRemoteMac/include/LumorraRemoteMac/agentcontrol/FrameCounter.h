#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace lumorra::host {

// Numbers frames across every encoder of the process: ids "f_1", "f_2", ... from each start.
class FrameCounter {
public:
    static FrameCounter& shared();

    std::string nextId();

private:
    std::mutex lock_;
    std::uint64_t value_ = 0;
};

}  // namespace lumorra::host
