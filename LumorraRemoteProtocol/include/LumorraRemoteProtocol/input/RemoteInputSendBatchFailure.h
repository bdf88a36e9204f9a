#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstddef>
#include <exception>
#include <string>

namespace lumorra::protocol {

// A batch send stopped at an event whose send threw. `sentCount` events went out before it; the
// rest can go back to the front of the buffer. The code is the underlying error's when it is a
// core::Error, else "input_send_failed".
class RemoteInputSendBatchFailure : public core::Error {
public:
    RemoteInputSendBatchFailure(std::size_t sentCount, std::exception_ptr underlying);

    std::size_t sentCount() const noexcept { return sentCount_; }
    const std::exception_ptr& underlying() const noexcept { return underlying_; }
    std::string typeName() const override { return "RemoteInputSendBatchFailure"; }

private:
    RemoteInputSendBatchFailure(std::size_t sentCount, std::exception_ptr underlying, const std::string& code,
                                const std::string& detail);

    std::size_t sentCount_;
    std::exception_ptr underlying_;
};

}  // namespace lumorra::protocol
