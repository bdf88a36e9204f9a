#pragma once

#include <filesystem>
#include <optional>

namespace lumorra::mackit {

// The folders a launch works in, or none when the home is redirected or unknown (refused).
struct ExecAgentPreflight {
    std::filesystem::path homeDirectory;
    std::filesystem::path harnessRoot;           // <home>/.lumorra/computer-harness
    std::filesystem::path legacyLocalTokenFile;  // <home>/.lumorra/computer-harness/local-auth-token

    bool operator==(const ExecAgentPreflight&) const = default;
};

}  // namespace lumorra::mackit
