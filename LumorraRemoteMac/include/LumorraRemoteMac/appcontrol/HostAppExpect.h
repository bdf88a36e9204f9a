#pragma once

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
    };
    struct Contains {
        std::string text;
    };
    struct Absent {};
    using Match = std::variant<Equals, Contains, Absent>;

    std::optional<std::string> elementId;
    std::optional<std::string> query;
    Field field = Field::exists;
    Match match = Absent{};
    std::int64_t waitMs = 0;  // the caller's to honour; backends read once
};

// What one reading of an expectation found.
enum class HostAppExpectReading { met, notMet, unknown };

// "value", "title", "selected", "exists".
std::string_view wireText(HostAppExpect::Field field) noexcept;
// "met", "not_met", "unknown".
std::string_view wireText(HostAppExpectReading reading) noexcept;

}  // namespace lumorra::host
