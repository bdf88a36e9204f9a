#include "LumorraPlatform/desktop/HostComputerFocusProbe.h"

#include "LumorraCore/json/JsonReader.h"

#include <array>
#include <utility>

namespace lumorra::platform {

namespace {

constexpr std::array<std::pair<RemoteComputerFocusEngine, std::string_view>, 5> kEngines{{
    {RemoteComputerFocusEngine::claude, "claude"},
    {RemoteComputerFocusEngine::codex, "codex"},
    {RemoteComputerFocusEngine::cursor, "cursor"},
    {RemoteComputerFocusEngine::grok, "grok"},
    {RemoteComputerFocusEngine::computer, "computer"},
}};

}  // namespace

std::string_view wireText(RemoteComputerFocusEngine engine) noexcept {
    for (const auto& [value, text] : kEngines) {
        if (value == engine) return text;
    }
    return {};
}

std::optional<RemoteComputerFocusEngine> focusEngineFromWire(std::string_view text) noexcept {
    for (const auto& [value, wire] : kEngines) {
        if (wire == text) return value;
    }
    return std::nullopt;
}

nlohmann::json RemoteComputerFocus::toJson() const {
    nlohmann::json value = {{"engine", wireText(engine)},
                            {"sessionId", sessionId},
                            {"sourceDeviceId", sourceDeviceId},
                            {"observedAt", observedAt}};
    if (idleSeconds) value["idleSeconds"] = *idleSeconds;
    return value;
}

RemoteComputerFocus RemoteComputerFocus::fromJson(const nlohmann::json& value) {
    const core::JsonReader reader = core::JsonReader(value).object();
    const core::JsonReader engineField = reader.field("engine");
    const std::optional<RemoteComputerFocusEngine> engine = focusEngineFromWire(engineField.read<std::string>());
    if (!engine) {
        throw core::JsonReadError(core::JsonReadError::Kind::dataCorrupted, engineField.codingPath(),
                                  "not an engine");
    }
    return {.engine = *engine,
            .sessionId = reader.required<std::string>("sessionId"),
            .sourceDeviceId = reader.required<std::string>("sourceDeviceId"),
            .idleSeconds = reader.optional<double>("idleSeconds"),
            .observedAt = reader.required<std::int64_t>("observedAt")};
}

}  // namespace lumorra::platform
