#pragma once

#include "LumorraMacKit/tunnel/HermesLocalEvidence.h"

#include <optional>

namespace lumorra::mackit {

enum class HermesConnectPlan { reuseRuntime, installRuntime };

// Reuse only with a valid configuration whose relay credential is there.
HermesConnectPlan resolveHermesConnectPlan(const std::optional<HermesLocalEvidence>& evidence);

}  // namespace lumorra::mackit
