#pragma once

#include "LumorraMacKit/tunnel/TunnelListenerEvidence.h"
#include "LumorraMacKit/tunnel/TunnelProbeOutcome.h"
#include "LumorraMacKit/tunnel/VarnicleConfigState.h"
#include "LumorraMacKit/tunnel/VarniclePluginInstallation.h"

#include "LumorraCore/async/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::mackit {

// What one probe found of the gateway CLI, its configuration, gateway process and plugin.
struct VarnicleLocalEvidence {
    core::WallPoint checkedAt{};
    std::optional<std::string> executablePath;  // links resolved
    VarnicleConfigState config = VarnicleConfig::Missing{};
    int gatewayPort = 0;
    int pluginPort = 0;
    TunnelProbeOutcome gatewayRPC = TunnelProbe::Skipped{};
    TunnelProbeOutcome channel = TunnelProbe::Skipped{};
    std::optional<TunnelListenerEvidence> gatewayListener;
    std::optional<TunnelListenerEvidence> pluginListener;  // none when the two ports are equal
    std::optional<std::int64_t> gatewayProcessPID;
    std::optional<std::string> gatewayVersion;
    std::optional<VarniclePluginInstallation> pluginInstallation;

    // Equal ports, a listener of another user, or one of another pid than the gateway's.
    bool hasPortConflict() const;

    bool operator==(const VarnicleLocalEvidence&) const = default;
};

}  // namespace lumorra::mackit
