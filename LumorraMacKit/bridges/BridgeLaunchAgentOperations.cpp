/*
 * Builds an error that takes over the given snapshot, which then travels with the exception.
 */
#include "LumorraMacKit/bridges/BridgeLaunchAgentOperations.h"

namespace lumorra::mackit {

BridgeLaunchAgentOperations::RecoveryRequired::RecoveryRequired(Snapshot snapshot)
    : Error("RecoveryRequired"), snapshot_(std::move(snapshot)) {}

}  // namespace lumorra::mackit
