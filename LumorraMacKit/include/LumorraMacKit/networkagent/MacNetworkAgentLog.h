#pragma once

#include "LumorraCore/async/Clock.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The network agent's plain-text log: "<UTC time, whole seconds>Z <message>\n" per write, the message with
// its control characters escaped, so that outside text in it (a cloud's reason, a peer's name, a path)
// cannot start a line of its own. Above 1 MiB the file moves to "agent.log.1" (one old generation) before
// the next line. Best effort: every failure is swallowed, a link, a FIFO or a file not ours is never
// written, the file is kept 0600, and writes from any thread are serialised.
class MacNetworkAgentLog {
public:
    static constexpr std::uintmax_t rotationBytes = 1'048'576;

    // Touches nothing.
    explicit MacNetworkAgentLog(std::filesystem::path file, core::Clock& clock = core::defaultClock());

    const std::filesystem::path& file() const { return file_; }

    void write(std::string_view message) noexcept;

    // `message` as one line: "\\" for a backslash, "\n", "\r", "\t", "\xNN" for another C0 control or DEL,
    // "\u00NN" for a C1 control; everything else as it is.
    static std::string escaped(std::string_view message);

private:
    std::filesystem::path file_;
    core::Clock* clock_;
    std::mutex mutex_;
};

}  // namespace lumorra::mackit
