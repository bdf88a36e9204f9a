#pragma once

#include "LumorraMacKit/tunnel/VarnicleLocalEvidence.h"

#include <optional>

namespace lumorra::mackit {

enum class VarnicleConnectPlan {
    useInstalledPlugin,
    installPlugin,  // from the bundle's tarball first
    undetermined,   // an install runs, or its state is unknown
};

VarnicleConnectPlan resolveConnectPlan(const std::optional<VarnicleLocalEvidence>& evidence);

}  // namespace lumorra::mackit
