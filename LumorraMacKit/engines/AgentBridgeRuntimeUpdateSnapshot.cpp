#include "LumorraMacKit/engines/AgentBridgeRuntimeUpdateSnapshot.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

std::optional<AgentBridgeRuntimeUpdateSnapshot::Manifest> AgentBridgeRuntimeUpdateSnapshot::Manifest::decoded(
    std::span<const std::uint8_t> bytes) {
    const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto files = json.find("files");
    if (files == json.end() || !files->is_object() || files->empty()) return std::nullopt;
    Manifest manifest;
    for (const auto& [path, digest] : files->items()) {
        if (!digest.is_string()) return std::nullopt;
        manifest.files.emplace(path, digest.get<std::string>());
    }
    return manifest;
}

}  // namespace lumorra::mackit
