#include "LumorraRemoteProtocol/nat/RemoteNatPunchPlanner.h"

#include <algorithm>
#include <set>

namespace lumorra::protocol {

namespace {

constexpr std::size_t kExtraPortsRead = 16;
constexpr std::int64_t kHighestPort = 65'535;

// The list with its set of ports already offered; once full it takes nothing more.
class TargetList {
public:
    explicit TargetList(const std::string& host) : host_(host) {}

    void offer(std::int64_t port, const char* reason) {
        if (port < 1 || port > kHighestPort) return;
        const auto value = static_cast<std::uint16_t>(port);
        if (!chosen_.insert(value).second) return;
        if (targets_.size() < RemoteNatPunchPlanner::maximumTargets) targets_.push_back({host_, value, reason});
    }

    std::vector<RemoteNatPunchTarget> take() { return std::move(targets_); }

private:
    const std::string& host_;
    std::set<std::uint16_t> chosen_;
    std::vector<RemoteNatPunchTarget> targets_;
};

}  // namespace

std::vector<RemoteNatPunchTarget> RemoteNatPunchPlanner::targets(const RemoteNatProfile& /*local*/,
                                                                 const RemoteNatProfile& remote,
                                                                 std::span<const std::uint16_t> extraRemotePorts) {
    if (remote.mappedAddress.empty()) return {};
    TargetList list(remote.mappedAddress);

    for (std::uint16_t port : remote.mappedPorts) list.offer(port, "srflx");
    for (std::uint16_t port : extraRemotePorts.first(std::min(extraRemotePorts.size(), kExtraPortsRead)))
        list.offer(port, "extra");

    switch (remote.kind) {
    case RemoteNatKind::linearSymmetric:
        // The step comes from the peer unchecked: one larger than the port range predicts nothing, and
        // keeping it within that range keeps the products below from overflowing.
        if (remote.step && *remote.step != 0 && !remote.mappedPorts.empty() && *remote.step >= -kHighestPort &&
            *remote.step <= kHighestPort) {
            const std::int64_t last = remote.mappedPorts.back();
            for (std::int64_t i = 1; i <= linearPredictions; ++i) list.offer(last + i * *remote.step, "linear-predict");
        }
        break;
    case RemoteNatKind::randomSymmetric:
    case RemoteNatKind::unknown:
        for (std::int64_t port : remote.mappedPorts)
            for (std::int64_t offset : {-2, -1, 1, 2}) list.offer(port + offset, "random-near");
        break;
    case RemoteNatKind::cone:
        break;
    }
    return list.take();
}

int RemoteNatPunchPlanner::extraSocketCount(RemoteNatKind kind) noexcept {
    switch (kind) {
    case RemoteNatKind::cone: return 0;
    case RemoteNatKind::linearSymmetric: return 4;
    case RemoteNatKind::randomSymmetric:
    case RemoteNatKind::unknown: return 8;
    }
    return 8;
}

std::vector<std::uint16_t> RemoteNatPunchPlanner::iceStyleStunPorts(const RemoteNatProfile& profile) {
    std::vector<std::uint16_t> ports = profile.mappedPorts;
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

}  // namespace lumorra::protocol
