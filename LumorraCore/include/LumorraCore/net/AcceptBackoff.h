#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <optional>

namespace lumorra::core {

// Paces an accept loop through failures: an accept that fails for want of descriptors or memory
// (EMFILE, ENFILE, ENOMEM) fails again at once while the listening socket stays readable, so retrying
// at once spins at full CPU. The first retry waits `first`, each further one twice the one before up to
// `longest`; an accepted connection ends the episode. The loop logs only the failure that starts one.
class AcceptBackoff {
public:
    static constexpr Duration first = std::chrono::milliseconds(10);
    static constexpr Duration longest = std::chrono::seconds(1);

    struct Step {
        Duration wait;
        bool startsEpisode;
    };

    // After a failed accept: how long to wait before the next one.
    Step failed();
    // After an accepted connection.
    void succeeded() { last_.reset(); }

private:
    std::optional<Duration> last_;
};

// The pause of an accept loop after a failed accept or a failed set-up of one connection. It waits on
// the uptime base, whose waits share the event loop's one timer: a continuous wait takes a descriptor of
// its own (a timerfd), the very thing an accept loop that ran out of them cannot have. Throws only the
// caller's cancellation.
asio::awaitable<void> pauseAfterAcceptFailure(Clock& clock, Duration wait);

}  // namespace lumorra::core
