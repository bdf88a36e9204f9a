#pragma once

#include "LumorraMacKit/tunnel/HermesBridgeSecretValue.h"

#include <variant>

namespace lumorra::mackit {

// What the Hermes secrets' current value is: found, nothing stored, or the store could not be read.
struct HermesBridgeSecretRead {
    struct Missing {
        bool operator==(const Missing&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };

    std::variant<HermesBridgeSecretValue, Missing, Unavailable> state;

    static HermesBridgeSecretRead secret(HermesBridgeSecretValue value) { return {std::move(value)}; }
    static HermesBridgeSecretRead missing() { return {Missing{}}; }
    static HermesBridgeSecretRead unavailable() { return {Unavailable{}}; }

    bool operator==(const HermesBridgeSecretRead&) const = default;
};

}  // namespace lumorra::mackit
