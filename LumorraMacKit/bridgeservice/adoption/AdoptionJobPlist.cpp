#include "bridgeservice/adoption/AdoptionJobPlist.h"

#include "jobs/PlistNodes.h"

#include "LumorraCore/errors/Error.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace lumorra::mackit {

namespace {

constexpr int kMaximumDepth = 64;

// `refused` is set by a string holding a NUL, which refuses the whole file.
nlohmann::json jsonOf(plist_t node, int depth, bool& refused) {
    if (!node || depth > kMaximumDepth) return nullptr;
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            nlohmann::json object = nlohmann::json::object();
            // Of keys that read alike (one held a NUL) the first counts, as the library's lookups find it.
            forEachPlistEntry(node, [&](const char* key, plist_t value) {
                object.emplace(key, jsonOf(value, depth + 1, refused));
                return true;
            });
            return object;
        }
        case PLIST_ARRAY: {
            nlohmann::json array = nlohmann::json::array();
            const std::uint32_t count = plist_array_get_size(node);
            for (std::uint32_t i = 0; i < count; ++i) array.push_back(jsonOf(plist_array_get_item(node, i), depth + 1, refused));
            return array;
        }
        case PLIST_STRING: {
            auto read = readPlistText(node);
            refused = refused || read.refused;
            if (!read.text) return nullptr;
            return std::move(*read.text);
        }
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value != 0;
        }
        case PLIST_UINT: {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return value;
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            if (!std::isfinite(value)) return nullptr;
            return value;
        }
        default:
            return nullptr;
    }
}

std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

nlohmann::json adoptionJobPlist(std::span<const std::uint8_t> bytes, const std::filesystem::path& source) {
    plist_t root = parsePlist(bytes);
    if (!root) throw core::Error("bridge_job_plist_invalid", source.string());
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    bool refused = false;
    nlohmann::json json = jsonOf(root, 0, refused);
    if (refused) throw core::Error("bridge_job_plist_invalid", source.string());
    return json;
}

std::optional<AgentBridgeLaunchdServiceIdentity> bootstrappedAdoptionJob(const nlohmann::json& plist,
                                                                         const std::string& source) {
    if (!plist.is_object()) return std::nullopt;
    const std::optional<std::string> label = textAt(plist, "Label");
    const auto arguments = plist.find("ProgramArguments");
    if (!label || arguments == plist.end() || !arguments->is_array() || arguments->empty()) return std::nullopt;
    AgentBridgeLaunchdServiceIdentity identity;
    identity.label = *label;
    identity.sourcePlist = source;
    for (const nlohmann::json& argument : *arguments) {
        if (!argument.is_string()) return std::nullopt;
        identity.arguments.push_back(argument.get<std::string>());
    }
    identity.program = identity.arguments.front();
    if (const auto environment = plist.find("EnvironmentVariables"); environment != plist.end() && environment->is_object()) {
        std::map<std::string, std::string> texts;
        bool allTexts = true;
        for (const auto& [name, value] : environment->items()) {
            if (!value.is_string()) {
                allTexts = false;
                break;
            }
            texts[name] = value.get<std::string>();
        }
        if (allTexts) identity.environment = std::move(texts);
    }
    return identity;
}

}  // namespace lumorra::mackit
