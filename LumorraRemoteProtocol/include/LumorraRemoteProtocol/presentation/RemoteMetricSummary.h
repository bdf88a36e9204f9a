#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>

namespace lumorra::protocol {

// A series of measurements reduced to its count, nearest-rank median, 95th and 99th percentile
// and maximum.
struct RemoteMetricSummary {
    std::int64_t count = 0;
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
    double maximum = 0;

    // Throws RemoteTraceError "no_metric_samples" for no samples and "non_finite_metric_sample" when
    // any is infinite or NaN.
    static RemoteMetricSummary of(std::span<const double> samples);

    // All five keys, required; reading neither recomputes nor checks.
    nlohmann::json toJson() const;
    static RemoteMetricSummary fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteMetricSummary&) const = default;
};

}  // namespace lumorra::protocol
