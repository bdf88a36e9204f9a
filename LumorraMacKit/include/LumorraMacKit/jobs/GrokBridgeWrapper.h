#pragma once

#include "LumorraMacKit/engines/GrokEgressProxy.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::mackit {

// Whether a grok job's script is the app's own wrapper, and the proxy it and its environment file set.
struct GrokWrapperOwnership {
    enum class Kind { appWrapper, notAppWrapper };

    Kind kind = Kind::notAppWrapper;
    std::optional<GrokEgressProxySetting> egress;  // for appWrapper: none when it sets no proxy

    static GrokWrapperOwnership appWrapper(std::optional<GrokEgressProxySetting> egress) {
        return {Kind::appWrapper, std::move(egress)};
    }
    static GrokWrapperOwnership notAppWrapper() { return {}; }

    bool operator==(const GrokWrapperOwnership&) const = default;
};

// The grok job's wrapper script ["/bin/sh", ~/.lumorra/bin/grok-bridge]: its text, and the reading that tells
// the app's own wrapper, current or older, from any other script. Pure, apart from the environment file's read.
struct GrokBridgeWrapper {
    GrokBridgeWrapper() = delete;

    // The suffix of a bundled runtime's folder inside an app bundle.
    static constexpr std::string_view appRuntimeSuffix = ".app/Contents/Resources/AgentBridgeRuntime";

    // Six lines, no line feed after the last: unset GROK_AGENT and run the bundled Node runtime with the
    // bridge program and "grok-start". Without a runtime, node is "/usr/bin/env" and the program empty.
    static std::string script(const std::optional<std::filesystem::path>& bundledRuntime);
    // Exactly the wrapper for some runtime inside an app bundle (an absolute path ending in
    // appRuntimeSuffix, without "'").
    static bool isAppWrapper(std::string_view script);

    // The bytes of the older wrappers' environment file; none when it does not exist; throws when it
    // cannot be read.
    using EnvFileReader = std::function<std::optional<std::vector<std::uint8_t>>()>;
    // ~/.lumorra/grok-bridge.env, read (never written) as a small regular file.
    static EnvFileReader environmentFileReader(const std::filesystem::path& homeDirectory);

    // The current wrapper, or an older one that exports proxy variables and may source the environment
    // file, with the runtime core of an app bundle or of the service manager's runtime copies. Anything
    // that does not fit, conflicting or invalid proxies, or a bypass list holding `legacyToken`:
    // notAppWrapper.
    static GrokWrapperOwnership ownership(std::string_view script, const std::filesystem::path& homeDirectory,
                                          const std::optional<std::string>& legacyToken, const EnvFileReader& envFile);
    // An absolute, quote-free path without "." or ".." components, inside an app bundle or one runtime copy.
    static bool isAppRuntime(std::string_view path, const std::filesystem::path& homeDirectory);
    // The wrapper's last four lines (NODE, CLI, PATH, exec) for an app runtime.
    static bool coreIsAppTemplate(const std::vector<std::string_view>& lines, const std::filesystem::path& homeDirectory);
    // One of the eight proxy variables set to a bare, single- or double-quoted value that the shell reads
    // as written; `requireExport`: the line must begin with "export ".
    static std::optional<std::pair<std::string, std::string>> proxyAssignment(std::string_view line,
                                                                              bool requireExport);
    // The environment file's proxy assignments (a later one wins); none when it cannot be read, is not
    // UTF-8 or holds any other line.
    static std::optional<std::map<std::string, std::string>> envFileAssignments(const EnvFileReader& read);
};

}  // namespace lumorra::mackit
