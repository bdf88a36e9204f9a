#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// What a controller knows of one of the account's devices for agent bridges.
struct RemoteBridgeDeviceEvidence {
    std::string deviceId;
    bool isComputer = false;
    bool bridgeOnline = false;

    bool operator==(const RemoteBridgeDeviceEvidence&) const = default;
};

namespace RemoteBridgeMismatchPolicy {

// True when the target computer's bridge is offline while another computer's is online: the agent
// answers from elsewhere. False when the target is not a known computer.
bool isMismatch(std::string_view targetDeviceId, std::span<const RemoteBridgeDeviceEvidence> devices) noexcept;

}  // namespace RemoteBridgeMismatchPolicy

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteBridgeDeviceEvidence> {
    std::size_t operator()(const lumorra::protocol::RemoteBridgeDeviceEvidence& evidence) const noexcept {
        const std::size_t flags = (evidence.isComputer ? 1u : 0u) | (evidence.bridgeOnline ? 2u : 0u);
        return std::hash<std::string>{}(evidence.deviceId) * 4 + flags;
    }
};
