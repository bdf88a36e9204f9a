#pragma once

#include "LumorraCore/async/Clock.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace lumorra::mackit {

// The network agent's plain-text log: "<UTC time, whole seconds>Z <message>\n" per write, the message as
// given. Above 1 MiB the file moves to "agent.log.1" (one old generation) before the next line. Best
// effort: every failure is swallowed, a link or a file not ours is never written, and writes from any
// thread are serialised.
class MacNetworkAgentLog {
public:
    static constexpr std::uintmax_t rotationBytes = 1'048'576;

    // Touches nothing.
    explicit MacNetworkAgentLog(std::filesystem::path file, core::Clock& clock = core::defaultClock());

    const std::filesystem::path& file() const { return file_; }

    void write(std::string_view message) noexcept;

private:
    std::filesystem::path file_;
    core::Clock* clock_;
    std::mutex mutex_;
};

}  // namespace lumorra::mackit
