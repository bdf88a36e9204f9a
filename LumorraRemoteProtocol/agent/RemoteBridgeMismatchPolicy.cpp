/*
 * Reports a mismatch when the target computer is listed with its bridge offline while another
 * computer's bridge is online.
 */
#include "LumorraRemoteProtocol/agent/RemoteBridgeMismatchPolicy.h"

#include <algorithm>

namespace lumorra::protocol::RemoteBridgeMismatchPolicy {

bool isMismatch(std::string_view targetDeviceId, std::span<const RemoteBridgeDeviceEvidence> devices) noexcept {
    const auto target = std::find_if(devices.begin(), devices.end(), [&](const RemoteBridgeDeviceEvidence& device) {
        return device.isComputer && device.deviceId == targetDeviceId;
    });
    // A target that is not listed counts as no mismatch, so an empty list gives false.
    if (target == devices.end() || target->bridgeOnline) return false;
    return std::any_of(devices.begin(), devices.end(), [&](const RemoteBridgeDeviceEvidence& device) {
        return device.isComputer && device.deviceId != targetDeviceId && device.bridgeOnline;
    });
}

}  // namespace lumorra::protocol::RemoteBridgeMismatchPolicy
