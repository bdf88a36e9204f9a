/*
 * Derives a thermal state from the thermal_zone folders below a root folder. Each zone's
 * temperature is held against its numbered trip points, and the worst zone decides the result. A
 * file that cannot be read or parsed counts as no sign of heat, so a missing root gives nominal.
 * The reading yields nominal, serious or critical, but not fair.
 */
#include "LumorraPlatform/system/SystemProcessThermalState.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <string>

namespace lumorra::platform {

std::string_view toText(ThermalState state) {
    switch (state) {
        case ThermalState::nominal: return "nominal";
        case ThermalState::fair: return "fair";
        case ThermalState::serious: return "serious";
        case ThermalState::critical: return "critical";
    }
    return "nominal";
}

namespace {

std::optional<std::string> firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// Millidegrees, as the kernel writes them.
std::optional<long long> number(const std::filesystem::path& file) {
    const auto line = firstLine(file);
    if (!line || line->empty()) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), value);
    // The whole line has to parse, so "45000 mC" gives nothing instead of 45000.
    if (error != std::errc() || end != line->data() + line->size()) return std::nullopt;
    return value;
}

ThermalState zoneState(const std::filesystem::path& zone) {
    const auto temperature = number(zone / "temp");
    if (!temperature) return ThermalState::nominal;
    ThermalState state = ThermalState::nominal;
    for (int trip = 0;; ++trip) {
        const std::string prefix = "trip_point_" + std::to_string(trip) + "_";
        const auto type = firstLine(zone / (prefix + "type"));
        // Trip points are counted up from 0, and the first one without a readable type ends the
        // scan.
        if (!type) break;
        const auto limit = number(zone / (prefix + "temp"));
        // At 85000, a passive trip of 80000 is reached and a critical one of 100000 is not. Limits
        // of zero or below are passed over, since nearly every temperature would exceed them.
        if (!limit || *limit <= 0 || *temperature < *limit) continue;
        if (*type == "critical") return ThermalState::critical;
        // No return here, because a later trip point may still prove critical.
        if (*type == "passive") state = ThermalState::serious;
    }
    return state;
}

}  // namespace

ThermalState SystemProcessThermalState::thermalState() const {
    std::error_code error;
    ThermalState hottest = ThermalState::nominal;
    // The error-code overloads keep the walk from throwing; a failure ends it with the worst state
    // found so far.
    for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
        if (!it->path().filename().string().starts_with("thermal_zone")) continue;
        const ThermalState state = zoneState(it->path());
        // Relies on the enumerators being declared in rising order of severity.
        if (state > hottest) hottest = state;
    }
    return hottest;
}

}  // namespace lumorra::platform
