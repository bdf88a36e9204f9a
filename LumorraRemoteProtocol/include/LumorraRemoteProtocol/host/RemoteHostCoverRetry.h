#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/detail/Boxed.h"

namespace lumorra::protocol {

// Fetching a cover picture with two retries.
struct RemoteHostCoverRetry {
    // The waits before the second and the third attempt.
    static constexpr std::array<core::Duration, 2> pauses{std::chrono::seconds(1), std::chrono::seconds(3)};

    // Up to three calls of `fetch()` (returning asio::awaitable<T>), with `pause(d)` (returning
    // asio::awaitable<void>, normally a sleep on the caller's clock) between them. Returns the first
    // value; fails with the third error, with a pause's error at once, and with the cancellation error
    // when the task is cancelled or a fetch fails with it (that fetch is not repeated). As with every
    // callable holding shared state, call it outside the co_await expression (g++ 12 destroys the
    // temporaries of a co_await that throws twice).
    template <class Fetch, class Pause>
    static auto load(Fetch fetch, Pause pause) -> std::invoke_result_t<Fetch&> {
        using T = typename core::detail::AwaitableValue<std::invoke_result_t<Fetch&>>::type;
        auto sharedFetch = std::make_shared<Fetch>(std::move(fetch));
        auto sharedPause = std::make_shared<Pause>(std::move(pause));
        return core::detail::unboxed<T>(loadBoxed(
            [sharedFetch]() { return core::detail::boxed((*sharedFetch)()); },
            [sharedPause](core::Duration d) -> core::asio::awaitable<void> { return (*sharedPause)(d); }));
    }

private:
    static core::asio::awaitable<core::detail::Box> loadBoxed(
        std::function<core::asio::awaitable<core::detail::Box>()> fetch,
        std::function<core::asio::awaitable<void>(core::Duration)> pause);
};

}  // namespace lumorra::protocol
