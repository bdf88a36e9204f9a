/*
 * Turns the record of how the output was muted into JSON text and back, so that the earlier state
 * can be restored later. Encoding and decoding use the same four members, and both give nullopt
 * instead of a partial record.
 */
#include "LumorraRemoteMac/privacy/HostOutputMuteRecord.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lumorra::host {

namespace {

// The float as the double its shortest decimal form names, so 0.35f is written "0.35" and not as the
// digits of its exact binary value.
double shortestDouble(float value) {
    char digits[32];
    // One byte is held back for the terminator that strtod needs. Widening 0.35f directly would
    // give about 0.34999999404.
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits - 1, value);
    if (error != std::errc()) return value;
    *end = '\0';
    return std::strtod(digits, nullptr);
}

}  // namespace

std::string_view HostOutputMuteRecord::methodText(Method method) noexcept {
    return method == Method::volume ? "volume" : "mute";
}

// An exact, case-sensitive match. These words must stay equal to those methodText() writes, or
// stored records no longer decode.
std::optional<HostOutputMuteRecord::Method> HostOutputMuteRecord::methodFromText(std::string_view text) noexcept {
    if (text == "mute") return Method::mute;
    if (text == "volume") return Method::volume;
    return std::nullopt;
}

std::optional<std::string> HostOutputMuteRecord::encoded() const {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(priorVolume)) return std::nullopt;
    const nlohmann::json value{{"deviceUID", deviceUID},
                               {"method", methodText(method)},
                               {"priorMuted", priorMuted},
                               {"priorVolume", shortestDouble(priorVolume)}};
    try {
        return core::writeCanonicalJson(value);
    } catch (const core::JsonWriteError&) {
        return std::nullopt;
    }
}

std::optional<HostOutputMuteRecord> HostOutputMuteRecord::decode(std::string_view json) {
    nlohmann::json value;
    try {
        value = core::parseStrictJson(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    const auto member = [&](const char* key) -> const nlohmann::json* {
        const auto found = value.find(key);
        return found == value.end() ? nullptr : &*found;
    };
    const nlohmann::json* uid = member("deviceUID");
    const nlohmann::json* method = member("method");
    const nlohmann::json* priorMuted = member("priorMuted");
    const nlohmann::json* priorVolume = member("priorVolume");
    // Each member must be present with its type. A whole number such as 1 also counts as a volume,
    // and other members are ignored.
    if (!uid || !uid->is_string() || !method || !method->is_string() || !priorMuted || !priorMuted->is_boolean() ||
        !priorVolume || !priorVolume->is_number()) {
        return std::nullopt;
    }
    const std::optional<Method> known = methodFromText(method->get_ref<const std::string&>());
    if (!known) return std::nullopt;
    // The largest float is written as 3.4028235e38, slightly above its exact value. The bound lies
    // halfway between that float and 2 to the power of 128, so the text is accepted and narrows
    // back to the largest float.
    const double volume = priorVolume->get<double>();
    // Beyond a float, except what rounds to its largest value: that is how the largest value is written.
    if (!std::isfinite(volume) || std::fabs(volume) >= 0x1.ffffffp+127) return std::nullopt;
    return HostOutputMuteRecord{uid->get<std::string>(), *known, priorMuted->get<bool>(), static_cast<float>(volume)};
}

}  // namespace lumorra::host
