#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The grok bridge's launch agent: the wrapper script it writes for a build that is not production-signed,
// and the owner checks the service manager shares with it.
struct GrokBridgeLaunchAgent {
    // The suffix of a bundled runtime's folder inside an app bundle.
    static constexpr std::string_view appRuntimeSuffix = ".app/Contents/Resources/AgentBridgeRuntime";

    // Six lines, no line feed after the last: unset GROK_AGENT and run the bundled Node runtime with the
    // bridge program and "grok-start". Without a runtime, node is "/usr/bin/env" and the program empty.
    static std::string wrapperScript(const std::optional<std::filesystem::path>& bundledRuntime);
    // Exactly the wrapper for some runtime inside an app bundle (an absolute path ending in
    // appRuntimeSuffix, without "'").
    static bool isAppWrapper(std::string_view script);

    // The "uid" a bridge token names as its owner; none for any other token.
    static std::optional<std::string> tokenOwner(const std::optional<std::string>& token);
    // Equal ignoring case once white space is trimmed; false when the first is empty.
    static bool sameAccount(std::string_view a, std::string_view b);
};

}  // namespace lumorra::mackit
