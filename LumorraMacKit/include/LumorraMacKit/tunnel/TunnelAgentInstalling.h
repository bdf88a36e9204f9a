#pragma once

#include "LumorraMacKit/tunnel/HermesLocalEvidence.h"
#include "LumorraMacKit/tunnel/TunnelAgentMode.h"
#include "LumorraMacKit/tunnel/TunnelAgentTransactionStep.h"
#include "LumorraMacKit/tunnel/TunnelProvision.h"

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::mackit {

// What the tunnel methods ask of the installer. Every install is a transaction of its generation that
// stays open until commit or the rollback of that generation.
class TunnelAgentInstalling {
public:
    // Called on the main context.
    using Progress = std::function<void(TunnelAgentTransactionStep)>;

    virtual ~TunnelAgentInstalling();

    // Installs the Varnicle CLI from its vendor's script.
    virtual core::asio::awaitable<void> prepareVarnicle() = 0;
    // The app's plugin tarballs are there for the catalogue.
    virtual void requirePluginCatalogPresent() const = 0;
    // The gateway plugin, provisioning and the gateway restart.
    virtual core::asio::awaitable<void> installVarnicle(TunnelProvision provision,
                                                        std::optional<std::string> executablePath,
                                                        std::optional<std::string> hostVersion,
                                                        std::int64_t generation, bool installPlugin,
                                                        Progress progress) = 0;
    // The checks of a Hermes install before it starts.
    virtual void verifyHermes(const std::optional<HermesProviderEvidence>& provider, bool requireRuntime) const = 0;
    // The Hermes runtime, its configuration and the job start.
    virtual core::asio::awaitable<void> installHermes(TunnelProvision provision,
                                                      std::optional<HermesProviderEvidence> provider,
                                                      std::int64_t generation, bool installRuntime,
                                                      Progress progress) = 0;
    // Forgets the open transaction of `mode`.
    virtual void commit(TunnelAgentMode mode) = 0;
    // Undo the open transaction of that generation; never fail.
    virtual core::asio::awaitable<void> rollbackVarnicle(std::int64_t generation) = 0;
    virtual core::asio::awaitable<void> rollbackHermes(std::int64_t generation) = 0;
};

}  // namespace lumorra::mackit
