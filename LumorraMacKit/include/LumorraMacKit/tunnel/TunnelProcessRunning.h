#pragma once

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What a bounded program run gave back. The texts are UTF-8, invalid bytes replaced.
struct TunnelProcessOutput {
    std::int32_t status = 0;  // the exit status; 128 + the signal that ended it
    std::string standardOutput;
    std::string standardError;
    bool outputTruncated = false;  // standard output went past the limit and the rest was dropped
    bool errorTruncated = false;
    bool operator==(const TunnelProcessOutput&) const = default;
};

// Runs one program to its end within a time limit. Every exit status is an answer: callers judge it.
class TunnelProcessRunning {
public:
    virtual ~TunnelProcessRunning() = default;
    virtual core::asio::awaitable<TunnelProcessOutput> run(std::string executablePath,
                                                           std::vector<std::string> arguments,
                                                           double timeoutSeconds) const = 0;
};

}  // namespace lumorra::mackit
