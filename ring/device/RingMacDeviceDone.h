#pragma once

#include "LumorraCore/async/Promise.h"
#include "ring/device/RingMacDevice.h"

#include <exception>
#include <string>

namespace lumorra::ring {

// A command's result for its caller: the first value or error wins, and the caller is resumed on its own
// executor.
class RingMacDevice::Done {
public:
    void succeed(std::string json) { promise_.setValue(std::move(json)); }
    void fail(std::exception_ptr error) { promise_.setError(std::move(error)); }
    core::Promise<std::string>& promise() { return promise_; }

private:
    core::Promise<std::string> promise_;
};

}  // namespace lumorra::ring
