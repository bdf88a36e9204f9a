#include "LumorraRemoteProtocol/nat/RemoteNatClassifier.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace lumorra::protocol {

namespace {

bool usable(const RemoteNatMappedSample& sample) noexcept {
    return !sample.mappedAddress.empty() && sample.mappedAddress.size() <= 64 && sample.mappedPort != 0 &&
           sample.localPort != 0;
}

}  // namespace

RemoteNatProfile RemoteNatClassifier::profile(std::span<const RemoteNatMappedSample> samples) {
    std::vector<const RemoteNatMappedSample*> kept;
    for (const RemoteNatMappedSample& sample : samples)
        if (usable(sample)) kept.push_back(&sample);

    RemoteNatProfile result;
    if (kept.empty()) return result;
    result.mappedAddress = kept.front()->mappedAddress;
    result.localPort = kept.front()->localPort;
    for (const RemoteNatMappedSample* sample : kept) result.mappedPorts.push_back(sample->mappedPort);

    const bool oneAddress = std::all_of(kept.begin(), kept.end(), [&](const RemoteNatMappedSample* sample) {
        return sample->mappedAddress == result.mappedAddress;
    });
    if (kept.size() == 1 || !oneAddress) return result;  // unknown

    const std::vector<std::uint16_t>& ports = result.mappedPorts;
    if (std::all_of(ports.begin(), ports.end(), [&](std::uint16_t port) { return port == ports.front(); })) {
        result.kind = RemoteNatKind::cone;
        return result;
    }

    const auto difference = [&](std::size_t index) {
        return std::int64_t{ports[index + 1]} - std::int64_t{ports[index]};
    };
    const std::int64_t step = difference(0);
    bool constant = step != 0 && std::abs(step) <= maximumLinearStep;
    for (std::size_t index = 1; constant && index + 1 < ports.size(); ++index) constant = difference(index) == step;
    if (constant) {
        result.kind = RemoteNatKind::linearSymmetric;
        result.step = step;
    } else {
        result.kind = RemoteNatKind::randomSymmetric;
    }
    return result;
}

}  // namespace lumorra::protocol
