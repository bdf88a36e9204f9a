#include "LumorraMacKit/engines/BridgeCredential.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumorra::mackit {

bool BridgeCredential::isValidToken(std::string_view token) noexcept {
    if (token.empty() || token.size() > 8192) return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 33 && byte <= 126;
    });
}

nlohmann::json BridgeCredential::toJson() const { return {{"token", token}, {"bridgeId", bridgeId}}; }

BridgeCredential BridgeCredential::fromJson(const nlohmann::json& json) {
    const core::JsonReader reader = core::JsonReader(json).object();
    return {reader.required<std::string>("token"), reader.required<std::string>("bridgeId")};
}

}  // namespace lumorra::mackit
