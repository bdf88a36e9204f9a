#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace lumorra::protocol {

// An open text value: any text constructs one, equality and hashing compare the exact text, and the
// JSON form is the bare string. `Derived` adds its named values.
template <class Derived>
struct RemoteRawText {
    std::string rawValue;

    RemoteRawText() = default;
    explicit RemoteRawText(std::string raw) : rawValue(std::move(raw)) {}

    nlohmann::json toJson() const { return rawValue; }
    static Derived fromJson(const core::JsonReader& reader) { return Derived(reader.read<std::string>()); }

    bool operator==(const RemoteRawText&) const = default;

    struct Hash {
        std::size_t operator()(const Derived& value) const noexcept { return std::hash<std::string>{}(value.rawValue); }
    };
};

}  // namespace lumorra::protocol
