#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::webrtc {

// One value of a statistics entry. Booleans (such as "nominated") stay Booleans, every other number is a
// double; the readers answer only for their own kind.
struct WebRTCStatisticValue {
    std::variant<double, std::string, bool> value;

    WebRTCStatisticValue(double number) : value(number) {}
    WebRTCStatisticValue(std::string text) : value(std::move(text)) {}
    WebRTCStatisticValue(const char* text) : value(std::string(text)) {}
    WebRTCStatisticValue(bool flag) : value(flag) {}

    // A number that is finite; none for NaN, the infinities and the other kinds.
    std::optional<double> number() const noexcept;
    // A view into this value's text.
    std::optional<std::string_view> string() const noexcept;
    std::optional<bool> boolean() const noexcept;

    bool operator==(const WebRTCStatisticValue&) const = default;
};

}  // namespace lumorra::webrtc
