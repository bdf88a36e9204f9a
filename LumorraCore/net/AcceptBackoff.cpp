/*
 * Doubles the pause after each successive accept failure up to a ceiling, and sleeps for it on the
 * uptime time base.
 */
#include "LumorraCore/net/AcceptBackoff.h"

#include "LumorraCore/async/Timer.h"

#include <algorithm>

namespace lumorra::core {

AcceptBackoff::Step AcceptBackoff::failed() {
    const bool starts = !last_;
    last_ = starts ? first : std::min(*last_ * 2, longest);
    return {*last_, starts};
}

asio::awaitable<void> pauseAfterAcceptFailure(Clock& clock, Duration wait) {
    co_await Timer(clock, TimeBase::uptime).wait(wait);
}

}  // namespace lumorra::core
