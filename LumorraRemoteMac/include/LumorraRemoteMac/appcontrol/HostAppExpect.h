#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::host {

// A postcondition an agent states about one element: found by element id or by a text search, one field
// read as text and compared.
struct HostAppExpect {
    enum class Field { value, title, selected, exists };
    struct Equals {
        std::string text;
        bool operator==(const Equals&) const = default;
    };
    struct Contains {
        std::string text;
        bool operator==(const Contains&) const = default;
    };
    struct Absent {
        bool operator==(const Absent&) const = default;
    };
    using Match = std::variant<Equals, Contains, Absent>;

    static constexpr std::size_t maxElementIdCharacters = 200;
    static constexpr std::size_t maxQueryCharacters = 120;
    static constexpr std::size_t maxTextCharacters = 2000;
    static constexpr std::int64_t defaultWaitMs = 1000;
    static constexpr std::int64_t maxWaitMs = 5000;

    // The "expect" member of a request (null when it has none): nothing for none, else the expectation;
    // throws HostAppControlError "invalid_expect" at the first rule it breaks.
    static std::optional<HostAppExpect> parse(const nlohmann::json* value);

    std::optional<std::string> elementId;
    std::optional<std::string> query;
    Field field = Field::exists;
    Match match = Absent{};
    std::int64_t waitMs = 0;  // the caller's to honour; backends read once

    bool operator==(const HostAppExpect&) const = default;
};

// What one reading of an expectation found.
enum class HostAppExpectReading { met, notMet, unknown };

// "value", "title", "selected", "exists".
std::string_view wireText(HostAppExpect::Field field) noexcept;
// "met", "not_met", "unknown".
std::string_view wireText(HostAppExpectReading reading) noexcept;

}  // namespace lumorra::host
