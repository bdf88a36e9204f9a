// The trace records on arbitrary JSON: reading must fail only with the JSON layer's errors, and an
// accepted trace event or metric summary must write and read back to itself. A summary made from the
// numbers of an accepted array must hold its ranks in order.
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/presentation/RemoteMetricSummary.h"
#include "LumorraRemoteProtocol/presentation/RemoteTraceEvent.h"

#include <cstdlib>
#include <vector>

using lumorra::core::JsonReader;
using lumorra::protocol::RemoteMetricSummary;
using lumorra::protocol::RemoteTraceEvent;

namespace {

template <class T>
void roundTrip(const nlohmann::json& json) {
    T value;
    try {
        value = T::fromJson(JsonReader(json));
    } catch (const lumorra::core::Error&) {
        return;
    }
    const nlohmann::json written = value.toJson();
    if (!(T::fromJson(JsonReader(written)) == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json json;
    try {
        json = lumorra::core::parseStrictJson(std::span<const std::uint8_t>(data, size));
    } catch (const lumorra::core::Error&) {
        return 0;
    }
    roundTrip<RemoteTraceEvent>(json);
    roundTrip<RemoteMetricSummary>(json);
    if (json.is_array() && !json.empty()) {
        std::vector<double> samples;
        for (const auto& element : json) {
            if (!element.is_number()) return 0;
            samples.push_back(element.get<double>());
        }
        const RemoteMetricSummary summary = RemoteMetricSummary::of(samples);
        if (summary.count != static_cast<std::int64_t>(samples.size())) std::abort();
        if (!(summary.p50 <= summary.p95 && summary.p95 <= summary.p99 && summary.p99 <= summary.maximum)) std::abort();
    }
    return 0;
}
