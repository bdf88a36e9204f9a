#pragma once

#include "LumorraMacKit/engines/AgentEngine.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace lumorra::mackit {

// Whether a legacy launch agent of an engine is one the earlier official installation wrote, so that the
// app may stop, replace or disable it. Never fails: anything unreadable is not official.
struct AgentBridgeLegacyProvenance {
    AgentBridgeLegacyProvenance() = delete;

    // Only claude and codex can have one: a dictionary labelled with the engine's legacy label whose
    // arguments are, for claude, ["/bin/sh", <home>/.lumorra/bin/cc-bridge-hub], or, for either, an
    // absolute "node", an absolute ".../node_modules/lumorra-cc-bridge/dist/cli.js" and "hub" (claude) or
    // "codex-start" (codex).
    static bool isOfficial(std::span<const std::uint8_t> plist, AgentEngine engine,
                           const std::filesystem::path& homeDirectory);
};

}  // namespace lumorra::mackit
