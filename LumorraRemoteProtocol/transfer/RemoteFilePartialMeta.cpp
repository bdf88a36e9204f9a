#include "LumorraRemoteProtocol/transfer/RemoteFilePartialMeta.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <nlohmann/json.hpp>

namespace lumorra::protocol {

std::vector<std::uint8_t> RemoteFilePartialMeta::encoded() const {
    const std::string text = core::writeCanonicalJson(nlohmann::json{{"size", size}, {"sha256", sha256}, {"createdMs", createdMs}});
    return {text.begin(), text.end()};
}

std::optional<RemoteFilePartialMeta> RemoteFilePartialMeta::decoded(std::span<const std::uint8_t> bytes) noexcept {
    try {
        const nlohmann::json value = core::parseStrictJson(bytes);
        if (!value.is_object()) return std::nullopt;
        for (const char* key : {"size", "createdMs"}) {
            if (!value.contains(key) || !value.at(key).is_number_integer()) return std::nullopt;
        }
        if (!value.contains("sha256") || !value.at("sha256").is_string()) return std::nullopt;
        const core::JsonReader reader(value);
        return RemoteFilePartialMeta{reader.required<std::uint64_t>("size"), reader.required<std::string>("sha256"),
                                     reader.required<std::int64_t>("createdMs")};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace lumorra::protocol
