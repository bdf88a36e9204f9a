/*
 * Picks reuse only when evidence exists, its configuration is valid and that configuration reports
 * a relay token; every other case leads to an install.
 */
#include "LumorraMacKit/tunnel/HermesConnectPlan.h"

namespace lumorra::mackit {

HermesConnectPlan resolveHermesConnectPlan(const std::optional<HermesLocalEvidence>& evidence) {
    if (!evidence) return HermesConnectPlan::installRuntime;
    const auto* valid = std::get_if<HermesConfig::Valid>(&evidence->config);
    return valid && valid->summary.relayTokenPresent ? HermesConnectPlan::reuseRuntime
                                                     : HermesConnectPlan::installRuntime;
}

}  // namespace lumorra::mackit
