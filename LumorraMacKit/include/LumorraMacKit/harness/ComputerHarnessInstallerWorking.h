#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraMacKit/harness/AgentBridgeInstallGenerationFence.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::mackit {

// What a computer-runtime worker is built on (its other parameters take the worker's defaults).
struct ComputerHarnessWorkerBasis {
    std::filesystem::path homeDirectory;
    core::FileSystem* fileSystem = nullptr;
    std::optional<std::filesystem::path> runtimeDirectory;
    std::string machineId;
    std::string appExecutable;
    bool managesLaunchAgent = false;
};

// The computer runtime's installer worker as the bridge installer uses it. Calls come from the
// worker's serial executor and block until done.
class ComputerHarnessInstallerWorking {
public:
    virtual ~ComputerHarnessInstallerWorking() = default;

    // Installs or upgrades the computer runtime for the cloud base URL, starts it and hands over the
    // account token; abandons the work once the fence no longer holds `generation`. True when the
    // runtime is ready.
    virtual bool prepare(const std::string& token, const std::string& cloudURL, std::uint64_t generation) = 0;
    // Forgets the account and signs the runtime out. Never fails.
    virtual void releaseIdentityAndSignOut() noexcept = 0;
    // The worker's own fence.
    virtual AgentBridgeInstallGenerationFence& fence() noexcept = 0;
};

}  // namespace lumorra::mackit
