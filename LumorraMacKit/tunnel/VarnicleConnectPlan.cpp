#include "LumorraMacKit/tunnel/VarnicleConnectPlan.h"

namespace lumorra::mackit {

VarnicleConnectPlan resolveConnectPlan(const std::optional<VarnicleLocalEvidence>& evidence) {
    if (!evidence || !evidence->executablePath) return VarnicleConnectPlan::installPlugin;
    const auto installation = evidence->pluginInstallation;
    if (installation == VarniclePluginInstallation::installing) return VarnicleConnectPlan::undetermined;
    if (installation == VarniclePluginInstallation::installed) return VarnicleConnectPlan::useInstalledPlugin;
    // A plugin that answers on a configured relay is in use, whatever the listing said.
    const auto* valid = std::get_if<VarnicleConfig::Valid>(&evidence->config);
    if (valid && valid->summary.relayConfigured && std::holds_alternative<TunnelProbe::Ok>(evidence->channel)) {
        return VarnicleConnectPlan::useInstalledPlugin;
    }
    if (installation == VarniclePluginInstallation::unknown) return VarnicleConnectPlan::undetermined;
    return VarnicleConnectPlan::installPlugin;
}

}  // namespace lumorra::mackit
