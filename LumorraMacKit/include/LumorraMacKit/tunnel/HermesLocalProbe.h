#pragma once

#include "LumorraMacKit/tunnel/HermesBridgeSecretsProbing.h"
#include "LumorraMacKit/tunnel/HermesProbing.h"
#include "LumorraMacKit/tunnel/TunnelHTTPProbing.h"
#include "LumorraMacKit/tunnel/TunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelProcessRunning.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The Hermes probe: the bridge's configuration, its launchd job and a model server, one step after
// another; it writes nothing.
class HermesLocalProbe final : public HermesProbing {
public:
    static constexpr std::array<int, 4> kDiscoveryPorts{11434, 1234, 8000, 8080};

    // Without `secrets` the relay credential must be in the configuration file itself.
    HermesLocalProbe(std::shared_ptr<const TunnelProbeFileSystem> fileSystem,
                     std::shared_ptr<const TunnelProcessRunning> processRunner,
                     std::shared_ptr<const TunnelHTTPProbing> httpProbe, std::string launchctlPath,
                     std::function<core::WallPoint()> now, std::shared_ptr<HermesBridgeSecretsProbing> secrets);

    core::asio::awaitable<HermesLocalEvidence> probe() const override;

    // The "pid = N" line of `launchctl print`.
    static std::optional<std::int64_t> parseLaunchctlPID(std::string_view output);
    // The non-empty "id"s of a "/v1/models" answer's "data", in order.
    static std::vector<std::string> parseModelIDs(std::span<const std::uint8_t> body);

private:
    HermesConfigState probeConfig() const;
    core::asio::awaitable<HermesServiceState> probeService() const;
    core::asio::awaitable<HermesProviderEvidence> probeProvider(std::string baseURL, int port, bool discovered) const;
    core::asio::awaitable<std::optional<HermesProviderEvidence>> discoverProvider() const;

    std::shared_ptr<const TunnelProbeFileSystem> fileSystem_;
    std::shared_ptr<const TunnelProcessRunning> processRunner_;
    std::shared_ptr<const TunnelHTTPProbing> httpProbe_;
    std::string launchctlPath_;
    std::function<core::WallPoint()> now_;
    std::shared_ptr<HermesBridgeSecretsProbing> secrets_;
};

}  // namespace lumorra::mackit
