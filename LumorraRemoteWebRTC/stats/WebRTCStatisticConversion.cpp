/*
 * Turns raw stats entries into WebRTCStatistic records with camel-case keys, the spelling the
 * statistics parser looks up. Numbers of each kind become double, so readers need to handle one
 * numeric type.
 */
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticConversion.h"

#include <cctype>

namespace lumorra::webrtc {

// Drops each '-' or '_' and capitalises the next character: "bytes-sent" becomes "bytesSent".
// Separators at the front are dropped without capitalising, so "-id" gives "id".
std::string camelCaseName(std::string_view kebab) {
    std::string name;
    name.reserve(kebab.size());
    bool upper = false;
    for (const char c : kebab) {
        if (c == '-' || c == '_') {
            upper = !name.empty();
            continue;
        }
        name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        upper = false;
    }
    return name;
}

WebRTCStatistic makeStatistic(const rtc::RtcStatsEntry& entry) {
    WebRTCStatistic statistic;
    statistic.id = entry.id;
    statistic.type = entry.type;
    // Milliseconds to microseconds.
    statistic.timestampUs = entry.timestampMs * 1000.0;
    for (const auto& [name, member] : entry.members) {
        // Nested members have no place in the flat key-value form and are left out.
        if (entry.nestedMembers.contains(name)) continue;
        const std::string key = camelCaseName(name);
        // If two names convert to the same key, the one visited later wins. Integers beyond 2^53
        // may lose their last digits as doubles.
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
                    statistic.values.insert_or_assign(key, WebRTCStatisticValue(value));
                else
                    statistic.values.insert_or_assign(key, WebRTCStatisticValue(static_cast<double>(value)));
            },
            member);
    }
    return statistic;
}

std::vector<WebRTCStatistic> makeStatistics(const std::vector<rtc::RtcStatsEntry>& entries) {
    std::vector<WebRTCStatistic> statistics;
    statistics.reserve(entries.size());
    for (const auto& entry : entries) statistics.push_back(makeStatistic(entry));
    return statistics;
}

}  // namespace lumorra::webrtc
