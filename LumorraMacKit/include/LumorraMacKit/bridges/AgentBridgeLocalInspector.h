#pragma once

#include "LumorraMacKit/engines/AgentBridgeFileLayout.h"
#include "LumorraMacKit/engines/AgentBridgeLocalStatus.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/engines/BridgeCredentialStoring.h"

#include "LumorraCore/files/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::mackit {

// Tells what this computer itself shows of one engine's bridge, from the files in the home folder and
// the credential store; nothing goes over the network. Keeps no state: every call reads afresh, and
// the only lock taken is the store's own, around its read.
class AgentBridgeLocalInspector {
public:
    // Whether a legacy launch agent file (its bytes) is one the system itself installs for the engine.
    using IsOfficial = std::function<bool(std::span<const std::uint8_t> plist, AgentEngine engine,
                                          const std::filesystem::path& homeDirectory)>;

    // The configuration and the Claude identity are read as every private bridge file is.
    static constexpr std::size_t maximumConfigBytes = BridgeCredentialFileIO::maximumFileBytes;
    static constexpr std::size_t maximumIdentityBytes = BridgeCredentialFileIO::maximumFileBytes;
    static constexpr std::size_t maximumManagedEnginesBytes = 4'096;
    static constexpr std::size_t maximumLauncherBytes = 1'048'576;

    // Without `isOfficial` no legacy launcher counts as the system's own.
    AgentBridgeLocalInspector(core::FileSystem& fileSystem, AgentBridgeFileLayout layout, std::string accountDeviceId,
                              BridgeCredentialStoring& credentials, IsOfficial isOfficial = {});

    // `allowExplicitReconnect`: a fresh install overrides an earlier explicit disconnect. Never fails.
    AgentBridgeLocalStatus inspect(AgentEngine engine, bool allowExplicitReconnect) const;

    // The payloads of the files read; unknown members are ignored, null is absent.
    struct ConfigPayload {
        std::optional<std::string> bridgeId;
        std::optional<std::string> token;
        std::optional<std::string> accountDeviceId;
    };
    struct ClaudeIdentityPayload {
        std::string bridgeId;
        std::optional<std::string> token;
        bool cleared = false;  // "clearedAt" is there, whatever it holds
    };

private:
    bool exists(const std::filesystem::path& path) const;
    bool managedLauncherContains(AgentEngine engine) const;
    // {exists, isOfficial}.
    std::pair<bool, bool> legacyLauncherState(AgentEngine engine) const;
    std::optional<ClaudeIdentityPayload> claudeIdentity() const;
    std::optional<std::string> credentialToken(AgentEngine engine, const ConfigPayload& config,
                                               const std::optional<ClaudeIdentityPayload>& identity) const;
    std::optional<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path,
                                                             std::size_t maximum) const;

    core::FileSystem& fileSystem_;
    AgentBridgeFileLayout layout_;
    std::string accountDeviceId_;
    BridgeCredentialStoring& credentials_;
    IsOfficial isOfficial_;
};

}  // namespace lumorra::mackit
