#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace lumorra::mackit {

// The runtime version in the app bundle and the one an engine's job runs.
struct AgentBridgeRuntimeUpdateSnapshot {
    // A runtime's "manifest.json" as far as updates read it: only that it lists files. The version id is
    // always the digest of the file's exact bytes, never taken from its content.
    struct Manifest {
        // Relative path -> digest text.
        std::map<std::string, std::string> files;

        bool operator==(const Manifest&) const = default;

        // A JSON object whose "files" is a non-empty object of texts (other keys ignored); else none.
        static std::optional<Manifest> decoded(std::span<const std::uint8_t> bytes);
    };

    std::string target;
    std::string running;

    bool operator==(const AgentBridgeRuntimeUpdateSnapshot&) const = default;
};

}  // namespace lumorra::mackit
