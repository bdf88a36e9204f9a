#pragma once

#include "tunnel/NativeProviderSetupSteps.h"
#include "tunnel/NativeTunnelDependencies.h"
#include "tunnel/NativeTunnelState.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/server/NativeEvents.h"
#include "LumorraMacKit/server/NativeJSON.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraMacKit/tunnel/HermesLocalEvidence.h"
#include "LumorraMacKit/tunnel/TunnelAgentMode.h"
#include "LumorraMacKit/tunnel/TunnelAgentTransactionStep.h"
#include "LumorraMacKit/tunnel/TunnelListenerEvidence.h"
#include "LumorraMacKit/tunnel/TunnelProbeOutcome.h"
#include "LumorraMacKit/tunnel/TunnelProvision.h"
#include "LumorraMacKit/tunnel/VarnicleConnectPlan.h"
#include "LumorraMacKit/tunnel/VarnicleLocalEvidence.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The "tunnel.*" method group: its parameter readers, the work of each method, the provider setup and
// the JSON of evidence and progress.
class TunnelMethods {
public:
    TunnelMethods() = delete;

    // Called once per request that needs the machine; every call of one request uses its one copy.
    using Dependencies = std::function<NativeTunnelDependencies()>;
    // Starts the Hermes bridge again for these verified subdomains; blocking.
    using ResumeHermes = std::function<void(const std::set<std::string>& subdomains)>;

    // The group over the runtime's shared tunnel wiring, with the Hermes resume of the user's home.
    static NativeMethodTable handlers(core::Runtime& runtime);
    // The thirteen methods over one state of their own; the resume runs on `blocking`.
    static NativeMethodTable handlers(Dependencies dependencies, ResumeHermes resumeHermes,
                                      core::asio::any_io_executor blocking);

    // The parameter readers; each throws the NativeFailure of its parameter.
    static TunnelAgentMode modeParam(const NativeJSON& params);
    // Null or absent: none; a valid model: the default local provider with that one model.
    static std::optional<HermesProviderEvidence> providerParam(const NativeJSON& params);
    static std::int64_t generationParam(const NativeJSON& params);
    static TunnelProvision provisionParam(const NativeJSON& params, TunnelAgentMode mode);
    static bool reuseInstalledPluginParam(const NativeJSON& params);
    static std::set<std::string> subdomainsParam(const NativeJSON& params);

    // Probes the mode and keeps its evidence.
    static core::asio::awaitable<void> probe(TunnelAgentMode mode, NativeTunnelDependencies dependencies,
                                             NativeTunnelState& state);
    // The gateway plan for this evidence, or the installer failure that stops it.
    static VarnicleConnectPlan varniclePlan(const VarnicleLocalEvidence& evidence, bool reuseInstalledPlugin);
    // Judges the stored evidence; never probes.
    static void verify(TunnelAgentMode mode, const std::optional<HermesProviderEvidence>& provider,
                       const NativeTunnelDependencies& dependencies, const NativeTunnelState& state,
                       bool reuseInstalledPlugin);
    // The task's cancellation, a cancelled URL request or the installer's own cancelled case.
    static bool isCancellation(const std::exception_ptr& error);
    // A NativeFailure unchanged; else "<method>_failed:<Type>.<case>", a cancellation first read as
    // TunnelAgentInstallFailure.cancelled when `mapCancellation`.
    static std::string wrappedCode(std::string_view method, const std::exception_ptr& error, bool mapCancellation);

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
