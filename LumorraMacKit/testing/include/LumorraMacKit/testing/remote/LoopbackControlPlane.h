#pragma once

#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::mackit::loopback {

// The control plane: answers every signed call's challenge, presence, one claim (when it offers one),
// then held polls answered "none"; records the session state reports.
class LoopbackControlPlane {
public:
    // The host the claims name, as `enrol` binds it.
    static const std::string hostId;

    // The host's identity and credential under `paths`, as enrolment leaves them.
    static void enrol(const platform::PlatformPaths& paths);

    // `features`: what the controller asks for beyond control availability and the host restart.
    // `hold`: how long a claim poll with nothing to offer is held before it is answered "none".
    explicit LoopbackControlPlane(bool supportsHostRestart, bool offersClaim = true, std::vector<std::string> features = {},
                                  std::chrono::milliseconds hold = std::chrono::seconds(15));

    // Offers one more claim, of a session of its own, to the host's next poll.
    void offerClaim();

    std::vector<std::string> states() const;
    std::string sessionId() const;
    std::size_t presenceCalls() const;

    lumorra::testing::LoopbackHttpServer server;

private:
    nlohmann::json claim() const;
    lumorra::testing::ScriptedResponse answer(const lumorra::testing::RecordedRequest& request);

    bool supportsHostRestart_;
    std::vector<std::string> features_;
    std::chrono::milliseconds hold_;
    std::string sessionId_;
    std::atomic<bool> claimed_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> states_;
};

}  // namespace lumorra::mackit::loopback
