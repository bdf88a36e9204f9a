#include "LumorraRemoteProtocol/presentation/RemoteMetricSummary.h"

#include "LumorraRemoteProtocol/presentation/RemoteTraceError.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace lumorra::protocol {

namespace {

// The sample at the nearest rank ceil(n * percent / 100), counted in integers so that n * 0.95 and
// the like do not land a rank off.
double nearestRank(const std::vector<double>& sorted, std::size_t percent) {
    const std::size_t n = sorted.size();
    const std::size_t rank = std::max<std::size_t>((n * percent + 99) / 100, 1);
    return sorted[std::min(rank, n) - 1];
}

}  // namespace

RemoteMetricSummary RemoteMetricSummary::of(std::span<const double> samples) {
    if (samples.empty()) throw RemoteTraceError::noSamples();
    if (!std::all_of(samples.begin(), samples.end(), [](double s) { return std::isfinite(s); })) {
        throw RemoteTraceError::nonFiniteSample();
    }
    std::vector<double> sorted(samples.begin(), samples.end());
    std::sort(sorted.begin(), sorted.end());
    return {static_cast<std::int64_t>(sorted.size()), nearestRank(sorted, 50), nearestRank(sorted, 95),
            nearestRank(sorted, 99), sorted.back()};
}

nlohmann::json RemoteMetricSummary::toJson() const {
    return {{"count", count}, {"p50", p50}, {"p95", p95}, {"p99", p99}, {"maximum", maximum}};
}

RemoteMetricSummary RemoteMetricSummary::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::int64_t>("count"), reader.required<double>("p50"), reader.required<double>("p95"),
            reader.required<double>("p99"), reader.required<double>("maximum")};
}

}  // namespace lumorra::protocol
