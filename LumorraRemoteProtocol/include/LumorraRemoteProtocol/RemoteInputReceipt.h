#pragma once

#include "LumorraCore/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumorra::protocol {

// The (sequence, input epoch) of a pointer-button press whose round trip is measured.
struct RemoteInputReceipt {
    std::uint64_t sequence = 0;
    std::uint64_t epoch = 0;

    // {"sequence", "epoch"}, both required.
    nlohmann::json toJson() const;
    static RemoteInputReceipt fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteInputReceipt&) const = default;
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteInputReceipt> {
    std::size_t operator()(const lumorra::protocol::RemoteInputReceipt& r) const noexcept {
        return std::hash<std::uint64_t>{}(r.sequence) * 31 + std::hash<std::uint64_t>{}(r.epoch);
    }
};
