#include "LumorraMacKit/tunnel/VarnicleLocalProbe.h"

#include "LumorraMacKit/tunnel/TunnelNetworkParsing.h"
#include "LumorraMacKit/tunnel/VarnicleBridgeCompatibilityPolicy.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Text.h"

#include <algorithm>
#include <charconv>

namespace lumorra::mackit {
namespace {

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        if (newline != 0) out.push_back(text.substr(0, newline));
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return out;
}

// Words between spaces (U+0020 only: a tab stays inside a word).
std::vector<std::string> spaceWords(std::string_view line) {
    std::vector<std::string> words;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        if (space != 0) words.emplace_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return words;
}

std::string_view lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isNode(std::string_view word) {
    const std::string_view name = lastPathComponent(word);
    return name == "node" || name == "nodejs";
}

template <class Integer>
std::optional<Integer> decimal(std::string_view text) {
    Integer value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool installLineQualifies(std::string_view line, std::uint32_t userID, const std::vector<std::string>& markers) {
    std::size_t start = 0;
    while (start < line.size() && isSpace(line[start])) ++start;
    std::size_t uidEnd = start;
    while (uidEnd < line.size() && !isSpace(line[uidEnd])) ++uidEnd;
    if (uidEnd == start || uidEnd + 1 >= line.size()) return false;  // no command after the uid
    const std::string_view command = line.substr(uidEnd + 1);
    // A plain decimal uid (from_chars takes no sign for unsigned).
    if (decimal<std::uint32_t>(line.substr(start, uidEnd - start)) != userID) return false;

    constexpr std::string_view kInstall = " plugins install npm-pack:/";
    const std::size_t at = command.find(kInstall);
    if (at == std::string_view::npos) return false;
    const std::string_view rest = command.substr(at + kInstall.size());
    if (std::none_of(markers.begin(), markers.end(), [&](const std::string& m) { return rest.ends_with(m); })) {
        return false;
    }
    const auto words = core::splitAtWhiteSpace(command.substr(0, at));
    if (words.empty()) return false;
    const std::string_view program = lastPathComponent(words.front());
    if (words.size() == 1) return program == "varnicle" || program == "varnicle.mjs";
    return (program == "node" || program == "nodejs") && words.size() == 2 &&
           (words[1].ends_with("/varnicle") || words[1].ends_with("/varnicle.mjs") ||
            words[1].ends_with("/varnicle/dist/index.js"));
}

struct Plugin {
    std::optional<bool> enabled;
    std::optional<std::string> status;
    std::optional<std::string> error;
};

// An optional field: absent or null is none; another type fails the listing.
template <class Value>
bool optionalField(const nlohmann::json& entry, const char* key, std::optional<Value>& into) {
    const auto found = entry.find(key);
    if (found == entry.end() || found->is_null()) return true;
    if constexpr (std::is_same_v<Value, bool>) {
        if (!found->is_boolean()) return false;
    } else {
        if (!found->is_string()) return false;
    }
    into = found->get<Value>();
    return true;
}

}  // namespace

std::optional<VarnicleLocalProbe::GatewayProcess> VarnicleLocalProbe::parseGatewayProcess(std::string_view list) {
    std::optional<GatewayProcess> fallback;
    for (const std::string_view line : lines(list)) {
        std::vector<std::string> words = spaceWords(line);
        if (words.size() < 3) continue;
        const auto pid = decimal<std::int64_t>(words.front());
        if (!pid) continue;
        const std::vector<std::string> command(words.begin() + 1, words.end());
        if (!isVarnicleGatewayCommand(command)) continue;
        for (std::size_t i = 0; i < command.size(); ++i) {
            std::optional<std::string_view> offer;
            if (command[i] == "--port" && i + 1 < command.size()) {
                offer = command[i + 1];
            } else if (command[i].starts_with("--port=")) {
                offer = std::string_view(command[i]).substr(7);
            }
            if (!offer) continue;
            if (const auto port = TunnelNetworkParsing::validPort(*offer)) {
                return GatewayProcess{pid, port, nodePath(command)};
            }
        }
        if (!fallback) fallback = GatewayProcess{pid, std::nullopt, nodePath(command)};
    }
    return fallback;
}

bool VarnicleLocalProbe::isVarnicleGatewayCommand(const std::vector<std::string>& words) {
    if (words.empty() || std::find(words.begin(), words.end(), "gateway") == words.end()) return false;
    const std::string_view program = lastPathComponent(words.front());
    if (program == "varnicle" || program.starts_with("varnicle-")) return true;
    if (!isNode(words.front())) return false;
    return std::any_of(words.begin() + 1, words.end(), [](const std::string& word) {
        return word.find("/varnicle/") != std::string::npos || word.ends_with("/varnicle");
    });
}

std::optional<std::string> VarnicleLocalProbe::nodePath(const std::vector<std::string>& words) {
    if (words.empty() || !isNode(words.front())) return std::nullopt;
    return words.front();
}

bool VarnicleLocalProbe::isDorvaneInstallRunning(std::string_view list, std::uint32_t userID) {
    std::vector<std::string> markers;
    for (const auto& artifact : VarnicleBridgeCompatibilityPolicy::bundled()) {
        markers.push_back("/varnicle-plugin/" + artifact.fileName + " --force");
    }
    const auto found = lines(list);
    return std::any_of(found.begin(), found.end(),
                       [&](std::string_view line) { return installLineQualifies(line, userID, markers); });
}

VarniclePluginInstallation VarnicleLocalProbe::parsePluginInstallation(std::string_view listing) {
    nlohmann::json root;
    try {
        root = core::parseStrictJson(listing);
    } catch (const core::StrictJsonError&) {
        return VarniclePluginInstallation::unknown;
    }
    const auto plugins = root.is_object() ? root.find("plugins") : root.end();
    if (!root.is_object() || plugins == root.end() || !plugins->is_array()) return VarniclePluginInstallation::unknown;
    std::vector<Plugin> ours;
    for (const nlohmann::json& entry : *plugins) {
        if (!entry.is_object()) return VarniclePluginInstallation::unknown;
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string()) return VarniclePluginInstallation::unknown;
        Plugin plugin;
        if (!optionalField(entry, "enabled", plugin.enabled) || !optionalField(entry, "status", plugin.status) ||
            !optionalField(entry, "error", plugin.error)) {
            return VarniclePluginInstallation::unknown;
        }
        if (id->get_ref<const std::string&>() == "dorvane") ours.push_back(std::move(plugin));
    }
    if (ours.empty()) return VarniclePluginInstallation::missing;
    if (ours.size() > 1) return VarniclePluginInstallation::unknown;
    const Plugin& plugin = ours.front();
    if (!plugin.enabled || !plugin.status) return VarniclePluginInstallation::unknown;
    if (!*plugin.enabled || *plugin.status == "error" || *plugin.status == "disabled") {
        return VarniclePluginInstallation::unavailable;
    }
    if (plugin.error && !plugin.error->empty()) return VarniclePluginInstallation::unavailable;
    if (*plugin.status == "loaded") return VarniclePluginInstallation::installed;
    return VarniclePluginInstallation::unknown;
}

}  // namespace lumorra::mackit
