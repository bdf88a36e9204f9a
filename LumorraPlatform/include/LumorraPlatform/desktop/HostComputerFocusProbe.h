#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::platform {

enum class RemoteComputerFocusEngine { claude, codex, cursor, grok, computer };

std::string_view wireText(RemoteComputerFocusEngine engine) noexcept;
std::optional<RemoteComputerFocusEngine> focusEngineFromWire(std::string_view text) noexcept;

// Which coding agent, and which of its sessions, is in front for a requesting device.
struct RemoteComputerFocus {
    RemoteComputerFocusEngine engine = RemoteComputerFocusEngine::computer;
    std::string sessionId;
    std::string sourceDeviceId;
    std::optional<double> idleSeconds;
    std::int64_t observedAt = 0;
    bool operator==(const RemoteComputerFocus&) const = default;

    // {"engine", "sessionId", "sourceDeviceId", "idleSeconds" (left out when absent), "observedAt"}.
    nlohmann::json toJson() const;
    // Throws core::JsonReadError for another shape or an unknown engine.
    static RemoteComputerFocus fromJson(const nlohmann::json& value);
};

// Finds the coding agent in front. Never fails: nothing in front is nullopt.
class HostComputerFocusProbe {
public:
    virtual ~HostComputerFocusProbe() = default;
    virtual core::asio::awaitable<std::optional<RemoteComputerFocus>> read(std::string sourceDeviceId,
                                                                           core::WallPoint now) = 0;
};

}  // namespace lumorra::platform
