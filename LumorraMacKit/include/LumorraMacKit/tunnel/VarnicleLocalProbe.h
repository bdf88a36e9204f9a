#pragma once

#include "LumorraMacKit/tunnel/TunnelHTTPProbing.h"
#include "LumorraMacKit/tunnel/TunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelProcessRunning.h"
#include "LumorraMacKit/tunnel/VarnicleHostNode.h"
#include "LumorraMacKit/tunnel/VarniclePluginInstallation.h"
#include "LumorraMacKit/tunnel/VarnicleProbing.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The gateway probe: its steps run one after another through the file, process and HTTP seams, each
// run and request within 5 s. Also the readers of what outside programs print: the process lists of
// ps and the CLI's plugin listing.
class VarnicleLocalProbe final : public VarnicleProbing {
public:
    // Debian's lsof; tests point it elsewhere.
    static constexpr const char* kLsofProgram = "/usr/bin/lsof";

    VarnicleLocalProbe(std::shared_ptr<const TunnelProbeFileSystem> fileSystem,
                       std::shared_ptr<const TunnelProcessRunning> processRunner,
                       std::shared_ptr<const TunnelHTTPProbing> httpProbe, std::map<std::string, std::string> environment,
                       std::vector<std::string> executableSearchPaths,
                       std::function<std::optional<std::string>()> selectedExecutable,
                       std::function<core::WallPoint()> now, std::string lsofProgram = kLsofProgram);

    core::asio::awaitable<VarnicleLocalEvidence> probe() const override;

    static std::vector<std::string> defaultExecutableSearchPaths(const std::string& home);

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

private:
    core::asio::awaitable<std::optional<GatewayProcess>> gatewayProcessInfo() const;
    core::asio::awaitable<std::optional<TunnelListenerEvidence>> listenerEvidence(int port) const;
    core::asio::awaitable<std::optional<TunnelProbeOutcome>> probeGatewayHealth(int port) const;
    core::asio::awaitable<TunnelProbeOutcome> probeGatewayRPC(int port, std::optional<std::string> token) const;
    core::asio::awaitable<TunnelProbeOutcome> probeChannel(int port) const;
    core::asio::awaitable<std::optional<std::string>> readGatewayVersion(std::string executablePath,
                                                                         std::optional<std::string> preferredNodePath) const;
    core::asio::awaitable<VarniclePluginInstallation> observePluginInstallation(
        std::string executablePath, std::optional<std::string> preferredNodePath) const;
    core::asio::awaitable<VarnicleHostNode::Invocation> varnicleCLIInvocation(
        std::string executablePath, std::vector<std::string> arguments, std::optional<std::string> preferredNodePath) const;
    core::asio::awaitable<std::optional<std::string>> resolveVarnicleNode(std::optional<std::string> preferred) const;

    std::shared_ptr<const TunnelProbeFileSystem> fileSystem_;
    std::shared_ptr<const TunnelProcessRunning> processRunner_;
    std::shared_ptr<const TunnelHTTPProbing> httpProbe_;
    std::map<std::string, std::string> environment_;
    std::vector<std::string> executableSearchPaths_;
    std::function<std::optional<std::string>()> selectedExecutable_;
    std::function<core::WallPoint()> now_;
    std::string lsofProgram_;
};

}  // namespace lumorra::mackit
