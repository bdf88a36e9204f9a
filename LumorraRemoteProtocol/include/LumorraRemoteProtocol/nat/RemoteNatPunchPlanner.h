#pragma once

#include "LumorraRemoteProtocol/nat/RemoteNatKind.h"
#include "LumorraRemoteProtocol/nat/RemoteNatProfile.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchTarget.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::protocol {

// Which remote endpoints are worth punching towards, and how many spare sockets a side opens.
struct RemoteNatPunchPlanner {
    RemoteNatPunchPlanner() = delete;

    static constexpr std::size_t maximumTargets = 32;
    static constexpr std::int64_t linearPredictions = 8;

    // In sending order, each port at most once, at most 32: the remote's reported ports, the first 16
    // extra ports, then 8 predictions along a linear step or the ±1, ±2 neighbours of each reported
    // port of a random or unknown NAT. Nothing when the remote address is empty. Only the remote profile
    // and the extra ports are read; `local` is accepted for symmetry.
    static std::vector<RemoteNatPunchTarget> targets(const RemoteNatProfile& local, const RemoteNatProfile& remote,
                                                     std::span<const std::uint16_t> extraRemotePorts);

    // Cone 0, linearSymmetric 4, randomSymmetric and unknown 8.
    static int extraSocketCount(RemoteNatKind kind) noexcept;

    // The distinct mapped ports, ascending.
    static std::vector<std::uint16_t> iceStyleStunPorts(const RemoteNatProfile& profile);
};

}  // namespace lumorra::protocol
