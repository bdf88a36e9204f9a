#pragma once

#include "LumorraMacKit/tunnel/VarnicleConfigSummary.h"

#include <variant>

namespace lumorra::mackit {

namespace VarnicleConfig {
struct Valid {
    VarnicleConfigSummary summary;
    bool operator==(const Valid&) const = default;
};
struct Missing {
    bool operator==(const Missing&) const = default;
};
// There, but it failed a file check, could not be read or did not parse.
struct Unreadable {
    bool operator==(const Unreadable&) const = default;
};
}  // namespace VarnicleConfig

using VarnicleConfigState = std::variant<VarnicleConfig::Valid, VarnicleConfig::Missing, VarnicleConfig::Unreadable>;

}  // namespace lumorra::mackit
