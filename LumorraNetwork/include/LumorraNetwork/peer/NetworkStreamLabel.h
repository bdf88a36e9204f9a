#pragma once

#include "LumorraCore/crypto/Uuid.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::network {

// The data-channel labels of a peer session: its control channel, and one channel per stream named by
// the stream's id (the only place the id travels).
struct NetworkStreamLabel {
    NetworkStreamLabel() = delete;

    static constexpr std::string_view control = "lx-ctl";
    static constexpr std::string_view streamPrefix = "lx1:";

    // "lx1:" and the id in lower case.
    static std::string stream(const core::Uuid& id);
    // The id of a stream label: "lx1:" and a canonical lower-case UUID; nullopt for anything else.
    static std::optional<core::Uuid> streamId(std::string_view label);
};

}  // namespace lumorra::network
