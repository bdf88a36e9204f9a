#pragma once

#include "LumorraMacKit/tunnel/HermesConfigSummary.h"
#include "LumorraMacKit/tunnel/TunnelProbeOutcome.h"

#include "LumorraCore/async/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::mackit {

namespace HermesConfig {
struct Valid {
    HermesConfigSummary summary;
    bool operator==(const Valid&) const = default;
};
struct Missing {
    bool operator==(const Missing&) const = default;
};
// There, but unsafe, unreadable or not acceptable.
struct Invalid {
    bool operator==(const Invalid&) const = default;
};
}  // namespace HermesConfig
using HermesConfigState = std::variant<HermesConfig::Valid, HermesConfig::Missing, HermesConfig::Invalid>;

namespace HermesService {
// Known to launchd; the pid when it printed one.
struct Loaded {
    std::optional<std::int64_t> pid;
    bool operator==(const Loaded&) const = default;
};
// launchctl could not be run, timed out or failed otherwise.
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
struct NotLoaded {
    bool operator==(const NotLoaded&) const = default;
};
}  // namespace HermesService
using HermesServiceState = std::variant<HermesService::Loaded, HermesService::Unknown, HermesService::NotLoaded>;

// One look at a model server's "/v1/models".
struct HermesProviderEvidence {
    std::string baseURL;
    int port = 0;
    TunnelProbeOutcome probe = TunnelProbe::Skipped{};
    std::vector<std::string> models;  // empty unless the probe is ok
    bool discovered = false;          // found by port discovery, not from the configuration
    bool operator==(const HermesProviderEvidence&) const = default;
};

struct HermesLocalEvidence {
    core::WallPoint checkedAt{};
    HermesConfigState config = HermesConfig::Missing{};
    HermesServiceState service = HermesService::Unknown{};
    // The configured provider when the configuration is valid, else the first one discovered.
    std::optional<HermesProviderEvidence> provider;
    bool operator==(const HermesLocalEvidence&) const = default;
};

}  // namespace lumorra::mackit
