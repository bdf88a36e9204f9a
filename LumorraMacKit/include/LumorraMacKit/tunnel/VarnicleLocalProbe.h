#pragma once

#include "LumorraMacKit/tunnel/VarniclePluginInstallation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The gateway probe's readers of what outside programs print: the process lists of ps and the CLI's
// plugin listing.
class VarnicleLocalProbe {
public:
    struct GatewayProcess {
        std::optional<std::int64_t> pid;
        std::optional<int> port;  // from its "--port"
        std::optional<std::string> nodePath;
        bool operator==(const GatewayProcess&) const = default;
    };

    // From `ps -ax -o pid= -o command=`: the first gateway line with a valid port, else the first
    // gateway line.
    static std::optional<GatewayProcess> parseGatewayProcess(std::string_view processList);
    // The CLI (or node running it) with the word "gateway".
    static bool isVarnicleGatewayCommand(const std::vector<std::string>& words);
    // The first word when it is a node runtime.
    static std::optional<std::string> nodePath(const std::vector<std::string>& words);
    // From `ps -axww -o uid= -o command=`: this user's CLI installing one of the bundled tarballs.
    static bool isDorvaneInstallRunning(std::string_view processList, std::uint32_t userID);
    // From `plugins list --json`.
    static VarniclePluginInstallation parsePluginInstallation(std::string_view listing);
};

}  // namespace lumorra::mackit
