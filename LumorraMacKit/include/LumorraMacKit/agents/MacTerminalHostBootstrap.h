#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The four values the UI shell hands the terminal host on its bootstrap descriptor.
struct MacTerminalHostBootstrap {
    std::string accountID;
    std::string hostID;
    std::string managerSocketPath;
    std::string managerNonce;

    static constexpr std::size_t maxBytes = 8192;
    static constexpr std::size_t readChunkBytes = 1024;
    static constexpr std::chrono::seconds readLimit{10};
    static constexpr std::chrono::milliseconds pollStep{1000};

    // Reads `fd` to its end, blocking, and closes it in every case. None on a poll or read error, more
    // than maxBytes, or readLimit of `uptime` passing before the end; `pollStep` bounds each wait.
    static std::optional<std::string> read(int fd, const std::function<core::UptimePoint()>& uptime,
                                           std::chrono::milliseconds step = pollStep);
    // Strict JSON, one object of exactly the four keys, each a string; empty strings pass.
    static std::optional<MacTerminalHostBootstrap> parse(std::string_view bytes);
};

}  // namespace lumorra::mackit
