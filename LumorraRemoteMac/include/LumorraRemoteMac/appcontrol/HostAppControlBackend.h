#pragma once

#include "LumorraRemoteMac/appcontrol/HostAppControlObservation.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlTarget.h"
#include "LumorraRemoteMac/appcontrol/HostAppExpect.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// How app control reaches running applications. Every call is made on the main thread and may block it
// for its time budget; failures are thrown as HostAppControlError.
class HostAppControlBackend {
public:
    virtual ~HostAppControlBackend() = default;

    // The targets, each with a fresh id: without a filter the applications only; with one, the application
    // whose bundle id, name or pid text equals it, then its windows and their tabs.
    virtual std::vector<std::shared_ptr<HostAppControlTarget>> targets(const std::optional<std::string>& app) = 0;
    // Whether the target still designates the same thing. Never throws.
    virtual bool validate(const HostAppControlTarget& target) = 0;
    // A snapshot of the target's element tree, with a screenshot when asked for.
    virtual std::shared_ptr<HostAppControlObservation> observe(const HostAppControlTarget& target, bool screenshot,
                                                               std::int64_t maxEdge,
                                                               const std::optional<std::string>& query) = 0;
    // Presses an element of the observation or sets its value, once it is proven to be the element observed:
    // {"applied": 1, "delivery", "focusChanged", "verificationRequired": true}.
    virtual nlohmann::json apply(const nlohmann::json& action, const HostAppControlTarget& target,
                                 const HostAppControlObservation& observation) = 0;
    // Reads the expectation once against the caller's latest observation (null when it holds none).
    // Never throws: every doubt reads unknown.
    virtual HostAppExpectReading evaluate(const HostAppExpect& expect, const HostAppControlTarget& target,
                                          const HostAppControlObservation* observation) = 0;
};

}  // namespace lumorra::host
