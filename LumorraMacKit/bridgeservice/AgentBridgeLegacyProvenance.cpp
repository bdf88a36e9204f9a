#include "LumorraMacKit/bridgeservice/AgentBridgeLegacyProvenance.h"

#include "jobs/PlistNodes.h"

#include <plist/plist.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

namespace {

constexpr std::string_view kGlobalBridgeScript = "/node_modules/lumorra-cc-bridge/dist/cli.js";

// The last non-empty "/"-separated part.
std::string_view lastComponent(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool AgentBridgeLegacyProvenance::isOfficial(std::span<const std::uint8_t> plist, AgentEngine engine,
                                             const std::filesystem::path& homeDirectory) {
    // 1. Cursor never had an official launcher of its own.
    if (engine == AgentEngine::cursor || !usesSupervisor(engine)) return false;
    // 2.
    if (plist.empty() || plist.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    plist_t root = parsePlist(plist);
    if (!root) return false;
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return false;
    // 3.
    if (plistText(plist_dict_get_item(root, "Label")) != legacyServiceLabel(engine)) return false;
    // 4.
    plist_t list = plist_dict_get_item(root, "ProgramArguments");
    if (!list || plist_get_node_type(list) != PLIST_ARRAY) return false;
    std::vector<std::string> arguments;
    for (std::uint32_t i = 0; i < plist_array_get_size(list); ++i) {
        std::optional<std::string> argument = plistText(plist_array_get_item(list, i));
        if (!argument) return false;
        arguments.push_back(std::move(*argument));
    }
    // 5. The hub script of this home.
    if (engine == AgentEngine::claude &&
        arguments == std::vector<std::string>{"/bin/sh", (homeDirectory / ".lumorra" / "bin" / "cc-bridge-hub").string()}) {
        return true;
    }
    // 6. Node running the globally installed bridge package.
    if (arguments.size() != 3) return false;
    const std::string& node = arguments[0];
    const std::string& script = arguments[1];
    return node.starts_with("/") && lastComponent(node) == "node" && script.starts_with("/") &&
           script.ends_with(kGlobalBridgeScript) && arguments[2] == (engine == AgentEngine::claude ? "hub" : "codex-start");
}

}  // namespace lumorra::mackit
