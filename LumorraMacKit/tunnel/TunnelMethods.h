#pragma once

#include "tunnel/NativeProviderSetupSteps.h"
#include "tunnel/NativeTunnelState.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/server/NativeJSON.h"
#include "LumorraMacKit/tunnel/HermesLocalEvidence.h"
#include "LumorraMacKit/tunnel/TunnelAgentMode.h"
#include "LumorraMacKit/tunnel/TunnelAgentTransactionStep.h"
#include "LumorraMacKit/tunnel/TunnelListenerEvidence.h"
#include "LumorraMacKit/tunnel/TunnelProbeOutcome.h"
#include "LumorraMacKit/tunnel/VarnicleLocalEvidence.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The "tunnel.*" method group: the provider setup and the JSON of evidence and progress.
class TunnelMethods {
public:
    TunnelMethods() = delete;

    // Provider setup: "checking", then either "pullingModel" at once or "downloadingOllama", the
    // application, "starting", its start and at most kProviderProbes probes, each one that fails
    // followed by kProviderProbePause of sleep, before "pullingModel". Checks for cancellation between
    // steps; nothing done is undone.
    static core::asio::awaitable<void> runProviderSetup(std::string model, NativeProviderSetupSteps steps,
                                                        std::function<void(std::string_view step)> emit);
    static constexpr int kProviderProbes = 30;
    static constexpr core::Duration kProviderProbePause = std::chrono::seconds(2);

    // The evidence JSON: an absent value is null under its key; no secret, path, base URL or model
    // name is ever written.
    static NativeJSON evidenceJSON(TunnelAgentMode mode, const NativeTunnelState& state);  // null without one
    static NativeJSON varnicleJSON(const VarnicleLocalEvidence& evidence);
    static NativeJSON hermesJSON(const HermesLocalEvidence& evidence);
    static NativeJSON outcomeJSON(const TunnelProbeOutcome& outcome);
    static NativeJSON listenerJSON(const std::optional<TunnelListenerEvidence>& listener);
    static NativeJSON stepJSON(TunnelAgentMode mode, TunnelAgentTransactionStep step);
    // Milliseconds since 1970, rounded half away from zero.
    static double checkedAtMilliseconds(core::WallPoint time);
};

}  // namespace lumorra::mackit
