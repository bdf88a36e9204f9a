#include "LumorraMacKit/tunnel/VarnicleConfigParser.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Text.h"

#include <cmath>

namespace lumorra::mackit::VarnicleConfigParser {
namespace {

using Json = nlohmann::json;

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const Json* object(const Json* value) { return value && value->is_object() ? value : nullptr; }

// A JSON number (true and false as 1 and 0) that is a whole number in 1...65535.
std::optional<int> port(const Json* value) {
    if (!value) return std::nullopt;
    double number = 0;
    if (value->is_boolean()) {
        number = value->get<bool>() ? 1 : 0;
    } else if (value->is_number_unsigned()) {
        const auto whole = value->get<std::uint64_t>();
        if (whole > 65535) return std::nullopt;
        number = static_cast<double>(whole);
    } else if (value->is_number_integer()) {
        const auto whole = value->get<std::int64_t>();
        if (whole < 1 || whole > 65535) return std::nullopt;
        number = static_cast<double>(whole);
    } else if (value->is_number_float()) {
        number = value->get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (number < 1 || number > 65535) return std::nullopt;
    return static_cast<int>(number);
}

const std::string* nonEmptyText(const Json* value) {
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return nullptr;
    return &value->get_ref<const std::string&>();
}

}  // namespace

std::optional<VarnicleParsedConfig> parse(std::span<const std::uint8_t> bytes) {
    Json root;
    try {
        root = core::parseStrictJson(bytes);
    } catch (const core::StrictJsonError&) {
        return std::nullopt;
    }
    if (!root.is_object()) return std::nullopt;

    VarnicleParsedConfig parsed;
    VarnicleConfigSummary& summary = parsed.summary;
    if (const Json* gateway = object(member(root, "gateway"))) {
        summary.gatewayPort = port(member(*gateway, "port"));
        if (const Json* auth = object(member(*gateway, "auth"))) {
            if (const std::string* token = nonEmptyText(member(*auth, "token"))) {
                parsed.gatewayToken = *token;
                summary.gatewayTokenPresent = true;
            }
        }
    }
    const Json* channels = object(member(root, "channels"));
    if (const Json* plugin = channels ? object(member(*channels, "dorvane")) : nullptr) {
        summary.pluginPort = port(member(*plugin, "wsPort"));
        if (const Json* relay = object(member(*plugin, "relay"))) {
            const Json* enabled = member(*relay, "enabled");
            summary.relayConfigured = enabled && enabled->is_boolean() && enabled->get<bool>() &&
                                      nonEmptyText(member(*relay, "token")) != nullptr;
            const Json* subdomain = member(*relay, "subdomain");
            if (subdomain && subdomain->is_string()) {
                const std::string_view trimmed =
                    core::trimmedWhiteSpaceByCodePoint(subdomain->get_ref<const std::string&>());
                if (!trimmed.empty()) summary.subdomain = std::string(trimmed);
            }
        }
    }
    return parsed;
}

}  // namespace lumorra::mackit::VarnicleConfigParser
