#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// What a failed control-plane request says about its endpoint.
enum class RemoteEndpointFailureKind {
    notSent,    // never reached the server (name resolution, connection or TLS set-up failed)
    maybeSent,  // may have reached it (time-out, unusable response, HTTP 520 to 530)
    ignored,    // says nothing about the endpoint
};

// The pure state machine behind RemoteControlPlaneEndpoints: which of an ordered list of base URLs
// (index 0 the primary) is in use, when to rotate, and when to probe the primary again. Times are
// seconds of the caller's clock. Two URLs denote the same endpoint when host and port are equal.
class RemoteEndpointRotation {
public:
    static constexpr int maybeSentFailuresBeforeRotation = 2;
    static constexpr double primaryReprobeInterval = 300.0;
    static constexpr double maximumReprobeInterval = 1800.0;

    // An empty list is a programming error and stops the process.
    explicit RemoteEndpointRotation(std::vector<std::string> endpoints);

    const std::vector<std::string>& endpoints() const noexcept { return endpoints_; }
    int activeIndex() const noexcept { return activeIndex_; }
    bool probingPrimary() const noexcept { return probingPrimary_; }

    // The URL to use now; once the re-probe time has come, the primary (a probe) until an outcome of
    // the probe is recorded.
    const std::string& current(double now);
    void recordSuccess(std::string_view url, double now);
    // True when the endpoint in use changed (a rotation, or the end of a failed probe).
    bool recordFailure(RemoteEndpointFailureKind kind, std::string_view url, double now);

    bool operator==(const RemoteEndpointRotation&) const = default;

private:
    std::optional<std::size_t> index(std::string_view url) const;

    std::vector<std::string> endpoints_;
    int activeIndex_ = 0;
    bool probingPrimary_ = false;
    int maybeSentFailures_ = 0;
    std::optional<double> reprobeAt_;
    double reprobeInterval_ = primaryReprobeInterval;
};

}  // namespace lumorra::protocol
