#pragma once

#include <cstdint>
#include <string>

namespace lumorra::mackit {

// Why the exec agent handed nothing over: one line for standard error and the exit status.
struct ExecAgentFailure {
    std::string message;
    std::int32_t code = 0;

    bool operator==(const ExecAgentFailure&) const = default;
};

}  // namespace lumorra::mackit
