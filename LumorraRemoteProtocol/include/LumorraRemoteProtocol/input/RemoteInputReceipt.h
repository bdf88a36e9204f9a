#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace lumorra::protocol {

struct RemoteInputEvent;

// The identity of a pointer-button press whose round trip is measured: (event sequence, input epoch).
struct RemoteInputReceipt {
    std::uint64_t sequence = 0;
    std::uint64_t epoch = 0;

    // The receipt of a "pointer.button" press (isDown true) with a sequence above 0 and an input epoch;
    // nothing for every other event.
    static std::optional<RemoteInputReceipt> requested(const RemoteInputEvent& event);

    // {"sequence","epoch"}, both required.
    nlohmann::json toJson() const;
    static RemoteInputReceipt fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteInputReceipt&) const = default;
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteInputReceipt> {
    std::size_t operator()(const lumorra::protocol::RemoteInputReceipt& receipt) const noexcept {
        return std::hash<std::uint64_t>{}(receipt.sequence) * 31 + std::hash<std::uint64_t>{}(receipt.epoch);
    }
};
