#include "LumorraMacKit/bridgeservice/RuntimeManifest.h"

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

namespace {

[[noreturn]] void invalidManifest() { throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidManifest); }

std::string requiredText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) invalidManifest();
    std::string text = found->get<std::string>();
    if (text.empty()) invalidManifest();
    return text;
}

}  // namespace

RuntimeManifest RuntimeManifest::decode(std::span<const std::uint8_t> bytes) {
    const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) invalidManifest();
    RuntimeManifest manifest;
    manifest.version = requiredText(json, "version");
    manifest.architecture = requiredText(json, "architecture");
    const auto files = json.find("files");
    if (files == json.end() || !files->is_object() || files->empty()) invalidManifest();
    for (const auto& [path, digest] : files->items()) {
        if (!digest.is_string()) invalidManifest();
        manifest.files[path] = digest.get<std::string>();
    }
    return manifest;
}

std::string RuntimeManifest::versionID(std::span<const std::uint8_t> bytes) {
    return core::hexEncode(core::Sha256::hash(bytes));
}

}  // namespace lumorra::mackit
